// Which action a home screen is busy with, and whose answers may still apply:
// every begin takes a new number, and only the holder of the newest number may
// apply its answers or end the busy state.
import { useState, useSyncExternalStore } from 'react';
import { createStore } from './store';

export interface BusySequence<K extends string> {
  kind(): K | null;
  /** Raises the sequence, sets the kind and gives the new number. */
  begin(kind: K): number;
  isCurrent(seq: number): boolean;
  /** Changes the kind while `seq` is current. */
  change(seq: number, kind: K): void;
  /** Clears the kind while `seq` is current; answers whether it did. */
  end(seq: number): boolean;
  subscribe(listener: () => void): () => void;
  snapshot(): { kind: K | null; seq: number };
}

export function createBusySequence<K extends string>(): BusySequence<K> {
  const store = createStore<{ kind: K | null; seq: number }>({ kind: null, seq: 0 });
  const isCurrent = (seq: number) => store.get().seq === seq;
  return {
    kind: () => store.get().kind,
    begin(kind) {
      const seq = store.get().seq + 1;
      store.set({ kind, seq });
      return seq;
    },
    isCurrent,
    change(seq, kind) {
      if (isCurrent(seq)) store.set({ kind });
    },
    end(seq) {
      if (!isCurrent(seq)) return false;
      store.set({ kind: null });
      return true;
    },
    subscribe: store.subscribe,
    snapshot: store.get,
  };
}

/** One busy sequence for the life of a screen, and its current kind for rendering. */
export function useBusySequence<K extends string>(): [K | null, BusySequence<K>] {
  const [busy] = useState(() => createBusySequence<K>());
  const { kind } = useSyncExternalStore(busy.subscribe, busy.snapshot, busy.snapshot);
  return [kind, busy];
}
