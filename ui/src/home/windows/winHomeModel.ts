// What the Windows home shows, derived from what it holds: a pure function so
// that the state table can be read and tested as a table.
import { normalizePath } from '../../format';
import type { SkippedCodexUpdate } from '../../settingsModel';
import type { InstalledWindowsCodex, WinInstallStatus, WinUpdatePlan, WinUpdateReport } from '../../records';
import type { UiFailure } from '../../failures';
import type { BusyKind, HomeState } from '../homeTypes';
import { homeStateOf } from '../homeState';

export type { BusyKind, HomeState } from '../homeTypes';

export interface WinHomeInputs {
  status: WinInstallStatus | null;
  statusRead: boolean;
  statusFailed: boolean;
  plan: WinUpdateReport | null;
  planFailure: UiFailure | null;
  busyKind: BusyKind | null;
  skipped: SkippedCodexUpdate | null;
}

export interface WinHomeView {
  installed: InstalledWindowsCodex | null;
  sameInstall: boolean;
  managed: boolean;
  latest: WinUpdatePlan | null;
  /** The record Skip current stores, without its time. */
  skipRecord: Omit<SkippedCodexUpdate, 'skippedAt'> | null;
  skipped: boolean;
  updateOffered: boolean;
  routeLabel: 'win.route.portable' | 'win.route.msix';
  msixRisk: boolean;
  checking: boolean;
  runningOperation: boolean;
  state: HomeState;
}

const text = (value: unknown): string => (typeof value === 'string' ? value : '');

/** Build (or version), "|", normalised path; null without a record. */
export function installIdentity(installed: InstalledWindowsCodex | null | undefined): string | null {
  if (!installed) return null;
  const build = (installed as { build?: unknown }).build;
  const head = build !== undefined && build !== null ? String(build) : text(installed.version);
  return `${head}|${normalizePath(text(installed.path))}`;
}

export function skipRecordOf(latest: WinUpdatePlan | null): WinHomeView['skipRecord'] {
  if (!latest || latest.upToDate) return null;
  const latestVersion = text(latest.latestVersion);
  const moniker = text(latest.packageMoniker) || latestVersion;
  if (moniker === '' || latestVersion === '') return null;
  return { platform: 'windows', target: `windows:${moniker}`, version: latestVersion };
}

function sameInstallOf(installed: InstalledWindowsCodex | null, status: WinInstallStatus | null): boolean {
  const detected = status?.installed;
  if (!installed || !detected) return false;
  return normalizePath(text(installed.path)) === normalizePath(text(detected.path)) && text(installed.version) === text(detected.version);
}

function stateOf(inputs: WinHomeInputs, view: Omit<WinHomeView, 'state'>): HomeState {
  const { status, plan } = inputs;
  return homeStateOf({
    ...inputs,
    planHeld: plan !== null,
    installedKnown: view.installed !== null,
    external: view.sameInstall && status?.status === 'external',
    skipped: view.skipped,
    updateOffered: view.updateOffered,
  });
}

export function deriveWinHome(inputs: WinHomeInputs): WinHomeView {
  const { status, plan, busyKind, skipped: stored } = inputs;
  const installed = plan ? plan.installed ?? null : status?.installed ?? null;
  const sameInstall = sameInstallOf(installed, status);
  const latest = plan?.plan ?? null;
  const skipRecord = skipRecordOf(latest);
  const skipped = !!stored && !!skipRecord && stored.platform === skipRecord.platform && stored.target === skipRecord.target;
  const updateOffered = !!latest && !latest.upToDate && !skipped;
  const partial = {
    installed,
    sameInstall,
    managed: sameInstall && status?.status === 'managed',
    latest,
    skipRecord,
    skipped,
    updateOffered,
    routeLabel: latest?.route === 'portable-fallback' ? ('win.route.portable' as const) : ('win.route.msix' as const),
    msixRisk: latest?.route === 'msix-sideload' && plan?.capabilities?.appInstaller?.state === 'unknown',
    checking: busyKind === 'plan' && !!installed,
    runningOperation: busyKind === 'perform' || busyKind === 'install',
  };
  return { ...partial, state: stateOf(inputs, partial) };
}
