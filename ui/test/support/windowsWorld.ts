import './standin-bridge.js';
import './operation-lock.js';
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
    catalog(architecture?: string, over?: Json): Json & { releases: Json[] };
    localPackage(over?: Json): Json;
    outcome(options?: { primaryOk?: boolean; appState?: string; provenance?: string; cleanup?: string; recoveryActions?: string[]; warnings?: string[] }): Json;
    performReport(options?: {
      success?: boolean;
      version?: string;
      message?: string;
      notes?: string[];
      installed?: Json | null;
      upToDate?: boolean;
      fallbackAttempted?: boolean;
      outcome?: Json;
    }): Json;
    [more: string]: (...args: never[]) => unknown;
  };
  configure(options?: WorldOptions): { installed: (Json & { path: string; version: string }) | null };
  run: {
    active(): { id: string; kind: string; args: Json | null } | null;
    progress(downloaded: number, total: number, source?: string): void;
    phase(phase: string): void;
    finish(report?: Json): void;
    fail(error: unknown, state?: string): void;
    attach(options?: { id?: string; kind?: string; progress?: Json | null; phase?: string; resumeKind?: string }): string;
    keepPaused(snapshot: Json | null): void;
    completion(token: string): Json | null;
  };
  use(name: string, overrides?: WorldOptions): { installed: (Json & { path: string; version: string }) | null };
  settings(): Json;
  snapshotOf(op: Json, paused?: boolean): Json;
}

export const world = (window as unknown as { __TVQ_WINWORLD__: WindowsWorld }).__TVQ_WINWORLD__;
