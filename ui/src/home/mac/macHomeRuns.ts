// Installs and updates from the macOS home: Install Codex, Update, the release
// picker's install, and the resume and discard of a paused one.
import { describeFailure, errorCode, isDownloadCancelled, managerApi } from '../../managerApi';
import type { HistoricalSelection, MacInstallStatus, MacResumeExpectation, MacUpdateReport, OperationCompletion } from '../../records';
import type { PausedOperation } from '../../progress/pausedOperation';
import { discardPausedOperation, resumePausedOperation } from '../../progress/pausedResume';
import { unchanged } from '../windows/winRecovery';
import { currentLabelOf, historicalExpectation, installExpectation, updateExpectation, type MacHistoricalExpectation } from './macHomeModel';
import { checkMacPlan, readMacStatus } from './macHomeReads';
import type { MacHomeCtx, MacNotice } from './macHomeState';

const RECORD = 'record_provenance';

function partialNote(ctx: MacHomeCtx, detail: string | null = null): MacNotice {
  return { key: 'install.partial.note', vars: { action: { key: 'install.partial.record' } }, detail };
}

async function heldOrFreshPlan(ctx: MacHomeCtx): Promise<MacUpdateReport> {
  const held = ctx.store.get().plan;
  if (held) return held;
  const plan = await managerApi.macPlanUpdate();
  ctx.store.set({ plan });
  return plan;
}

interface Ending {
  pausedOnPause: () => PausedOperation;
  resuming: PausedOperation | null;
}

/** A rejected install or update: kept paused, cancelled, re-checked after a stale confirmation, or failed. */
async function afterRejection(ctx: MacHomeCtx, error: unknown, ending: Ending): Promise<void> {
  const { store, tracker } = ctx;
  const cancelled = isDownloadCancelled(error);
  const stopping = tracker.stopRef();
  if (stopping === 'pause' && cancelled) store.set({ paused: ending.pausedOnPause() });
  else if (stopping === 'cancel' && cancelled) store.set({ notice: { key: 'progress.cancelled' } });
  else if (errorCode(error) === 'stale_expectation') {
    if (await checkMacPlan(ctx)) store.set({ notice: { key: 'home.stale.rechecked' } });
  } else {
    if (ending.resuming) store.set({ paused: ending.resuming });
    store.set({ opFailure: describeFailure(error) });
  }
}

export interface MacResume {
  expectation: MacResumeExpectation;
  paused: PausedOperation;
}

/** Install Codex, and the resume of a paused install. `mac_install` carries no token. */
export async function installMacCodex(ctx: MacHomeCtx, resume?: MacResume): Promise<void> {
  const { store, busy, tracker } = ctx;
  const seq = busy.begin('install');
  store.set({ opFailure: null, ...(resume ? {} : { paused: null }) });
  let expectation: MacResumeExpectation;
  try {
    expectation = resume?.expectation ?? installExpectation(await heldOrFreshPlan(ctx));
  } catch (error) {
    store.set({ opFailure: describeFailure(error) });
    busy.end(seq);
    return;
  }
  const stopListening = tracker.startListening(null, false);
  if (resume) store.set({ paused: null });
  try {
    const status = await managerApi.macInstall({ latestBuild: expectation.targetBuild, latestShortVersion: expectation.targetVersion });
    store.set({ status, statusRead: true, statusFailed: false, statusFailure: null, done: true });
    await checkMacPlan(ctx);
    const outcome = status.outcome;
    if (outcome?.primaryOk === true && (outcome.recoveryActions ?? []).includes(RECORD)) store.set({ notice: partialNote(ctx) });
  } catch (error) {
    await afterRejection(ctx, error, {
      pausedOnPause: () => ({ kind: 'install', dl: tracker.lastProgress(), resume: { kind: 'install', installRoot: null, expectation } }),
      resuming: resume?.paused ?? null,
    });
  } finally {
    stopListening();
    busy.end(seq);
    tracker.reset();
  }
}

/** Update now: through the update sheet when the settings ask for it. */
export function macUpdateNow(ctx: MacHomeCtx): void {
  if (ctx.busy.kind() !== null) return;
  if (ctx.store.get().settings.askBefore) ctx.store.set({ updateSheetOpen: true });
  else void updateMacCodex(ctx);
}

/** Update, and the resume of a paused update; nothing without an installed build and path. */
export async function updateMacCodex(ctx: MacHomeCtx, resume?: MacResume): Promise<void> {
  const { store, busy, tracker } = ctx;
  const expectation = resume?.expectation ?? updateExpectation(store.get().plan);
  if (!expectation || expectation.currentBuild === null || expectation.installPath === null) return;
  const seq = busy.begin('perform');
  store.set({ opFailure: null, ...(resume ? {} : { paused: null }) });
  const from = expectation.currentVersion ?? `build ${expectation.currentBuild}`;
  const to = expectation.targetVersion ?? `build ${expectation.targetBuild}`;
  const stopListening = tracker.startListening(null, false);
  if (resume) store.set({ paused: null });
  try {
    const result = await managerApi.macPerformUpdate({
      fromBuild: expectation.currentBuild,
      toBuild: expectation.targetBuild,
      path: expectation.installPath,
      fromVersion: from,
      toVersion: to,
    });
    store.set({ result, flow: { from, to }, updateSheetOpen: false });
    await checkMacPlan(ctx);
  } catch (error) {
    store.set({ updateSheetOpen: false });
    await afterRejection(ctx, error, {
      pausedOnPause: () => ({ kind: 'perform', dl: tracker.lastProgress(), resume: { kind: 'perform', installRoot: null, expectation } }),
      resuming: resume?.paused ?? null,
    });
  } finally {
    stopListening();
    busy.end(seq);
    tracker.reset();
  }
}

