// Installs and updates from the Windows home: one attempt under one armed token,
// with the recovery marker written before the command and the stale, paused and
// cancelled endings handled afterwards.
import { describeFailure, errorCode, isDownloadCancelled, managerApi } from '../../managerApi';
import type { OperationCompletion, ResumeKind, WinPerformReport, WindowsResumeExpectation, WinUpdateReport } from '../../records';
import type { PausedOperation } from '../../progress/pausedOperation';
import type { BusyKind } from '../homeTypes';
import { fetchPlan, readStatus } from './winHomeReads';
import { checkCompletion, clearMarkerOf, setMarker, unchanged } from './winRecovery';
import type { Flow, WinHomeCtx } from './winHomeState';

export function expectationOf(report: WinUpdateReport): WindowsResumeExpectation {
  const { plan } = report;
  return {
    platform: 'windows',
    currentVersion: plan.currentVersion ?? null,
    targetVersion: plan.latestVersion,
    packageMoniker: plan.packageMoniker,
    route: plan.route,
  };
}

/** One attempt of an install: how to get its token, what to send, and what a pause keeps. */
export interface Attempt {
  kind: BusyKind & ResumeKind;
  flow: Flow | null;
  arm: () => Promise<string>;
  send: (token: string) => Promise<WinPerformReport>;
  pausedOnPause: () => PausedOperation;
  /** The paused operation being resumed, when this attempt is a resume. */
  resuming: PausedOperation | null;
}

export function flowOf(kind: ResumeKind, from: string, to: string): Flow | null {
  return kind === 'perform' && from !== '' && to !== '' ? { from, to } : null;
}

/**
 * Runs one attempt whose busy number `seq` the caller took. Resolves when the
 * attempt has ended and its outcome is on the screen.
 */
export async function runAttempt(ctx: WinHomeCtx, seq: number, attempt: Attempt): Promise<void> {
  const { store, busy } = ctx;
  const current = () => busy.isCurrent(seq);
  const tracker = ctx.tracker;
  const stopListening = tracker.startListening(null, false);
  if (!current()) {
    stopListening();
    return;
  }
  let token: string | null = null;
  try {
    token = await attempt.arm();
    if (attempt.resuming) store.set({ paused: null });
    store.set({ ownToken: token });
    setMarker(ctx, { state: 'unknown', token });
    const report = await attempt.send(token);
    const recordWanted = report?.success === true && (report.outcome?.recoveryActions ?? []).includes('record_provenance');
    if (current()) {
      store.set({ result: report, flow: attempt.flow, updateSheetOpen: false, installDirOpen: false });
      if (recordWanted) {
        const present = report.outcome?.appState === 'present' || !!report.installed;
        setMarker(ctx, { state: present ? 'present' : 'unknown', token });
      }
    }
    if (!recordWanted) clearMarkerOf(ctx, token);
    await readStatus(ctx, seq);
    await fetchPlan(ctx, seq);
  } catch (error) {
    await afterRejection(ctx, seq, attempt, token, error);
  } finally {
    stopListening();
    if (current()) {
      busy.end(seq);
      tracker.reset();
    }
  }
}

async function afterRejection(ctx: WinHomeCtx, seq: number, attempt: Attempt, token: string | null, error: unknown): Promise<void> {
  const { store, busy } = ctx;
  const cancelled = isDownloadCancelled(error);
  const stale = errorCode(error) === 'stale_expectation';
  let record: OperationCompletion | null = null;
  if (token !== null) {
    if (stale || cancelled) clearMarkerOf(ctx, token);
    else record = await checkCompletion(ctx, token, seq);
  }
  if (!busy.isCurrent(seq)) return;
  store.set({ updateSheetOpen: false, installDirOpen: false });
  const stopping = ctx.tracker.stopRef();
  if (stopping === 'pause' && cancelled) {
    store.set({ paused: attempt.pausedOnPause() });
  } else if (stopping === 'cancel' && cancelled) {
    store.set({ notice: { key: 'progress.cancelled' } });
  } else if (stale) {
    await readStatus(ctx, seq);
    if ((await fetchPlan(ctx, seq)) && busy.isCurrent(seq)) store.set({ notice: { key: 'home.stale.rechecked' } });
  } else {
    if (attempt.resuming && (token === null || unchanged(record))) store.set({ paused: attempt.resuming });
    store.set({ opFailure: describeFailure(error) });
  }
}

