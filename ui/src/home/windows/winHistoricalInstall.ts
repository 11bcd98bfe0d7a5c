// Installing an earlier release from the Windows home: the picker's choice runs
// as an install attempt like any other, with its token from the lock's own rule.
import { managerApi } from '../../managerApi';
import type { HistoricalSelection, HistoricalWinExpectation } from '../../records';
import type { PausedOperation } from '../../progress/pausedOperation';
import { flowOf, runAttempt } from './winInstallRun';
import { currentView, type WinHomeCtx } from './winHomeState';

export interface HistoricalOptions {
  /** The root chosen in the install-location sheet, or the stored one of a resume. */
  installRoot?: string | null;
  expectation?: HistoricalWinExpectation;
  paused?: PausedOperation;
}

/** The managed install the picker replaces, or nulls when there is none. */
export function managedExpectation(ctx: WinHomeCtx): HistoricalWinExpectation {
  const view = currentView(ctx);
  const managed = view.managed ? ctx.store.get().status?.installed ?? null : null;
  return {
    currentPath: managed?.path ?? null,
    currentVersion: managed?.version ?? null,
    currentSource: managed?.source ?? null,
  };
}

/**
 * The picker's install. Throws the busy text while the screen is busy, which the
 * picker shows. A fresh install asks for its location first.
 */
export async function installHistorical(ctx: WinHomeCtx, selection: HistoricalSelection, blockUpdates: boolean, options: HistoricalOptions = {}): Promise<void> {
  const { store, busy } = ctx;
  if (busy.kind() !== null) throw new Error(ctx.t('error.busy'));
  const expectation = options.expectation ?? managedExpectation(ctx);
  const fresh = expectation.currentPath === null;
  const resuming = options.paused ?? null;
  if (fresh && options.installRoot === undefined && !resuming) {
    store.set({ pickerOpen: false, installDirOpen: true, pendingHistorical: { selection, blockUpdates, expectation } });
    return;
  }
  const installRoot = options.installRoot ?? null;
  const kind = fresh ? 'install' : 'perform';
  const seq = busy.begin(kind);
  ctx.tracker.reset();
  store.set({ pickerOpen: false, pendingHistorical: null, opFailure: null, notice: null, ...(resuming ? {} : { paused: null }) });
  const choice = { releaseTag: selection.releaseTag, assetName: selection.assetName, architecture: selection.architecture, localPath: selection.localPath };
  try {
    await runAttempt(ctx, seq, {
      kind,
      flow: flowOf(kind, expectation.currentVersion ?? '', selection.version),
      arm: () => (fresh ? managerApi.beginTrackedOperation('install') : managerApi.armDestructive('update')),
      send: (token) => managerApi.winInstallHistoricalRelease(choice, blockUpdates, expectation, token, installRoot),
      pausedOnPause: () => ({
        kind,
        dl: ctx.tracker.lastProgress(),
        installRoot,
        historical: { selection, blockUpdates, expectation: { platform: 'windows', ...expectation }, installRoot },
      }),
      resuming,
    });
  } finally {
    // The block-updates choice may have changed the settings.
    const settings = await managerApi.getSettings().catch(() => null);
    if (settings) store.set({ settings });
  }
}
