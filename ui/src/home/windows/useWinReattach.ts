// The Windows home's side of the re-attach: it takes the busy sequence over
// for the operation it found, and acts on its end only after releasing it.
import { useRef } from 'react';
import { useOperationReattach } from '../../progress/useOperationReattach';
import { afterReattachedOperation } from './winRecovery';
import type { WinHomeCtx } from './winHomeState';

export function useWinReattach(ctx: WinHomeCtx): void {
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
        if (seq.current === null) seq.current = ctx.busy.begin(kind);
        else ctx.busy.change(seq.current, kind);
      } else if (current()) {
        released.current = ctx.busy.end(seq.current!);
      }
    },
    setPaused: (paused) => {
      if (current() || released.current) ctx.store.set({ paused });
    },
    onOperationEnded: () => {
      if (released.current) void afterReattachedOperation(ctx);
    },
    isLocallyBusy: () => {
      const kind = ctx.busy.kind();
      return kind === 'perform' || kind === 'install';
    },
  });
}
