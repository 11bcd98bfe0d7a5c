// After a page reload, finds the install or update the back end still runs (or
// holds paused), shows it, follows it by polling and hands its end to the host.
import { useEffect, useRef } from 'react';
import { managerApi } from '../managerApi';
import type { DownloadProgress, OperationSnapshot, ResumeKind } from '../records';
import type { Unlisten } from '../bridge';
import { pausedFromSnapshot, resumeKindOf, type PausedOperation } from './pausedOperation';

export const REATTACH_POLL_MS = 800;

export interface ReattachHost {
  startListening(operationId: string, keepProgress: boolean): Unlisten;
  applySnapshotProgress(progress: DownloadProgress | null): void;
  reset(): void;
  setBusy(kind: ResumeKind | null): void;
  setPaused(paused: PausedOperation | null): void;
  onOperationEnded(): void;
  isLocallyBusy(): boolean;
}

const orNone = <T>(promise: Promise<T | null>) => promise.catch(() => null);

/** A paused snapshot to show: without an id any, with an id only that one, or another whose tracked operation changed nothing. */
async function pausedLookup(id: string | null): Promise<OperationSnapshot | null> {
  const paused = await orNone(managerApi.getPausedOperationSnapshot());
  if (!paused || paused.paused !== true) return null;
  if (id === null || paused.id === id) return paused;
  const completion = await orNone(managerApi.getOperationCompletion(id));
  const unchanged = completion?.id === id && (completion.state === 'failed-before-commit' || completion.state === 'rolled-back');
  return unchanged ? paused : null;
}

export function useOperationReattach(host: ReattachHost): void {
  const latest = useRef(host);
  latest.current = host;

  useEffect(() => {
    let mounted = true;
    let tracked: string | null = null;
    let unlisten: Unlisten | null = null;
    let timer: ReturnType<typeof setTimeout> | null = null;
    let remembered: PausedOperation | null = null;
    const h = () => latest.current;

    const apply = (snapshot: OperationSnapshot): boolean => {
      const kind = resumeKindOf(snapshot);
      if (!kind) return false;
      h().setBusy(kind);
      h().applySnapshotProgress(snapshot.progress ?? null);
      if (snapshot.paused === true) {
        remembered = pausedFromSnapshot(snapshot, kind);
        h().setPaused(remembered);
      } else {
        remembered = null;
        h().setPaused(null);
      }
      return true;
    };

    const end = () => {
      if (timer !== null) clearTimeout(timer);
      timer = null;
      unlisten?.();
      unlisten = null;
      tracked = null;
      h().reset();
      h().setBusy(null);
      if (!remembered) h().setPaused(null);
      h().onOperationEnded();
    };

    const poll = () => {
      timer = setTimeout(async () => {
        timer = null;
        if (!mounted || tracked === null) return;
        const snapshot = await orNone(managerApi.getOperationSnapshot());
        if (!mounted || tracked === null) return;
        if (!snapshot) {
          const paused = await pausedLookup(tracked);
          if (!mounted) return;
          if (paused) apply(paused);
          end();
        } else if (snapshot.id !== tracked) {
          end();
        } else {
          apply(snapshot);
          poll();
        }
      }, REATTACH_POLL_MS);
    };

    const start = async () => {
      if (h().isLocallyBusy()) return;
      const snapshot = await orNone(managerApi.getOperationSnapshot());
      if (!mounted) return;
      if (!snapshot) {
        const paused = await pausedLookup(null);
        if (!mounted || !paused || h().isLocallyBusy()) return;
        if (apply(paused)) end();
        return;
      }
      if (h().isLocallyBusy() || (snapshot.kind !== 'install' && snapshot.kind !== 'update')) return;
      tracked = snapshot.id;
      if (!apply(snapshot)) {
        tracked = null;
        return;
      }
      unlisten = h().startListening(snapshot.id, true);
      if (!mounted) {
        unlisten();
        return;
      }
      poll();
    };
    void start();

    return () => {
      mounted = false;
      if (timer !== null) clearTimeout(timer);
      unlisten?.();
    };
  }, []);
}
