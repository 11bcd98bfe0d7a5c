import './standin-bridge.js';
import './config-world.js';

type Json = Record<string, unknown>;

export type ConfigScenario = 'empty' | 'single' | 'backup' | 'running' | 'quorix' | 'parseError';

export interface ConfigWorld {
  HOME: string;
  FILE_KEY: string;
  MODELS: string[];
  IMAGE_MODELS: string[];
  IMAGE_KEY: string;
  ROUTING: Json;
  NOT_AVAILABLE: { code: string; message: string };
  records: { snapshot(over?: Json): Json };
  use(scenario: ConfigScenario, overrides?: { snapshot?: Json; routing?: Json }): void;
  current(): Json;
  storedKey(): string | null;
  storedImageKey(): string | null;
}

export const configWorld = (window as unknown as { __TVQ_CONFIGWORLD__: ConfigWorld }).__TVQ_CONFIGWORLD__;
