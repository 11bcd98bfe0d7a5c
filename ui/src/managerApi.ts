// The screens' one client of the native commands. It adds the confirmations and
// operation tokens destructive commands need, checks the results the home screens
// depend on, and keeps the settings cache in step with the native side.
import { BACKEND_UNAVAILABLE, hasDesktopBackend, invoke, restartProcess } from './bridge';
import {
  DEFAULT_INSTALL_ROOT,
  DEFAULT_SETTINGS,
  normalizeSettings,
  readCachedSettings,
  writeCachedSettings,
  type AppSettings,
} from './settingsModel';
import type {
  HistoricalReleaseCatalog,
  HistoricalSelection,
  HistoricalWinExpectation,
  InstalledWindowsCodex,
  LocalPackageSelection,
  MacInstallStatus,
  MacPerformExpectation,
  MacPerformReport,
  MacUpdateReport,
  OperationCompletion,
  OperationKind,
  OperationSnapshot,
  ResumeKind,
  WinInstallStatus,
  WinPerformExpectation,
  WinPerformReport,
  WinUpdateReport,
} from './records';

export {
  errorCode,
  errorMessage,
  isDownloadCancelled,
  describeFailure,
  failureMessage,
  localFailure,
  failureWithCode,
  showFailure,
  renderText,
  ERROR_TEXT_KEYS,
  type UiFailure,
  type ShownFailure,
  type TableText,
  type CommandError,
} from './failures';
export { DEFAULT_SETTINGS, normalizeSettings, readCachedSettings, type AppSettings } from './settingsModel';

export const SETTINGS_CHANGED_EVENT = 'tvq:settings-changed';
export const CONFIRMATION_REQUIRED = 'explicit confirmation is required';

type Args = Record<string, unknown>;
type Json = Record<string, unknown>;

export type DestructiveKind = 'update' | 'uninstall';
export type { OperationKind, ResumeKind, WinInstallStatus, WinUpdateReport } from './records';
export type Platform = 'windows' | 'macos';

export interface FrontendErrorPayload {
  kind: string;
  message: string;
  stack: string | null;
  componentStack: string | null;
}

export type { MacInstallStatus, MacUpdateReport } from './records';

/** What the historical installs send of a picker selection. */
export type HistoricalChoice = Pick<HistoricalSelection, 'releaseTag' | 'assetName' | 'architecture'> & {
  localPath?: string | null;
};

export interface AncillaryRetryRequest extends Json {
  actions: string[];
  path?: string | null;
  purgeUserData?: boolean;
}

export type ManagerUpdateHandle =
  | { kind: 'development' }
  | { kind: 'unavailable' }
  | { kind: 'none' }
  | {
      kind: 'available';
      version: string;
      currentVersion: string;
      body: string | null;
      installAndRelaunch: () => Promise<void>;
      discard: () => void;
    };

function isObject(value: unknown): value is Json {
  return value !== null && typeof value === 'object' && !Array.isArray(value);
}

function contractMismatch(subject: string): { code: string; message: string } {
  return {
    code: 'contract_mismatch',
    message: `Backend returned an unexpected ${subject} shape — the app and its engine may be out of sync. Reinstalling the manager usually fixes this.`,
  };
}

function nullOr(value: unknown, test: (v: Json) => boolean): boolean {
  return value === null || (isObject(value) && test(value));
}

const hasNumberBuild = (v: Json) => typeof v.build === 'number';
const hasTextVersion = (v: Json) => typeof v.version === 'string';

export function checkMacStatus(result: unknown): MacInstallStatus {
  if (!isObject(result) || typeof result.status !== 'string' || !nullOr(result.installed, hasNumberBuild)) {
    throw contractMismatch('macOS install status');
  }
  return { ...result, running: result.running === true } as unknown as MacInstallStatus;
}

export function checkMacUpdateReport(result: unknown): MacUpdateReport {
  if (
    !isObject(result) ||
    !nullOr(result.installed, hasNumberBuild) ||
    !nullOr(result.plan, (p) => typeof p.upToDate === 'boolean')
  ) {
    throw contractMismatch('macOS update report');
  }
  return result as unknown as MacUpdateReport;
}