export interface InstallRunOptions {
  kind: ResumeKind;
  installRoot?: string | null;
  /** When resuming: the stored expectation and the paused operation. */
  resume?: { expectation: WindowsResumeExpectation; paused: PausedOperation };
}

async function heldOrFreshPlan(ctx: WinHomeCtx, seq: number): Promise<WinUpdateReport> {
  const held = ctx.store.get().plan;
  if (held) return held;
  const plan = await managerApi.winPlanUpdate();
  if (ctx.busy.isCurrent(seq)) ctx.store.set({ plan });
  return plan;
}

/** Update now, Install Codex, the install-location sheet and the resume of a paused one. */
export async function runInstall(ctx: WinHomeCtx, options: InstallRunOptions): Promise<void> {
  const { store, busy } = ctx;
  if (busy.kind() !== null) return;
  const { kind, resume } = options;
  const installRoot = options.installRoot ?? null;
  const seq = busy.begin(kind);
  ctx.tracker.reset();
  store.set({ opFailure: null, notice: null, ...(resume ? {} : { paused: null }) });

  let expectation: WindowsResumeExpectation;
  try {
    expectation = resume?.expectation ?? expectationOf(await heldOrFreshPlan(ctx, seq));
  } catch (error) {
    if (busy.isCurrent(seq)) {
      store.set({ opFailure: describeFailure(error) });
      busy.end(seq);
      ctx.tracker.reset();
    }
    return;
  }

  const from = kind === 'perform' ? (expectation.currentVersion ?? '') : '';
  const expected = {
    currentVersion: expectation.currentVersion,
    latestVersion: expectation.targetVersion,
    packageMoniker: expectation.packageMoniker,
    route: expectation.route,
  };
  await runAttempt(ctx, seq, {
    kind,
    flow: flowOf(kind, from, expectation.targetVersion),
    arm: () => managerApi.armDestructive('update'),
    send: (token) => managerApi.winPerformUpdate(true, expected, installRoot, token, kind),
    pausedOnPause: () => ({
      kind,
      dl: ctx.tracker.lastProgress(),
      installRoot,
      resume: { kind, installRoot, expectation },
    }),
    resuming: resume?.paused ?? null,
  });
}

/** Update now: through the update sheet when the settings ask for it. */
export function updateNow(ctx: WinHomeCtx): void {
  if (ctx.busy.kind() !== null) return;
  if (ctx.store.get().settings.askBefore) ctx.store.set({ updateSheetOpen: true });
  else void runInstall(ctx, { kind: 'perform' });
}

function portableWanted(ctx: WinHomeCtx, route: string | undefined): boolean {
  return ctx.store.get().settings.windowsInstallMode === 'portable' || route === 'portable-fallback';
}

/** Install Codex: portable asks where first; MSIX installs at once. */
export async function installCodex(ctx: WinHomeCtx): Promise<void> {
  const { store, busy } = ctx;
  if (busy.kind() !== null) return;
  let route = store.get().plan?.plan.route;
  if (!portableWanted(ctx, route) && route !== 'msix-sideload') {
    const seq = busy.begin('plan');
    store.set({ planFailure: null, opFailure: null });
    try {
      const plan = await managerApi.winPlanUpdate();
      if (busy.isCurrent(seq)) store.set({ plan });
      route = plan.plan.route;
    } catch (error) {
      if (busy.isCurrent(seq)) store.set({ planFailure: describeFailure(error) });
      busy.end(seq);
      return;
    }
    if (!busy.end(seq)) return;
  }
  if (portableWanted(ctx, route)) store.set({ installDirOpen: true, pendingHistorical: null });
  else await runInstall(ctx, { kind: 'install' });
}

/** Browse… in the install-location sheet: a chosen folder starts `start` with it, then the settings are read again. */
export async function browseInstallDir(ctx: WinHomeCtx, start: (installRoot: string) => Promise<void>): Promise<void> {
  const { store } = ctx;
  if (store.get().pickingFolder) return;
  store.set({ pickingFolder: true, opFailure: null });
  let root: string | null;
  try {
    root = await managerApi.winPickInstallDir();
  } catch (error) {
    store.set({ pickingFolder: false, installDirOpen: false, opFailure: describeFailure(error) });
    return;
  }
  store.set({ pickingFolder: false });
  if (typeof root !== 'string' || root === '') return;
  await start(root);
  // A successful install saves the chosen root.
  const settings = await managerApi.getSettings().catch(() => null);
  if (settings) store.set({ settings });
}
