// What the progress panel shows and allows, from what it is given.
import type { DownloadProgress } from '../records';
import { percentOf } from './useDownloadProgress';

export interface ProgressInputs {
  paused: { dl: DownloadProgress | null } | null;
  live: DownloadProgress | null;
  animatedPercent: number;
  busy: boolean;
  failureCode: string | null;
}

export interface ProgressView {
  shown: DownloadProgress | null;
  hasTotal: boolean;
  /** Rounded percent, or null without a total. */
  percent: number | null;
  barWidth: number;
  finished: boolean;
  pauseEnabled: boolean;
  cancelEnabled: boolean;
  status: 'paused' | 'finishing' | 'downloading' | 'preparing';
}

export function progressView({ paused, live, animatedPercent, busy, failureCode }: ProgressInputs): ProgressView {
  const shown = paused ? paused.dl : live;
  const hasTotal = !!shown && shown.total > 0;
  const raw = percentOf(shown);
  const percent = hasTotal ? Math.round(paused ? raw : animatedPercent) : null;
  const finished = !paused && hasTotal && shown!.downloaded >= shown!.total;
  const uninterruptible = failureCode === 'download_stop_uninterruptible';
  const liveHasRoom = !!live && live.total > 0 && live.downloaded < live.total;
  const status = paused ? 'paused' : finished ? 'finishing' : shown ? 'downloading' : 'preparing';
  return {
    shown,
    hasTotal,
    percent,
    barWidth: paused ? raw : animatedPercent,
    finished,
    pauseEnabled: !paused && !uninterruptible && liveHasRoom && !busy,
    cancelEnabled: paused ? !busy : !finished && !uninterruptible && !busy,
    status,
  };
}
