// What every home view's steps run with: its store, busy sequence, translate
// function and download tracker, made once for the view's life.
import { useState } from 'react';
import { useI18n } from '../i18n/I18nProvider';
import { managerApi, type UiFailure } from '../managerApi';
import type { Translate } from '../i18n/languages';
import { useDownloadProgress, type ProgressTracker } from '../progress/useDownloadProgress';
import { useBusySequence, type BusySequence } from './busySequence';
import type { BusyKind } from './homeTypes';
import { createStore, useStoreState, type Store } from './store';

export interface HomeCtx<S> {
  store: Store<S>;
  busy: BusySequence<BusyKind>;
  /** The translate function of the screen's current language. */
  t: Translate;
  /** The download tracker of the screen's progress panel. */
  tracker: ProgressTracker;
}

export interface DownloadCommands {
  event: string;
  pause: (operationId: string) => Promise<boolean>;
  cancel: (operationId: string) => Promise<boolean>;
}

export function useHomeContext<S extends { opFailure: UiFailure | null }>(initial: () => S, download: DownloadCommands) {
  const { t } = useI18n();
  const [store] = useState(() => createStore(initial()));
  const [busyKind, busy] = useBusySequence<BusyKind>();
  const tracker = useDownloadProgress({
    ...download,
    snapshot: () => managerApi.getOperationSnapshot(),
    onFailure: (failure) => store.set({ opFailure: failure } as Partial<S>),
  });
  const [ctx] = useState<HomeCtx<S>>(() => ({ store, busy, t, tracker }));
  ctx.t = t;
  ctx.tracker = tracker;
  const state = useStoreState(store);
  return { ctx, store, busy, busyKind, tracker, state };
}
