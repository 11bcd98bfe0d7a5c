// Follows one operation's download: its progress events, the speed, and the
// pause and cancel requests with their own failure codes.
import { useCallback, useMemo, useRef, useState } from 'react';
import { subscribe, type Unlisten } from '../bridge';
import { errorCode, errorMessage, type TableText, type UiFailure } from '../failures';
import type { DownloadProgress, OperationSnapshot } from '../records';
import { useAnimatedNumber } from './useAnimatedNumber';

export type StopAction = 'pause' | 'cancel';

/** Speed is measured only between samples further apart than this. */
export const SPEED_SAMPLE_MS = 400;

export interface DownloadProgressOptions {
  event: string;
  pause: (operationId: string) => Promise<boolean>;
  cancel: (operationId: string) => Promise<boolean>;
  snapshot: () => Promise<OperationSnapshot | null>;
  onFailure: (failure: UiFailure | null) => void;
}

export interface ProgressTracker {
  progress: DownloadProgress | null;
  percent: number;
  bytes: number;
  speed: number;
  stopState: StopAction | null;
  stopBusy: boolean;
  /** Synchronous copies, read by the host when an operation ends. */
  lastProgress(): DownloadProgress | null;
  stopRef(): StopAction | null;
  activeOperationId(): string | null;
  startListening(operationId?: string | null, keepProgress?: boolean): Unlisten;
  applySnapshotProgress(progress: DownloadProgress | null | undefined): void;
  requestStop(action: StopAction): Promise<void>;
  reset(): void;
}

const finiteCount = (value: unknown) => typeof value === 'number' && Number.isFinite(value) && value >= 0;

/** The payload as a progress record, or null when it is not one. */
export function readProgress(payload: unknown): DownloadProgress | null {
  if (payload === null || typeof payload !== 'object') return null;
  const { downloaded, total, source, operationId } = payload as Record<string, unknown>;
  if (!finiteCount(downloaded) || !finiteCount(total)) return null;
  const progress: DownloadProgress = { downloaded: downloaded as number, total: total as number, source: typeof source === 'string' ? source : '' };
  if (typeof operationId === 'string' && operationId !== '') progress.operationId = operationId;
  return progress;
}

export function percentOf(progress: DownloadProgress | null): number {
  if (!progress || progress.total <= 0) return 0;
  return Math.min(100, (progress.downloaded / progress.total) * 100);
}

interface Probe {
  available: boolean;
  snapshot: OperationSnapshot | null;
}

