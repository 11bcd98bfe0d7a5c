import './standin-bridge.js';
import './windows-world.js';

type Json = Record<string, unknown>;

export interface WorldOptions {
  status?: 'none' | 'managed' | 'external';
  installed?: Json;
  planInstalled?: Json | null;
  latest?: string;
  moniker?: string;
  route?: string;
  upToDate?: boolean;
  size?: number | null;
  releasedAt?: string | null;
  appInstaller?: string;
  running?: boolean;
  planError?: unknown;
  statusError?: unknown;
  planAnswer?: unknown;
  settings?: Json;
}

export interface WindowsWorld {
  DEFAULT_ROOT: string;
  records: {
    installed(over?: Json): Json & { path: string; version: string };
    msixInstalled(over?: Json): Json & { path: string; version: string };
    status(installed: Json | null, status: string, running?: boolean): Json;
    report(options?: WorldOptions & { installed?: Json | null }): Json & { plan: Json };
    [more: string]: (...args: never[]) => unknown;
  };
  configure(options?: WorldOptions): { installed: (Json & { path: string; version: string }) | null };
  use(name: string, overrides?: WorldOptions): { installed: (Json & { path: string; version: string }) | null };
  settings(): Json;
}

export const world = (window as unknown as { __TVQ_WINWORLD__: WindowsWorld }).__TVQ_WINWORLD__;