const nonEmpty = (list: unknown): string[] => (Array.isArray(list) ? list.filter((w): w is string => typeof w === 'string' && w.trim() !== '') : []);

/**
 * The release picker's install, and the resume of a paused one. Throws the busy
 * text while the screen is busy, which the picker shows.
 */
export async function installMacHistorical(
  ctx: MacHomeCtx,
  selection: HistoricalSelection,
  blockUpdates: boolean,
  resume?: { expectation: MacHistoricalExpectation; paused: PausedOperation },
): Promise<void> {
  const { store, busy, tracker } = ctx;
  if (busy.kind() !== null) throw new Error(ctx.t('error.busy'));
  const status = store.get().status;
  const expectation = resume?.expectation ?? historicalExpectation(status);
  const fresh = expectation.currentPath === null;
  const managed = status?.status === 'managed' ? status.installed : null;
  const seq = busy.begin(fresh ? 'install' : 'perform');
  const kind = fresh ? 'install' : 'perform';
  const from = currentLabelOf(managed);
  store.set({ pickerOpen: false, opFailure: null, notice: null, ...(resume ? {} : { paused: null }) });
  const stopListening = tracker.startListening(null, false);
  let token: string | null = null;
  try {
    token = fresh ? await managerApi.beginTrackedOperation('install') : await managerApi.armDestructive('update');
    if (resume) store.set({ paused: null });
    const answer: MacInstallStatus = await managerApi.macInstallHistoricalRelease(
      selection,
      blockUpdates,
      { path: expectation.currentPath, build: expectation.currentBuild },
      token,
    );
    store.set({ status: answer, statusRead: true, statusFailed: false, statusFailure: null });
    const settings = await managerApi.getSettings().catch(() => null);
    if (settings) store.set({ settings });
    const wanted = (answer.outcome?.recoveryActions ?? []).includes(RECORD);
    const warnings = nonEmpty(answer.outcome?.warnings);
    const detail = warnings.length > 0 ? warnings.join(' · ') : null;
    await checkMacPlan(ctx);
    if (fresh) {
      store.set({ done: true });
      if (wanted) store.set({ notice: partialNote(ctx, detail) });
      else if (detail) store.set({ notice: { key: 'install.done.title', detail } });
    } else {
      store.set({ notice: wanted ? partialNote(ctx, detail) : { key: 'success.flow', vars: { from, to: selection.version }, detail } });
    }
  } catch (error) {
    await afterHistoricalRejection(ctx, error, token, {
      pausedOnPause: () => ({
        kind,
        dl: tracker.lastProgress(),
        historical: { selection, blockUpdates, expectation, installRoot: null },
      }),
      resuming: resume?.paused ?? null,
    });
  } finally {
    stopListening();
    busy.end(seq);
    tracker.reset();
  }
}

async function afterHistoricalRejection(ctx: MacHomeCtx, error: unknown, token: string | null, ending: Ending): Promise<void> {
  const { store, tracker } = ctx;
  let record: OperationCompletion | null = null;
  if (ending.resuming && token !== null) {
    record = await managerApi.getOperationCompletion(token).catch(() => null);
    if (record?.id !== token) record = null;
  }
  const changedNothing = token === null || unchanged(record);
  const cancelled = isDownloadCancelled(error);
  const stopping = tracker.stopRef();
  if (stopping === 'pause' && cancelled) store.set({ paused: ending.pausedOnPause() });
  else if (stopping === 'cancel' && cancelled) store.set({ notice: { key: 'progress.cancelled' } });
  else if (errorCode(error) === 'stale_expectation') {
    store.set({ paused: null });
    if (await checkMacPlan(ctx)) store.set({ notice: { key: 'home.stale.rechecked' } });
  } else {
    if (ending.resuming && changedNothing) store.set({ paused: ending.resuming });
    store.set({ opFailure: describeFailure(error) });
    await readMacStatus(ctx);
  }
}

/** Resume of a paused download through the run of its kind, with a new token. */
export function resumeMacPaused(ctx: MacHomeCtx): Promise<void> {
  return resumePausedOperation(ctx, {
    platform: 'macos',
    invalidHistorical: 'invalid macOS resume context',
    missingTarget: 'missing exact macOS resume target',
    historical: (paused, expectation) =>
      installMacHistorical(ctx, paused.historical!.selection, paused.historical!.blockUpdates, { expectation, paused }),
    run: (paused, expectation) =>
      paused.kind === 'install' ? installMacCodex(ctx, { expectation, paused }) : updateMacCodex(ctx, { expectation, paused }),
  });
}

export function discardMacPaused(ctx: MacHomeCtx): Promise<void> {
  return discardPausedOperation(ctx, () => managerApi.macDiscardDownload());
}
