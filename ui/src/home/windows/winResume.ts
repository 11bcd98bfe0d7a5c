// Resume and discard of a paused download on the Windows home.
import { describeFailure, failureWithCode, managerApi } from '../../managerApi';
import type { HistoricalExpectation } from '../../records';
import type { PausedOperation } from '../../progress/pausedOperation';
import { runInstall } from './winInstallRun';
import type { WinHomeCtx } from './winHomeState';

export type HistoricalResume = (paused: PausedOperation, expectation: Extract<HistoricalExpectation, { platform: 'windows' }>) => Promise<void>;

function refuse(ctx: WinHomeCtx, message: string): void {
  ctx.store.set({ opFailure: describeFailure(new Error(message), ctx.t) });
}

/** Starts a new attempt of the paused operation, with a new token. */
export async function resumePaused(ctx: WinHomeCtx, runHistorical: HistoricalResume): Promise<void> {
  const { store } = ctx;
  store.set({ opFailure: null });
  const { paused, resuming } = store.get();
  if (!paused || resuming) return;

  let start: () => Promise<void>;
  if (paused.historical) {
    const expectation = paused.historical.expectation;
    if (expectation?.platform !== 'windows') return refuse(ctx, 'invalid Windows resume context');
    start = () => runHistorical(paused, expectation);
  } else {
    const expectation = paused.resume?.expectation;
    if (!expectation || expectation.platform !== 'windows') return refuse(ctx, 'missing exact Windows resume target');
    const installRoot = paused.resume?.installRoot ?? paused.installRoot ?? null;
    start = () => runInstall(ctx, { kind: paused.kind, installRoot, resume: { expectation, paused } });
  }

  store.set({ resuming: true });
  try {
    await start();
  } catch (error) {
    store.set({ paused, opFailure: describeFailure(error, ctx.t) });
  } finally {
    store.set({ resuming: false });
  }
}

/** Cancel while paused: drops the kept download. */
export async function discardPaused(ctx: WinHomeCtx): Promise<void> {
  const { store } = ctx;
  const { discarding, resuming } = store.get();
  if (discarding || resuming) return;
  store.set({ discarding: true, opFailure: null });
  try {
    await managerApi.winDiscardDownload();
    store.set({ paused: null, notice: { key: 'progress.cancelled' } });
  } catch (error) {
    store.set({ opFailure: failureWithCode(error, ctx.t, 'paused_discard_failed', ctx.t('progress.discardFailed')) });
  } finally {
    store.set({ discarding: false });
  }
}
