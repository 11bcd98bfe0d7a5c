// Resume and discard of a paused download, for every home view: a resume starts
// a new attempt with a new token through the host's own run for that kind.
import { describeFailure, failureWithCode, type UiFailure } from '../managerApi';
import type { Translate } from '../i18n/languages';
import type { MessageKey } from '../i18n/types';
import type { HistoricalExpectation, ResumeExpectation } from '../records';
import type { Store } from '../home/store';
import type { PausedOperation } from './pausedOperation';

export interface ResumingState {
  paused: PausedOperation | null;
  resuming: boolean;
  discarding: boolean;
  opFailure: UiFailure | null;
  notice: { key: MessageKey } | null;
}

export interface ResumingHome {
  store: Store<ResumingState>;
  t: Translate;
}

export interface ResumeRoutes<P extends 'windows' | 'macos'> {
  platform: P;
  /** The raw messages of a paused operation recorded for another platform. */
  invalidHistorical: string;
  missingTarget: string;
  historical(paused: PausedOperation, expectation: Extract<HistoricalExpectation, { platform: P }>): Promise<void>;
  run(paused: PausedOperation, expectation: Extract<ResumeExpectation, { platform: P }>): Promise<void>;
}

export async function resumePausedOperation<P extends 'windows' | 'macos'>(host: ResumingHome, routes: ResumeRoutes<P>): Promise<void> {
  const { store } = host;
  store.set({ opFailure: null });
  const { paused, resuming } = store.get();
  if (!paused || resuming) return;
  const refuse = (message: string) => store.set({ opFailure: describeFailure(new Error(message)) });

  let start: () => Promise<void>;
  if (paused.historical) {
    const expectation = paused.historical.expectation;
    if (expectation?.platform !== routes.platform) return refuse(routes.invalidHistorical);
    start = () => routes.historical(paused, expectation as Extract<HistoricalExpectation, { platform: P }>);
  } else {
    const expectation = paused.resume?.expectation;
    if (!expectation || expectation.platform !== routes.platform) return refuse(routes.missingTarget);
    start = () => routes.run(paused, expectation as Extract<ResumeExpectation, { platform: P }>);
  }

  store.set({ resuming: true });
  try {
    await start();
  } catch (error) {
    store.set({ paused, opFailure: describeFailure(error) });
  } finally {
    store.set({ resuming: false });
  }
}

/** Cancel while paused: drops the kept download. */
export async function discardPausedOperation(host: ResumingHome, discard: () => Promise<unknown>): Promise<void> {
  const { store } = host;
  const { discarding, resuming } = store.get();
  if (discarding || resuming) return;
  store.set({ discarding: true, opFailure: null });
  try {
    await discard();
    store.set({ paused: null, notice: { key: 'progress.cancelled' } });
  } catch (error) {
    store.set({ opFailure: failureWithCode(error, 'paused_discard_failed', { key: 'progress.discardFailed' }) });
  } finally {
    store.set({ discarding: false });
  }
}
