// The front end's copy of the settings rules. The native side keeps its own; both
// are applied so that either side can be older than the other.

export type UpdateSource = 'auto' | 'official' | 'mirror' | 'custom';
export type ProxyMode = 'system' | 'direct' | 'custom';

export interface SkippedCodexUpdate {
  platform: 'macos' | 'windows';
  target: string;
  version: string;
  skippedAt: number;
}

export interface SkinGroup {
  id: string;
  name: string;
  skinIds: string[];
}

export interface AppSettings {
  source: UpdateSource | string;
  customUrl: string;
  autoCheck: boolean;
  checkOnStartup: boolean;
  periodicCheck: boolean;
  periodicCheckIntervalSeconds: number;
  askBefore: boolean;
  signedOnly: boolean;
  confirmClose: boolean;
  windowsInstallMode: 'msix' | 'portable' | string;
  installRoot: string;
  proxyMode: ProxyMode;
  customProxyUrl: string;
  disableCodexSelfUpdates: boolean;
  skippedCodexUpdate: SkippedCodexUpdate | null;
  codexTheme: string | null;
  codexThemeDir: string | null;
  codexThemeStoreDir: string | null;
  skinGroups: SkinGroup[];
  [extra: string]: unknown;
}

export const DEFAULT_INSTALL_ROOT = '%LOCALAPPDATA%\\Programs\\Codex';
export const SETTINGS_STORAGE_KEY = 'tvq.settings';
export const MIN_INTERVAL_SECONDS = 60;
export const MAX_INTERVAL_SECONDS = 604800;
export const DEFAULT_INTERVAL_SECONDS = 900;

export const DEFAULT_SETTINGS: Readonly<AppSettings> = Object.freeze({
  source: 'auto',
  customUrl: '',
  autoCheck: true,
  checkOnStartup: true,
  periodicCheck: true,
  periodicCheckIntervalSeconds: DEFAULT_INTERVAL_SECONDS,
  askBefore: true,
  signedOnly: true,
  confirmClose: true,
  windowsInstallMode: 'msix',
  installRoot: DEFAULT_INSTALL_ROOT,
  proxyMode: 'system',
  customProxyUrl: '',
  disableCodexSelfUpdates: false,
  skippedCodexUpdate: null,
  codexTheme: null,
  codexThemeDir: null,
  codexThemeStoreDir: null,
  skinGroups: [],
});

function isObject(value: unknown): value is Record<string, unknown> {
  return value !== null && typeof value === 'object' && !Array.isArray(value);
}

function hasText(value: unknown): value is string {
  return typeof value === 'string' && value.trim() !== '';
}

function trimmedText(value: unknown): string {
  return typeof value === 'string' ? value.trim() : '';
}

function nonBlankOrNull(value: unknown): string | null {
  return hasText(value) ? value : null;
}

export function normalizeInterval(value: unknown): number {
  const n = Number(value);
  if (!Number.isFinite(n)) return DEFAULT_INTERVAL_SECONDS;
  return Math.min(MAX_INTERVAL_SECONDS, Math.max(MIN_INTERVAL_SECONDS, Math.floor(n)));
}

export function normalizeSkippedUpdate(value: unknown): SkippedCodexUpdate | null {
  if (!isObject(value)) return null;
  const { platform, target, version, skippedAt } = value;
  if (platform !== 'macos' && platform !== 'windows') return null;
  if (!hasText(target) || !hasText(version)) return null;
  const at = Number(skippedAt);
  if (!Number.isFinite(at)) return null;
  return { platform, target: target.trim(), version: version.trim(), skippedAt: Math.max(0, Math.floor(at)) };
}

export function normalizeSettings(input: unknown): AppSettings {
  const incoming = isObject(input) ? input : {};
  const merged: Record<string, unknown> = { ...DEFAULT_SETTINGS, skinGroups: [], ...incoming };

  const customUrl = trimmedText(merged.customUrl);
  let source = typeof incoming.source === 'string' ? incoming.source : 'auto';
  if (source === 'custom' && customUrl === '') source = 'auto';

  const incomingAuto = typeof incoming.autoCheck === 'boolean' ? incoming.autoCheck : true;
  const periodicCheck = typeof incoming.periodicCheck === 'boolean' ? incoming.periodicCheck : incomingAuto;
  const checkOnStartup = typeof incoming.checkOnStartup === 'boolean' ? incoming.checkOnStartup : incomingAuto;

  const customProxyUrl = trimmedText(merged.customProxyUrl);
  let proxyMode: ProxyMode =
    merged.proxyMode === 'direct' || merged.proxyMode === 'custom' || merged.proxyMode === 'system'
      ? merged.proxyMode
      : 'system';
  if (proxyMode === 'custom' && customProxyUrl === '') proxyMode = 'system';

  return {
    ...merged,
    source,
    customUrl,
    autoCheck: periodicCheck,
    checkOnStartup,
    periodicCheck,
    periodicCheckIntervalSeconds: normalizeInterval(merged.periodicCheckIntervalSeconds),
    signedOnly: true,
    proxyMode,
    customProxyUrl,
    disableCodexSelfUpdates: typeof merged.disableCodexSelfUpdates === 'boolean' ? merged.disableCodexSelfUpdates : false,
    skippedCodexUpdate: normalizeSkippedUpdate(merged.skippedCodexUpdate),
    codexTheme: nonBlankOrNull(merged.codexTheme),
    codexThemeDir: nonBlankOrNull(merged.codexThemeDir),
    codexThemeStoreDir: nonBlankOrNull(merged.codexThemeStoreDir),
  } as AppSettings;
}

/** The cached settings, or a copy of the defaults when the cache is missing or unreadable. */
export function readCachedSettings(): AppSettings {
  try {
    const raw = window.localStorage.getItem(SETTINGS_STORAGE_KEY);
    if (raw !== null) {
      const parsed: unknown = JSON.parse(raw);
      if (isObject(parsed)) return normalizeSettings(parsed);
    }
  } catch {
    // Unreadable cache: fall through to the defaults.
  }
  return normalizeSettings({});
}

export function writeCachedSettings(settings: AppSettings): void {
  try {
    window.localStorage.setItem(SETTINGS_STORAGE_KEY, JSON.stringify(settings));
  } catch {
    // A full or blocked storage only loses the cache.
  }
}