export function checkWinStatus(result: unknown): WinInstallStatus {
  if (!isObject(result) || typeof result.status !== 'string' || !nullOr(result.installed, hasTextVersion)) {
    throw contractMismatch('Windows install status');
  }
  return { ...result, running: result.running === true } as unknown as WinInstallStatus;
}

export function checkWinUpdateReport(result: unknown): WinUpdateReport {
  if (
    !isObject(result) ||
    !isObject(result.plan) ||
    typeof result.plan.upToDate !== 'boolean' ||
    !nullOr(result.installed, hasTextVersion)
  ) {
    throw contractMismatch('Windows update report');
  }
  return result as unknown as WinUpdateReport;
}

/** Outcome of an install, update or uninstall whose main step worked but an after-step failed. */
export function hasAncillaryFailure(outcome: unknown): boolean {
  if (!isObject(outcome) || outcome.primaryOk !== true) return false;
  const failed = (step: unknown) => isObject(step) && step.state === 'failed';
  return failed(outcome.provenance) || failed(outcome.cleanup);
}

function unavailable(): Promise<never> {
  return Promise.reject(new Error(BACKEND_UNAVAILABLE));
}

function call<T = unknown>(cmd: string, args?: Args): Promise<T> {
  if (!hasDesktopBackend()) return unavailable();
  return invoke<T>(cmd, args);
}

function announceSettings(settings: AppSettings): AppSettings {
  writeCachedSettings(settings);
  window.dispatchEvent(new CustomEvent(SETTINGS_CHANGED_EVENT, { detail: settings }));
  return settings;
}

function confirmationRequired(): Promise<never> {
  return Promise.reject(new Error(CONFIRMATION_REQUIRED));
}

async function armDestructive(kind: DestructiveKind): Promise<string> {
  if (!hasDesktopBackend()) return `browser-dev-token-${kind}`;
  return invoke<string>('arm_destructive', { kind });
}

async function beginTrackedOperation(kind: OperationKind): Promise<string> {
  if (!hasDesktopBackend()) return `browser-dev-token-${kind}`;
  return invoke<string>('begin_operation', { kind });
}

function hostArchitectureGuess(): string {
  const platform = typeof navigator !== 'undefined' ? navigator.platform.toLowerCase() : '';
  return platform.includes('arm') ? 'aarch64' : 'x86_64';
}

