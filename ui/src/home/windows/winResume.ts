// Resume and discard of a paused download on the Windows home.
import { managerApi } from '../../managerApi';
import type { HistoricalExpectation } from '../../records';
import type { PausedOperation } from '../../progress/pausedOperation';
import { discardPausedOperation, resumePausedOperation } from '../../progress/pausedResume';
import { runInstall } from './winInstallRun';
import type { WinHomeCtx } from './winHomeState';

export type HistoricalResume = (paused: PausedOperation, expectation: Extract<HistoricalExpectation, { platform: 'windows' }>) => Promise<void>;

/** Starts a new attempt of the paused operation, with a new token. */
export function resumePaused(ctx: WinHomeCtx, runHistorical: HistoricalResume): Promise<void> {
  return resumePausedOperation(ctx, {
    platform: 'windows',
    invalidHistorical: 'invalid Windows resume context',
    missingTarget: 'missing exact Windows resume target',
    historical: runHistorical,
    run: (paused, expectation) => {
      const installRoot = paused.resume?.installRoot ?? paused.installRoot ?? null;
      return runInstall(ctx, { kind: paused.kind, installRoot, resume: { expectation, paused } });
    },
  });
}

/** Cancel while paused: drops the kept download. */
export function discardPaused(ctx: WinHomeCtx): Promise<void> {
  return discardPausedOperation(ctx, () => managerApi.winDiscardDownload());
}
