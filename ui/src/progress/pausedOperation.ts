// A paused download as the home views hold it, built from what the back end keeps.
import type { DownloadProgress, HistoricalOperation, OperationResume, OperationSnapshot, ResumeKind } from '../records';

export interface PausedOperation {
  kind: ResumeKind;
  dl: DownloadProgress | null;
  resume?: OperationResume;
  historical?: HistoricalOperation;
  installRoot?: string | null;
}

/** What a resume of this snapshot would start; none when the snapshot says nothing resumable. */
export function resumeKindOf(snapshot: OperationSnapshot): ResumeKind | null {
  const kind = snapshot.resume?.kind;
  if (kind === 'install' || kind === 'perform') return kind;
  if (snapshot.kind === 'install') return 'install';
  if (snapshot.kind === 'update') return 'perform';
  return null;
}

export function pausedFromSnapshot(snapshot: OperationSnapshot, kind: ResumeKind): PausedOperation {
  const paused: PausedOperation = { kind, dl: snapshot.progress ?? null };
  if (snapshot.historical) paused.historical = snapshot.historical;
  if (snapshot.resume) {
    paused.resume = snapshot.resume;
    paused.installRoot = snapshot.resume.installRoot;
  }
  return paused;
}