export const managerApi = {
  // Shell and general
  frontendReady: (lang: string, generation: number, token: string) =>
    call<null>('frontend_ready', { lang, generation, token }),
  confirmQuit: () => (hasDesktopBackend() ? invoke<null>('confirm_quit') : Promise.resolve(null)),
  async reportFrontendError(payload: FrontendErrorPayload): Promise<void> {
    try {
      await call('log_frontend_error', { payload });
    } catch (error) {
      console.error('[frontend]', payload, error);
    }
  },
  setWindowMode: (mode: 'compact' | 'expanded', size?: { width: number; height: number }) =>
    call<Json>('set_window_mode', size ? { mode, width: size.width, height: size.height } : { mode }),
  async checkManagerUpdate(): Promise<ManagerUpdateHandle> {
    if (!hasDesktopBackend()) return { kind: 'development' };
    let info: unknown;
    try {
      info = await invoke('manager_check_update');
    } catch {
      return { kind: 'unavailable' };
    }
    if (info === null) return { kind: 'none' };
    if (!isObject(info) || typeof info.version !== 'string' || typeof info.currentVersion !== 'string') {
      return { kind: 'unavailable' };
    }
    const version = info.version;
    const currentVersion = info.currentVersion;
    return {
      kind: 'available',
      version,
      currentVersion,
      body: typeof info.body === 'string' ? info.body : null,
      async installAndRelaunch() {
        await invoke('manager_install_update', { expectedVersion: version, expectedCurrentVersion: currentVersion });
        await restartProcess();
      },
      discard() {},
    };
  },
  getDiagnostics: () => call<Json>('get_diagnostics'),
  getHostArchitecture: () =>
    hasDesktopBackend() ? invoke<string>('get_host_architecture') : Promise.resolve(hostArchitectureGuess()),
  getAutostart: () => call<boolean>('get_autostart'),
  setAutostart: (enabled: boolean) => call<null>('set_autostart', { enabled }),
  openLogsDir: () => call<null>('open_logs_dir'),
  openCodexHome: () => call<null>('open_codex_home'),
  openUrl(url: string): Promise<null> {
    if (!hasDesktopBackend()) {
      window.open(url, '_blank', 'noopener');
      return Promise.resolve(null);
    }
    return invoke<null>('open_url', { url });
  },

  // Settings and configuration health
  async getSettings(): Promise<AppSettings> {
    if (!hasDesktopBackend()) return readCachedSettings();
    try {
      return normalizeSettings(await invoke('get_settings'));
    } catch {
      return readCachedSettings();
    }
  },
  async setSettings(settings: AppSettings): Promise<AppSettings> {
    const normalized = normalizeSettings(settings);
    if (!hasDesktopBackend()) return announceSettings(normalized);
    const saved = await invoke('set_settings', { settings: normalized });
    return announceSettings(normalizeSettings(saved));
  },
  getConfigHealth: () => call<Json>('get_config_health'),
  restoreConfigBackup: (which: 'settings' | 'provenance') => call<Json>('restore_config_backup', { which }),
  resetConfig: (which: 'settings' | 'provenance') => call<Json>('reset_config', { which }),

  // Operations
  armDestructive,
  beginTrackedOperation,
  getOperationSnapshot: () => call<OperationSnapshot | null>('get_operation_snapshot'),
  getPausedOperationSnapshot: () => call<OperationSnapshot | null>('get_paused_operation_snapshot'),
  getOperationCompletion: (token: string) => call<OperationCompletion | null>('get_operation_completion', { token }),
  async retryAncillary(request: AncillaryRetryRequest): Promise<Json> {
    const purge =
      request.purgeUserData === true && Array.isArray(request.actions) && request.actions.includes('purge_user_data');
    if (!purge) return call<Json>('retry_ancillary', { request, confirm: null, token: null });
    const token = await armDestructive('uninstall');
    return call<Json>('retry_ancillary', { request, confirm: true, token });
  },

  // Windows install and update
  winStatus: async () => checkWinStatus(await call('win_status')),
  winPlanUpdate: async () => checkWinUpdateReport(await call('win_plan_update')),
  async winPerformUpdate(
    confirm: boolean,
    expected: WinPerformExpectation,
    installRoot?: string | null,
    token?: string | null,
    resumeKind: ResumeKind = 'perform',
  ): Promise<WinPerformReport> {
    if (confirm !== true) return confirmationRequired();
    const tokenToUse = token || (await armDestructive('update'));
    return call<WinPerformReport>('win_perform_update', {
      confirm: true,
      token: tokenToUse,
      installRoot: installRoot ?? null,
      expected,
      resumeKind,
    });
  },
  winPauseDownload: (operationId: string) => call<boolean>('win_pause_download', { operationId }),
  winCancelDownload: (operationId: string) => call<boolean>('win_cancel_download', { operationId }),
  winDiscardDownload: () => call<null>('win_discard_download'),
  async winUninstall(confirm: boolean, purgeUserData: boolean): Promise<Json> {
    if (confirm !== true) return confirmationRequired();
    const token = await armDestructive('uninstall');
    return call<Json>('win_uninstall', { confirm: true, token, purgeUserData });
  },
  winAdopt: async () => checkWinStatus(await call('win_adopt')),
  winAdoptPath: async (path: string) => checkWinStatus(await call('win_adopt_path', { path })),
  winPickExistingInstall: () => call<InstalledWindowsCodex | null>('win_pick_existing_install'),
  winPickInstallDir(): Promise<string | null> {
    if (!hasDesktopBackend()) return Promise.resolve(readCachedSettings().installRoot);
    return invoke<string | null>('win_pick_install_dir');
  },
  winDefaultInstallRoot(): Promise<string> {
    if (!hasDesktopBackend()) return Promise.resolve(DEFAULT_INSTALL_ROOT);
    return invoke<string>('win_default_install_root');
  },
  async winSetInstallRoot(path: string): Promise<AppSettings> {
    if (!hasDesktopBackend()) return announceSettings(normalizeSettings({ ...readCachedSettings(), installRoot: path }));
    return announceSettings(normalizeSettings(await invoke('win_set_install_root', { path })));
  },
  async winResetInstallRoot(): Promise<AppSettings> {
    if (!hasDesktopBackend()) {
      return announceSettings(normalizeSettings({ ...readCachedSettings(), installRoot: DEFAULT_SETTINGS.installRoot }));
    }
    return announceSettings(normalizeSettings(await invoke('win_reset_install_root')));
  },
  winLaunch: () => call<null>('win_launch_codex'),
  winRestart: () => call<null>('win_restart_codex'),
  async winInstallHistoricalRelease(
    selection: HistoricalChoice,
    blockUpdates: boolean,
    expected: HistoricalWinExpectation,
    token?: string | null,
    installRoot?: string | null,
  ): Promise<WinPerformReport> {
    const tokenToUse =
      token ||
      (typeof expected?.currentPath === 'string' && expected.currentPath !== ''
        ? await armDestructive('update')
        : await beginTrackedOperation('install'));
    return call<WinPerformReport>('win_install_historical_release', {
      confirm: true,
      token: tokenToUse,
      releaseTag: selection.releaseTag,
      assetName: selection.assetName,
      localPath: selection.localPath ?? null,
      architecture: selection.architecture,
      blockUpdates,
      installRoot: installRoot ?? null,
      expected,
    });
  },
  historicalReleaseCatalog: (_platform: Platform, architecture: string) =>
    call<HistoricalReleaseCatalog>('historical_release_catalog', { architecture }),
  historicalPickLocalPackage: (_platform: Platform, architecture: string) =>
    call<LocalPackageSelection | null>('historical_pick_local_package', { architecture }),

  // macOS install and update
  macStatus: async () => checkMacStatus(await call('mac_status')),
  macPlanUpdate: async (simulatedBuild?: number | null) =>
    checkMacUpdateReport(await call('mac_plan_update', { simulatedBuild: simulatedBuild ?? null })),
  async macPerformUpdate(expected: MacPerformExpectation): Promise<MacPerformReport> {
    const token = await armDestructive('update');
    return call<MacPerformReport>('mac_perform_update', { confirm: true, token, expected });
  },
  macInstall: async (plan: { latestBuild: number; latestShortVersion: string }) =>
    checkMacStatus(
      await call('mac_install', {
        expectedTargetBuild: plan.latestBuild,
        expectedTargetVersion: plan.latestShortVersion,
      }),
    ),
  async macInstallHistoricalRelease(
    selection: HistoricalChoice,
    blockUpdates: boolean,
    current: { path?: string | null; build?: number | null },
    token?: string | null,
  ): Promise<MacInstallStatus> {
    const tokenToUse =
      token ||
      (typeof current?.path === 'string' && current.path !== ''
        ? await armDestructive('update')
        : await beginTrackedOperation('install'));
    return checkMacStatus(
      await call('mac_install_historical_release', {
        confirm: true,
        token: tokenToUse,
        releaseTag: selection.releaseTag,
        assetName: selection.assetName,
        localPath: selection.localPath ?? null,
        architecture: selection.architecture,
        blockUpdates,
        expectedCurrentPath: current?.path ?? null,
        expectedCurrentBuild: current?.build ?? null,
      }),
    );
  },
  async macUninstall(keepCodexHome: boolean): Promise<Json> {
    const token = await armDestructive('uninstall');
    return call<Json>('mac_uninstall', { confirm: true, token, keepCodexHome });
  },
  macAdopt: async () => checkMacStatus(await call('mac_adopt')),
  macAdoptPath: async (path: string) => checkMacStatus(await call('mac_adopt_path', { path })),
  macPickExistingInstall: () => call<Json | null>('mac_pick_existing_install'),
  macPauseDownload: (operationId: string) => call<boolean>('mac_pause_download', { operationId }),
  macCancelDownload: (operationId: string) => call<boolean>('mac_cancel_download', { operationId }),
  macDiscardDownload: () => call<null>('mac_discard_download'),
  macLaunch: () => call<null>('mac_launch_codex'),
  macRestart: () => call<null>('mac_restart_codex'),

  // Codex configuration
  codexConfigGet: () => call<Json>('codex_config_get'),
  codexConfigValidate: (raw: string) => call<Json>('codex_config_validate', { raw }),
  codexConfigSaveRaw: (raw: string) => call<Json>('codex_config_save_raw', { raw }),
  codexConfigSaveBasic: (input: Json) => call<Json>('codex_config_save_basic', { input }),
  codexConfigSetApiKey: (apiKey: string) => call<Json>('codex_config_set_api_key', { apiKey }),
  codexConfigDeleteApiKey: () => call<Json>('codex_config_delete_api_key'),
  codexConfigSetImageGenerationApiKey: (apiKey: string, baseUrl: string, model: string) =>
    call<Json>('codex_config_set_image_generation_api_key', { apiKey, baseUrl, model }),
  codexConfigDeleteImageGenerationApiKey: () => call<Json>('codex_config_delete_image_generation_api_key'),
  codexConfigUpsertMcp: (input: Json) => call<Json>('codex_config_upsert_mcp', { input }),
  codexConfigDeleteMcp: (name: string) => call<Json>('codex_config_delete_mcp', { name }),
  codexConfigRestoreBackup: () => call<Json>('codex_config_restore_backup'),
  codexConfigFetchModels: (baseUrl: string) => call<string[]>('codex_config_fetch_models', { baseUrl }),
  codexConfigFetchImageModels: () => call<string[]>('codex_config_fetch_image_models'),

  // Routing component
  quorixStatus: () => call<Json>('quorix_status'),
  quorixInstall: () => call<Json>('quorix_install'),
  quorixStart: () => call<Json>('quorix_start'),
  quorixSync: () => call<Json>('quorix_sync'),
  quorixRestore: () => call<Json>('quorix_restore'),
  quorixSave: (input: Json) => call<Json>('quorix_save', { input }),
  quorixSelectRoute: (routeId: string, model: string) => call<Json>('quorix_select_route', { routeId, model }),
  quorixRemoveModel: (routeId: string, model: string) => call<Json>('quorix_remove_model', { routeId, model }),
  quorixCheckRoute: (routeId: string, model: string) => call<Json>('quorix_check_route', { routeId, model }),
  quorixConnectZorv: (code: string) => call<Json>('quorix_connect_zorv', { code }),
  quorixConnectZorvOAuth: () => call<Json>('quorix_connect_zorv_oauth'),
  quorixDisconnectZorv: () => call<Json>('quorix_disconnect_zorv'),

  // Skins
  codexThemeList: () => call<Json[]>('codex_theme_list'),
  codexThemeStatus: () => call<Json>('codex_theme_status'),
  codexThemeTryOn: (themeRef: string) => call<Json>('codex_theme_try_on', { themeRef }),
  codexThemeTryOnRestart: (themeRef: string) => call<Json>('codex_theme_try_on_restart', { themeRef }),
  codexThemeApply: (themeRef: string) => call<Json>('codex_theme_apply', { themeRef }),
  codexThemeKeep: (themeRef: string) => call<null>('codex_theme_keep', { themeRef }),
  codexThemeCancel: () => call<Json>('codex_theme_cancel'),
  codexThemeOff: (full: boolean) => call<Json>('codex_theme_off', { full }),
  codexThemeDelete: (themeRef: string) => call<null>('codex_theme_delete', { themeRef }),
  codexThemeImport: () => call<Json | null>('codex_theme_import'),
  codexThemeImportPath: (path: string) => call<Json>('codex_theme_import_path', { path }),
  codexThemePreview: (themeRef: string) => call<string | null>('codex_theme_preview', { themeRef }),
  codexThemeCatalog: () => call<Json[]>('codex_theme_catalog'),
  codexThemeCatalogPreview: (preview: string, version: string) =>
    call<string>('codex_theme_catalog_preview', { preview, version }),
  codexThemeInstallOnline: (skinId: string) => call<Json>('codex_theme_install_online', { skinId }),
  codexThemePickStoreDir: () => call<Json | null>('codex_theme_pick_store_dir'),
  codexThemeOpenStore: () => call<null>('codex_theme_open_store'),
};

export type ManagerApi = typeof managerApi;
