// What the routing panel reads from the routing component's status, the
// routes it draws, and the configuration a save sends. Answers are outside
// input: a malformed field reads as its empty value.
import { flag, isObject, list as objects, text, type Fields } from './model';
import { ROUTING_TEXTS as T } from './routingTexts';

export const DEFAULT_PORT = 10100;
export const DEFAULT_PROVIDER_ID = 'quorix';
export const ROUTE_ADAPTER = 'openai-responses';

export interface QuorixRoute {
  id: string;
  label: string;
  models: string[];
  defaultModel: string;
  availability: string;
  locked: boolean;
}

export interface QuorixSubscription {
  groupName: string | null;
  monthlyUsedUsd: number;
  monthlyLimitUsd: number;
  monthlyRemainingUsd: number;
  daysRemaining: number;
}

export interface QuorixAccount {
  displayName: string | null;
  email: string | null;
  balance: number;
  subscriptions: QuorixSubscription[];
}

export interface QuorixEnvironment {
  platform: string;
  architecture: string;
  supported: boolean;
  runtimeState: string;
  installStrategy: string;
  detail: string;
}

export interface QuorixStatus {
  enabled: boolean;
  installed: boolean;
  version: string | null;
  /** Already resolved: 0, absent or out of range reads as the default port. */
  port: number;
  serviceState: string;
  codexProviderId: string;
  catalogPath: string;
  /** Null when the answer carries no count. */
  modelCount: number | null;
  routes: QuorixRoute[];
  backupAvailable: boolean;
  error: string | null;
  connectionStatus: string;
  account: QuorixAccount | null;
  environment: QuorixEnvironment | null;
}

export interface RouteAvailability {
  available: boolean;
  detail: string;
}

const textOrNull = (o: Fields, key: string): string | null => (typeof o[key] === 'string' && o[key] !== '' ? (o[key] as string) : null);
const amount = (o: Fields, key: string): number => (typeof o[key] === 'number' && Number.isFinite(o[key]) ? (o[key] as number) : 0);
const texts = (o: Fields, key: string): string[] => (Array.isArray(o[key]) ? (o[key] as unknown[]).filter((v): v is string => typeof v === 'string') : []);

function readPort(value: unknown): number {
  return typeof value === 'number' && Number.isInteger(value) && value > 0 && value <= 65535 ? value : DEFAULT_PORT;
}

function readRoute(o: Fields): QuorixRoute {
  return {
    id: text(o, 'id'),
    label: text(o, 'label'),
    models: texts(o, 'models'),
    defaultModel: text(o, 'defaultModel'),
    availability: text(o, 'availability'),
    locked: flag(o, 'locked'),
  };
}

function readSubscription(o: Fields): QuorixSubscription {
  return {
    groupName: textOrNull(o, 'groupName'),
    monthlyUsedUsd: amount(o, 'monthlyUsedUsd'),
    monthlyLimitUsd: amount(o, 'monthlyLimitUsd'),
    monthlyRemainingUsd: amount(o, 'monthlyRemainingUsd'),
    daysRemaining: amount(o, 'daysRemaining'),
  };
}

function readAccount(value: unknown): QuorixAccount | null {
  if (!isObject(value)) return null;
  return {
    displayName: textOrNull(value, 'displayName'),
    email: textOrNull(value, 'email'),
    balance: amount(value, 'balance'),
    subscriptions: objects(value, 'subscriptions').map(readSubscription),
  };
}

function readEnvironment(value: unknown): QuorixEnvironment | null {
  if (!isObject(value)) return null;
  return {
    platform: text(value, 'platform'),
    architecture: text(value, 'architecture'),
    supported: flag(value, 'supported'),
    runtimeState: text(value, 'runtimeState'),
    installStrategy: text(value, 'installStrategy'),
    detail: text(value, 'detail'),
  };
}

/** Null when the answer is not a status at all. */
export function readQuorixStatus(value: unknown): QuorixStatus | null {
  if (!isObject(value)) return null;
  const count = value.modelCount;
  return {
    enabled: flag(value, 'enabled'),
    installed: flag(value, 'installed'),
    version: textOrNull(value, 'version'),
    port: readPort(value.port),
    serviceState: text(value, 'serviceState'),
    codexProviderId: text(value, 'codexProviderId'),
    catalogPath: text(value, 'catalogPath'),
    modelCount: typeof count === 'number' && Number.isFinite(count) && count >= 0 ? count : null,
    routes: objects(value, 'routes').map(readRoute),
    backupAvailable: flag(value, 'backupAvailable'),
    error: textOrNull(value, 'error'),
    connectionStatus: text(value, 'connectionStatus'),
    account: readAccount(value.account),
    environment: readEnvironment(value.environment),
  };
}

