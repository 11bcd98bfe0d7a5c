// The pure decisions of the Uninstall screen: how a retried after-step's answer
// folds into the outcome still held, and what a status or a report means here.
import type { AncillaryStatus, OperationOutcome } from '../records';
import { hasAncillaryFailure } from '../managerApi';

export type RecoveryAction = 'record_provenance' | 'clear_provenance' | 'cleanup_metadata' | 'purge_user_data';
export type UninstallStatus = 'loading' | 'managed' | 'external' | 'none' | 'error';

/** The order of the retry buttons on the result page. */
export const RETRY_ORDER: readonly RecoveryAction[] = ['cleanup_metadata', 'clear_provenance', 'purge_user_data', 'record_provenance'];

const PROVENANCE_STEPS: readonly string[] = ['record_provenance', 'clear_provenance'];
const CLEANUP_STEPS: readonly string[] = ['cleanup_metadata', 'purge_user_data'];

function unique(items: readonly string[]): string[] {
  return [...new Set(items)];
}

function listOf(value: unknown): string[] {
  return Array.isArray(value) ? value.filter((v): v is string => typeof v === 'string') : [];
}

function groupState(outcome: OperationOutcome, action: string): AncillaryStatus | undefined {
  if (PROVENANCE_STEPS.includes(action)) return outcome.provenance;
  if (CLEANUP_STEPS.includes(action)) return outcome.cleanup;
  return undefined;
}

/**
 * Folds a retry's outcome into the one held before it: the steps not retried
 * keep their group's earlier state, and a retried step whose group still fails
 * stays offered even when the new outcome forgot to list it.
 */
export function mergeRetryOutcome(previous: OperationOutcome, retried: readonly string[], next: OperationOutcome): OperationOutcome {
  const untouched = listOf(previous.recoveryActions).filter((a) => !retried.includes(a));
  const stillFailing = retried.filter((a) => groupState(next, a)?.state === 'failed');
  const keepsProvenance = untouched.some((a) => PROVENANCE_STEPS.includes(a));
  const keepsCleanup = untouched.some((a) => CLEANUP_STEPS.includes(a));
  return {
    ...next,
    recoveryActions: unique([...untouched, ...listOf(next.recoveryActions), ...stillFailing]),
    provenance: keepsProvenance ? previous.provenance : next.provenance,
    cleanup: keepsCleanup ? previous.cleanup : next.cleanup,
    path: next.path ?? previous.path ?? null,
    warnings: unique([...listOf(previous.warnings), ...listOf(next.warnings)]),
  };
}

/** After a retry: still something to offer, or done. */
export function retryLeavesWork(merged: OperationOutcome): boolean {
  return listOf(merged.recoveryActions).length > 0 || hasAncillaryFailure(merged);
}

export function statusFromAnswer(status: unknown): UninstallStatus {
  return status === 'managed' || status === 'external' ? status : 'none';
}

export type ReportVerdict =
  | { kind: 'partial'; outcome: OperationOutcome; message: string }
  | { kind: 'failed'; message: string }
  | { kind: 'done'; message: string };

function isObject(value: unknown): value is Record<string, unknown> {
  return value !== null && typeof value === 'object';
}

/** Reads a `win_uninstall` (`success`) or `mac_uninstall` (`removed`) report. */
export function readUninstallReport(report: unknown, flag: 'success' | 'removed'): ReportVerdict {
  const record = isObject(report) ? report : {};
  const message = typeof record.message === 'string' ? record.message : '';
  if (record[flag] === true && hasAncillaryFailure(record.outcome)) {
    return { kind: 'partial', outcome: record.outcome as OperationOutcome, message };
  }
  if (record[flag] !== true) return { kind: 'failed', message };
  return { kind: 'done', message };
}