export function useDownloadProgress(options: DownloadProgressOptions): ProgressTracker {
  const latest = useRef(options);
  latest.current = options;

  const [progress, setProgress] = useState<DownloadProgress | null>(null);
  const [speed, setSpeed] = useState(0);
  const [stopState, setStopState] = useState<StopAction | null>(null);
  const [stopBusy, setStopBusy] = useState(false);
  const lastProgress = useRef<DownloadProgress | null>(null);
  const sample = useRef<{ at: number; bytes: number } | null>(null);
  const activeId = useRef<string | null>(null);
  const stopRef = useRef<StopAction | null>(null);
  const stopCounter = useRef(0);

  const store = useCallback((next: DownloadProgress | null) => {
    lastProgress.current = next;
    setProgress(next);
  }, []);

  const clearProgress = useCallback(() => {
    store(null);
    sample.current = null;
    setSpeed(0);
  }, [store]);

  const accept = useCallback(
    (payload: unknown) => {
      const next = readProgress(payload);
      if (!next) return;
      const id = next.operationId ?? null;
      if (id !== null) {
        if (activeId.current !== null && activeId.current !== id) return;
        activeId.current = id;
      } else if (activeId.current !== null) {
        return;
      }
      store(next);
      const now = Date.now();
      const from = sample.current;
      if (!from) {
        sample.current = { at: now, bytes: next.downloaded };
      } else if (now - from.at > SPEED_SAMPLE_MS) {
        setSpeed(Math.max(0, (next.downloaded - from.bytes) / ((now - from.at) / 1000)));
        sample.current = { at: now, bytes: next.downloaded };
      }
    },
    [store],
  );

  const startListening = useCallback(
    (operationId?: string | null, keepProgress = false) => {
      activeId.current = operationId ?? null;
      if (!keepProgress) clearProgress();
      return subscribe(latest.current.event, accept);
    },
    [accept, clearProgress],
  );

  const applySnapshotProgress = useCallback(
    (next: DownloadProgress | null | undefined) => {
      if (!next) return;
      store(next);
      setSpeed(0);
      sample.current = { at: Date.now(), bytes: next.downloaded };
    },
    [store],
  );

  const reset = useCallback(() => {
    stopCounter.current += 1;
    clearProgress();
    stopRef.current = null;
    setStopState(null);
    setStopBusy(false);
    activeId.current = null;
  }, [clearProgress]);

  const requestStop = useCallback(async (action: StopAction) => {
    if (stopRef.current !== null) return;
    const mine = ++stopCounter.current;
    const noted = activeId.current;
    const o = latest.current;
    o.onFailure(null);
    stopRef.current = action;
    setStopState(action);
    setStopBusy(true);

    const current = () => stopCounter.current === mine && stopRef.current === action;
    const failureOf = (code: string, error?: unknown): UiFailure => {
      const actionText = { key: action === 'pause' ? 'progress.pause' : 'progress.cancel' } as const;
      const text: TableText =
        code === 'download_stop_uninterruptible'
          ? { key: 'progress.stopUninterruptible' }
          : { key: code === 'download_stop_rejected' ? 'progress.stopRejected' : 'progress.stopDeliveryFailed', vars: { action: actionText } };
      const raw = error === undefined ? '' : errorMessage(error).trim();
      return { code, text, detail: raw === '' ? null : raw };
    };
    const finish = (failure?: UiFailure) => {
      if (!current()) return;
      stopRef.current = null;
      setStopState(null);
      setStopBusy(false);
      if (failure) latest.current.onFailure(failure);
    };
    const probe = async (): Promise<Probe> => {
      try {
        return { available: true, snapshot: await latest.current.snapshot() };
      } catch {
        return { available: false, snapshot: null };
      }
    };

    const first = await probe();
    if (!current()) return;
    const target = noted ?? first.snapshot?.id ?? null;
    if (!target) return finish(failureOf('download_stop_not_delivered'));
    if (first.snapshot && first.snapshot.id !== target) return finish();
    if (activeId.current === null) activeId.current = target;
    if (first.snapshot && !first.snapshot.cancellable) return finish(failureOf('download_stop_uninterruptible'));

    // The operation ended meanwhile when the first probe saw it and the second sees none.
    const endedMeanwhile = (second: Probe) => first.snapshot !== null && second.available && second.snapshot === null;
    try {
      const stop = action === 'pause' ? latest.current.pause : latest.current.cancel;
      if ((await stop(target)) === true) return;
      const second = await probe();
      if (!current() || endedMeanwhile(second)) return finish();
      const uninterruptible = second.snapshot !== null && !second.snapshot.cancellable;
      return finish(failureOf(uninterruptible ? 'download_stop_uninterruptible' : 'download_stop_rejected'));
    } catch (error) {
      const second = await probe();
      if (!current() || endedMeanwhile(second)) return finish();
      if (second.snapshot !== null && !second.snapshot.cancellable) return finish(failureOf('download_stop_uninterruptible', error));
      return finish(failureOf(errorCode(error) ? 'download_stop_rejected' : 'download_stop_not_delivered', error));
    }
  }, []);

  const percent = useAnimatedNumber(percentOf(progress));
  const bytes = useAnimatedNumber(progress?.downloaded ?? 0);
  const animatedSpeed = useAnimatedNumber(speed);

  const getters = useMemo(
    () => ({
      lastProgress: () => lastProgress.current,
      stopRef: () => stopRef.current,
      activeOperationId: () => activeId.current,
    }),
    [],
  );

  return {
    progress,
    percent,
    bytes,
    speed: animatedSpeed,
    stopState,
    stopBusy,
    ...getters,
    startListening,
    applySnapshotProgress,
    requestStop,
    reset,
  };
}