export function readRouteAvailability(value: unknown): RouteAvailability | null {
  if (!isObject(value)) return null;
  return { available: flag(value, 'available'), detail: text(value, 'detail') };
}

export type Accent = 'blue' | 'peach' | 'lime';

export interface RelayRoute {
  id: string;
  label: string;
  provider: string;
  defaultModel: string;
  placeholderCount: number;
  accent: Accent;
  initial: string;
}

export const RELAY_ROUTES: readonly RelayRoute[] = Object.freeze([
  { id: 'zorv-gpt', label: 'GPT', provider: 'ZORV API', defaultModel: 'gpt-5.6-sol', placeholderCount: 7, accent: 'blue', initial: 'G' },
  { id: 'zorv-claude', label: 'Claude', provider: 'ZORV API', defaultModel: 'claude-opus-5', placeholderCount: 6, accent: 'peach', initial: 'C' },
  { id: 'zorv-grok', label: 'Grok', provider: 'ZORV API', defaultModel: 'grok-4.6', placeholderCount: 5, accent: 'lime', initial: 'X' },
]);

export interface CustomRoute {
  id: string;
  label: string;
  baseUrl: string;
  model: string;
  apiKey: string;
}

export const INITIAL_CUSTOM_ROUTE: CustomRoute = Object.freeze({ id: 'custom-provider', label: '自定义供应商', baseUrl: '', model: '', apiKey: '' });

export type RelayKeys = Readonly<Record<string, string>>;

export interface QuorixRouteInput {
  id: string;
  label: string;
  adapter: string;
  baseUrl: string;
  apiKey?: string;
  models: string[];
  defaultModel: string;
  enabled: boolean;
}

export interface QuorixConfigInput {
  enabled: true;
  port: number;
  codexProviderId: string;
  defaultRoute: string;
  routes: QuorixRouteInput[];
}

const isBlank = (value: string) => value.trim() === '';
const keyOf = (keys: RelayKeys, id: string) => (Object.prototype.hasOwnProperty.call(keys, id) ? keys[id] : '');

export function allRelayKeysTyped(keys: RelayKeys): boolean {
  return RELAY_ROUTES.every((r) => !isBlank(keyOf(keys, r.id)));
}

/** Blanks count as typed here: the back end is the one that judges the route. */
export function customRouteComplete(custom: CustomRoute): boolean {
  return [custom.id, custom.label, custom.baseUrl, custom.model, custom.apiKey].every((v) => v !== '');
}

export function saveAllowed(keys: RelayKeys, customOn: boolean, custom: CustomRoute): boolean {
  return allRelayKeysTyped(keys) || (customOn && customRouteComplete(custom));
}

/**
 * Every text goes as typed; only an untouched key is left out. The relay routes speak to `relayApiBase`, the
 * address of the screen's relay provider entry.
 */
export function buildConfigInput(
  status: QuorixStatus | null,
  keys: RelayKeys,
  customOn: boolean,
  custom: CustomRoute,
  relayApiBase: string,
): QuorixConfigInput {
  const relay = RELAY_ROUTES.map((r): QuorixRouteInput => {
    const key = keyOf(keys, r.id);
    return {
      id: r.id,
      label: r.label,
      adapter: ROUTE_ADAPTER,
      baseUrl: relayApiBase,
      ...(key !== '' ? { apiKey: key } : {}),
      models: [r.defaultModel],
      defaultModel: r.defaultModel,
      enabled: !isBlank(key),
    };
  });
  const routes = customOn
    ? [
        ...relay,
        {
          id: custom.id,
          label: custom.label,
          adapter: ROUTE_ADAPTER,
          baseUrl: custom.baseUrl,
          ...(custom.apiKey !== '' ? { apiKey: custom.apiKey } : {}),
          models: [custom.model],
          defaultModel: custom.model,
          enabled: true,
        },
      ]
    : relay;
  const first = RELAY_ROUTES[0];
  return {
    enabled: true,
    port: status?.port ?? DEFAULT_PORT,
    codexProviderId: status && status.codexProviderId !== '' ? status.codexProviderId : DEFAULT_PROVIDER_ID,
    defaultRoute: allRelayKeysTyped(keys) ? `${first.id}/${first.defaultModel}` : `${custom.id}/${custom.model}`,
    routes,
  };
}

