import './standin-bridge.js';
import './operation-lock.js';
import './mac-world.js';

type Json = Record<string, unknown>;

export interface MacWorldOptions {
  host?: 'macos' | 'linux';
  status?: 'none' | 'managed' | 'external';
  installed?: Json;
  ambiguousPaths?: string[];
  running?: boolean;
  latestBuild?: number;
  latestShortVersion?: string;
  upToDate?: boolean;
  size?: number;
  noTarget?: boolean;
  planError?: unknown;
  statusError?: unknown;
  settings?: Json;
}

export interface MacWorld {
  APP_PATH: string;
  UNSUPPORTED: { code: string; message: string };
  records: {
    installed(over?: Json): Json & { path: string; build: number };
    status(installed: Json | null, status: string, options?: { running?: boolean; ambiguousPaths?: string[]; outcome?: Json | null }): Json;
    outcome(options?: { primaryOk?: boolean; recoveryActions?: string[]; warnings?: string[] }): Json;
    report(options?: MacWorldOptions & { installed?: Json | null }): Json;
    performReport(options?: { fromBuild?: number; toBuild?: number; rolledBack?: boolean; relaunchFailed?: boolean; warning?: string | null }): Json;
    catalog(architecture?: string): Json;
  };
  configure(options?: MacWorldOptions): { installed: Json | null };
  run: {
    active(): { id: string; kind: string; args: Json | null } | null;
    progress(downloaded: number, total: number, source?: string): void;
    phase(phase: string): void;
    finish(answer: unknown): void;
    fail(error: unknown, state?: string): void;
    attach(options?: { id?: string; kind?: string; progress?: Json | null; phase?: string }): string;
    keepPaused(snapshot: Json | null): void;
    completion(token: string): Json | null;
  };
  use(name: string, overrides?: MacWorldOptions): { installed: Json | null };
  settings(): Json;
  snapshotOf(op: Json, paused?: boolean): Json;
}

export const macWorld = (window as unknown as { __TVQ_MACWORLD__: MacWorld }).__TVQ_MACWORLD__;
