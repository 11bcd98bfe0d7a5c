// A home view's side of the re-attach: it takes the busy sequence over for the
// operation it found, and acts on its end only after releasing it.
import { useRef } from 'react';
import { useOperationReattach } from '../progress/useOperationReattach';
import type { PausedOperation } from '../progress/pausedOperation';
import type { ProgressTracker } from '../progress/useDownloadProgress';
import type { BusySequence } from './busySequence';
import type { BusyKind } from './homeTypes';
import type { Store } from './store';

export interface ReattachingHome {
  busy: BusySequence<BusyKind>;
  tracker: ProgressTracker;
  store: Store<{ paused: PausedOperation | null }>;
}

export interface HomeReattachOptions {
  /** Each busy change takes a new number (macOS), or the first number is kept (Windows). */
  raiseOnChange: boolean;
  /** Runs once the operation ended and the busy state was released. */
  afterEnd: () => void;
}

export function useHomeReattach(ctx: ReattachingHome, { raiseOnChange, afterEnd }: HomeReattachOptions): void {
  const seq = useRef<number | null>(null);
  const released = useRef(false);
  const current = () => seq.current !== null && ctx.busy.isCurrent(seq.current);

  useOperationReattach({
    startListening: (operationId, keepProgress) => ctx.tracker.startListening(operationId, keepProgress),
    applySnapshotProgress: (progress) => {
      if (current()) ctx.tracker.applySnapshotProgress(progress);
    },
    reset: () => {
      if (current()) ctx.tracker.reset();
    },
    setBusy: (kind) => {
      if (kind !== null) {
        if (seq.current === null || (raiseOnChange && ctx.busy.kind() !== kind)) seq.current = ctx.busy.begin(kind);
        else ctx.busy.change(seq.current, kind);
      } else if (current()) {
        released.current = ctx.busy.end(seq.current!);
      }
    },
    setPaused: (paused) => {
      if (current() || released.current) ctx.store.set({ paused });
    },
    onOperationEnded: () => {
      if (released.current) afterEnd();
    },
    isLocallyBusy: () => {
      const kind = ctx.busy.kind();
      return kind === 'perform' || kind === 'install';
    },
  });
}
