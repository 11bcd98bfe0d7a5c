// What the macOS home shows, derived from what it holds: pure functions, so
// that the state table, the skip record and the expectations read as tables.
import type { SkippedCodexUpdate } from '../../settingsModel';
import type { InstalledMacCodex, MacInstallStatus, MacPerformReport, MacResumeExpectation, MacUpdatePlan, MacUpdateReport } from '../../records';
import type { UiFailure } from '../../failures';
import type { Translate } from '../../i18n/languages';
import type { BusyKind, HomeState } from '../homeTypes';
import { homeStateOf } from '../homeState';

export interface MacHomeInputs {
  status: MacInstallStatus | null;
  statusRead: boolean;
  statusFailed: boolean;
  plan: MacUpdateReport | null;
  planFailure: UiFailure | null;
  busyKind: BusyKind | null;
  skipped: SkippedCodexUpdate | null;
}

export interface MacHomeView {
  installed: InstalledMacCodex | null;
  managed: boolean;
  ambiguous: boolean;
  latest: MacUpdatePlan | null;
  currentLabel: string;
  latestLabel: string;
  /** The record Skip current stores, without its time. */
  skipRecord: Omit<SkippedCodexUpdate, 'skippedAt'> | null;
  skipped: boolean;
  updateOffered: boolean;
  checking: boolean;
  runningOperation: boolean;
  state: HomeState;
}

const text = (value: unknown): string => (typeof value === 'string' ? value : '');

/** The short version, else "build " and the build. */
export function versionLabel(shortVersion: unknown, build: unknown): string {
  return text(shortVersion) || `build ${String(build)}`;
}

export function currentLabelOf(installed: InstalledMacCodex | null | undefined): string {
  return installed ? versionLabel(installed.shortVersion, installed.build) : '';
}

/** Build (or version), "|", path as it came: macOS paths are compared raw. */
export function macInstallIdentity(installed: InstalledMacCodex | null | undefined): string | null {
  if (!installed) return null;
  const head = installed.build !== undefined && installed.build !== null ? String(installed.build) : text(installed.shortVersion);
  return `${head}|${text(installed.path)}`;
}

export function macSkipRecordOf(latest: MacUpdatePlan | null): MacHomeView['skipRecord'] {
  if (!latest || latest.upToDate) return null;
  return { platform: 'macos', target: `macos:${latest.latestBuild}`, version: versionLabel(latest.latestShortVersion, latest.latestBuild) };
}

function stateOf(inputs: MacHomeInputs, view: Omit<MacHomeView, 'state'>): HomeState {
  const { status, plan } = inputs;
  return homeStateOf({
    ...inputs,
    planHeld: plan !== null,
    installedKnown: view.installed !== null,
    external: status?.status === 'external',
    skipped: view.skipped,
    updateOffered: view.updateOffered,
  });
}

export function deriveMacHome(inputs: MacHomeInputs): MacHomeView {
  const { status, plan, busyKind, skipped: stored } = inputs;
  const installed = plan ? plan.installed ?? null : status?.installed ?? null;
  const latest = plan?.plan ?? null;
  const skipRecord = macSkipRecordOf(latest);
  const skipped = !!stored && !!skipRecord && stored.platform === skipRecord.platform && stored.target === skipRecord.target;
  const partial = {
    installed,
    managed: status?.status === 'managed',
    ambiguous: Array.isArray(status?.ambiguousPaths) && status.ambiguousPaths.length > 1,
    latest,
    currentLabel: currentLabelOf(installed),
    latestLabel: latest ? versionLabel(latest.latestShortVersion, latest.latestBuild) : '',
    skipRecord,
    skipped,
    updateOffered: !!latest && !latest.upToDate && !skipped,
    checking: busyKind === 'plan' && !!installed,
    runningOperation: busyKind === 'perform' || busyKind === 'install',
  };
  return { ...partial, state: stateOf(inputs, partial) };
}

/**
 * The failure the error view shows: a host that cannot run any of this says so,
 * whatever the plan check said; any other failed status read leaves the view to
 * its generic texts.
 */
export function shownFailure(planFailure: UiFailure | null, statusFailure: UiFailure | null): UiFailure | null {
  if (statusFailure?.code === 'unsupported_platform') return statusFailure;
  return planFailure;
}

export const INSTALL_TARGET_MISSING = 'macOS appcast has no install target';

/** What Install Codex is confirmed for; throws without an install target. */
export function installExpectation(report: MacUpdateReport): MacResumeExpectation {
  const latest = report.plan;
  if (!latest) throw new Error(INSTALL_TARGET_MISSING);
  return {
    platform: 'macos',
    currentBuild: null,
    targetBuild: latest.latestBuild,
    installPath: null,
    currentVersion: null,
    targetVersion: versionLabel(latest.latestShortVersion, latest.latestBuild),
  };
}

/** What Update is confirmed for: only an installed bundle with a newer build. */
export function updateExpectation(report: MacUpdateReport | null): MacResumeExpectation | null {
  const installed = report?.installed;
  const latest = report?.plan;
  if (!installed || !latest || latest.upToDate) return null;
  return {
    platform: 'macos',
    currentBuild: installed.build,
    targetBuild: latest.latestBuild,
    installPath: installed.path,
    currentVersion: currentLabelOf(installed),
    targetVersion: versionLabel(latest.latestShortVersion, latest.latestBuild),
  };
}

export interface MacHistoricalExpectation {
  platform: 'macos';
  currentPath: string | null;
  currentBuild: number | null;
}

/** The managed bundle a historical install replaces, or nulls for a fresh install. */
export function historicalExpectation(status: MacInstallStatus | null): MacHistoricalExpectation {
  const managed = status?.status === 'managed' ? status.installed : null;
  return { platform: 'macos', currentPath: managed?.path ?? null, currentBuild: managed?.build ?? null };
}

export const PERFORM_RESULT_DISMISS_MS = 6000;

export interface MacResultPresentation {
  tone: 'ok' | 'err';
  title: string;
  detail: string | null;
  autoDismissMs: number | undefined;
}

export function presentMacResult(result: MacPerformReport, flow: { from: string; to: string } | null, t: Translate): MacResultPresentation {
  const rolledBack = result.rolledBack === true;
  const warning = text(result.warning);
  const details = [result.relaunchFailed === true ? t('success.manualLaunch') : '', warning].filter((part) => part !== '');
  const stays = rolledBack || result.relaunchFailed === true || warning !== '';
  return {
    tone: rolledBack ? 'err' : 'ok',
    title: rolledBack ? t('success.rolledBack') : flow ? t('success.flow', flow) : t('success.title'),
    detail: !rolledBack && details.length > 0 ? details.join(' · ') : null,
    autoDismissMs: stays ? undefined : PERFORM_RESULT_DISMISS_MS,
  };
}

/** The status asks for Retry managed record: the record could not be saved, or the bundle is not managed. */
export function recordWanted(status: MacInstallStatus | null): boolean {
  return (status?.outcome?.recoveryActions ?? []).includes('record_provenance') || status?.status === 'external';
}
