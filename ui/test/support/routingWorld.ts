import './standin-bridge.js';
import './routing-world.js';

type Json = Record<string, unknown>;

export type RoutingScenario = 'missing' | 'stopped' | 'ready' | 'connected' | 'error' | 'signedOut';
export type SignInOutcome = 'ok' | 'noAccount' | 'error';

export interface RoutingWorld {
  ACCOUNT: Json;
  SIGNED_IN_ROUTES: Json[];
  records: { status(over?: Json): Json; route(id: string, label: string, models: string[], over?: Json): Json };
  use(scenario: RoutingScenario, overrides?: { status?: Json; signIn?: SignInOutcome; check?: { available: boolean; detail: string } }): void;
  current(): Json;
  saved(): Json[];
}

export const routingWorld = (window as unknown as { __TVQ_ROUTINGWORLD__: RoutingWorld }).__TVQ_ROUTINGWORLD__;