/** Where the selection goes when the status no longer holds it; null keeps it. */
export function reselect(status: QuorixStatus | null, selected: string): string | null {
  if (!status || status.routes.length === 0) return null;
  if (status.routes.some((r) => r.id === selected)) return null;
  return (status.routes.find((r) => r.locked) ?? status.routes[0]).id;
}

export interface DisplayedRoute {
  id: string;
  label: string;
  provider: string;
  model: string;
  models: string[];
  count: number;
  initial: string;
  accent: Accent;
  availability: string;
  locked: boolean;
}

export function displayedRoutes(status: QuorixStatus | null, selected: string): DisplayedRoute[] {
  if (status && status.routes.length > 0) {
    return status.routes.map((r, i) => {
      const look = RELAY_ROUTES[Math.min(i, RELAY_ROUTES.length - 1)];
      return {
        id: r.id,
        label: r.label,
        provider: r.label,
        model: r.defaultModel,
        models: r.models,
        count: r.models.length,
        initial: look.initial,
        accent: look.accent,
        availability: r.availability,
        locked: r.locked,
      };
    });
  }
  return RELAY_ROUTES.map((r) => ({
    id: r.id,
    label: r.label,
    provider: r.provider,
    model: r.defaultModel,
    models: [r.defaultModel],
    count: r.placeholderCount,
    initial: r.initial,
    accent: r.accent,
    availability: 'configured',
    locked: r.id === selected,
  }));
}

export function routeInFocus(routes: DisplayedRoute[], selected: string): DisplayedRoute {
  return routes.find((r) => r.id === selected) ?? routes[0];
}

/** What the routes heading counts: the placeholders' total until models arrive. */
export function headingModelCount(status: QuorixStatus | null): number {
  const count = status?.modelCount ?? 0;
  return count > 0 ? count : RELAY_ROUTES.reduce((sum, r) => sum + r.placeholderCount, 0);
}

export type Step = 0 | 1 | 2 | 3;

export function stepReached(status: QuorixStatus | null): Step {
  if (!status || !status.installed) return 0;
  if (!status.enabled) return 1;
  return (status.modelCount ?? 0) === 0 ? 2 : 3;
}

export const isReady = (status: QuorixStatus | null) => status?.serviceState === 'ready';

export function availabilityText(availability: string): string {
  if (availability === 'verified') return T.availVerified;
  if (availability === 'offline') return T.availOffline;
  if (availability === 'configured') return T.availConfigured;
  return T.availUnchecked;
}

export function environmentSummary(env: QuorixEnvironment): string {
  if (env.runtimeState === 'managed') return T.envManaged;
  if (env.runtimeState === 'system') return T.envSystem;
  if (env.installStrategy === 'privateNpm') return T.envPrivateNpm;
  if (env.installStrategy === 'managedComponent') return T.envManagedComponent;
  if (env.runtimeState === 'unsupported') return T.envUnsupported;
  return T.envWaiting;
}

export type ConnectionState = 'connected' | 'error' | 'signedOut' | 'other';

export function connectionState(status: QuorixStatus | null): ConnectionState {
  const s = status?.connectionStatus;
  return s === 'connected' || s === 'error' || s === 'signedOut' ? s : 'other';
}

export const ACCOUNT_STATE_TEXT: Readonly<Record<ConnectionState, { title: string; line: string }>> = Object.freeze({
  connected: { title: T.connectedTitle, line: T.connectedLine },
  error: { title: T.errorTitle, line: T.errorLine },
  signedOut: { title: T.signedOutTitle, line: T.signedOutLine },
  other: { title: T.notConnectedTitle, line: T.notConnectedLine },
});

export const dollars = (value: number) => `$${value.toFixed(2)}`;

/** Used over limit in per cent, held to 0..100; without a limit there is nothing to fill. */
export function usagePercent(sub: QuorixSubscription): number {
  if (!(sub.monthlyLimitUsd > 0)) return 0;
  const share = (sub.monthlyUsedUsd / sub.monthlyLimitUsd) * 100;
  return Math.min(100, Math.max(0, Number.isFinite(share) ? share : 0));
}

export function accountName(account: QuorixAccount, fallback: string): string {
  return account.displayName ?? account.email ?? fallback;
}

export function heroLabel(status: QuorixStatus | null): string {
  if (!status?.installed) return T.heroInstall;
  if (status.connectionStatus === 'error') return T.heroReconnect;
  if (status.connectionStatus === 'signedOut') return T.heroSignInAgain;
  return T.heroConnect;
}

export const consoleUrl = (status: QuorixStatus | null) => `http://127.0.0.1:${status?.port ?? DEFAULT_PORT}`;
