import { describe, it, expect } from 'vitest';
import { mergeRetryOutcome, readUninstallReport, retryLeavesWork, statusFromAnswer } from '../src/uninstall/uninstallModel';
import type { OperationOutcome } from '../src/records';

const ok = { state: 'ok', detail: null };
const failed = (detail: string) => ({ state: 'failed', detail });

function outcome(over: Partial<OperationOutcome>): OperationOutcome {
  return {
    primaryOk: true,
    appState: 'absent',
    installClass: null,
    path: null,
    provenance: ok,
    cleanup: ok,
    warnings: [],
    recoveryActions: [],
    ...over,
  };
}

describe('mergeRetryOutcome', () => {
  const both = outcome({
    path: 'C:\\Codex',
    provenance: failed('records locked'),
    cleanup: failed('shortcut busy'),
    warnings: ['w1'],
    recoveryActions: ['cleanup_metadata', 'clear_provenance'],
  });

  it.each([
    [
      'a cleanup retried well leaves only the provenance step, with its old failure',
      both,
      ['cleanup_metadata'],
      outcome({ path: null, warnings: ['w2', 'w1'] }),
      { recoveryActions: ['clear_provenance'], provenance: failed('records locked'), cleanup: ok, path: 'C:\\Codex', warnings: ['w1', 'w2'], pending: true },
    ],
    [
      'a record step still failing stays offered even when the answer does not list it',
      outcome({ provenance: failed('disk full'), recoveryActions: ['record_provenance'] }),
      ['record_provenance'],
      outcome({ provenance: failed('disk still full') }),
      { recoveryActions: ['record_provenance'], provenance: failed('disk still full'), cleanup: ok, path: null, warnings: [], pending: true },
    ],
    [
      'the last step retried well leaves nothing',
      outcome({ cleanup: failed('x'), recoveryActions: ['cleanup_metadata'] }),
      ['cleanup_metadata'],
      outcome({ path: 'D:\\new' }),
      { recoveryActions: [], provenance: ok, cleanup: ok, path: 'D:\\new', warnings: [], pending: false },
    ],
    [
      'untouched first, then the answer\'s, then the still failing, each once',
      outcome({ cleanup: failed('a'), provenance: failed('b'), recoveryActions: ['purge_user_data', 'clear_provenance'] }),
      ['clear_provenance'],
      outcome({ provenance: failed('c'), recoveryActions: ['purge_user_data', 'record_provenance'] }),
      {
        recoveryActions: ['purge_user_data', 'record_provenance', 'clear_provenance'],
        provenance: failed('c'),
        cleanup: failed('a'),
        path: null,
        warnings: [],
        pending: true,
      },
    ],
  ])('%s', (_name, previous, retried, next, want) => {
    const merged = mergeRetryOutcome(previous, retried, next);
    const { pending, ...fields } = want;
    expect(merged).toMatchObject(fields);
    expect(retryLeavesWork(merged)).toBe(pending);
  });

  it('keeps the answer\'s own fields and leaves its inputs alone', () => {
    const next = outcome({ appState: 'present', installClass: 'msix', recoveryActions: ['cleanup_metadata'] });
    const copyOfBoth = JSON.parse(JSON.stringify(both));
    const merged = mergeRetryOutcome(both, ['clear_provenance'], next);
    expect(merged.appState).toBe('present');
    expect(merged.installClass).toBe('msix');
    expect(merged.cleanup).toEqual(failed('shortcut busy'));
    expect(merged.provenance).toEqual(ok);
    expect(both).toEqual(copyOfBoth);
  });

  it('a merged outcome still partial though nothing is listed keeps the retry pending', () => {
    expect(retryLeavesWork(outcome({ cleanup: failed('x') }))).toBe(true);
  });
});

describe('status and report reading', () => {
  it.each([
    ['managed', 'managed'],
    ['external', 'external'],
    ['none', 'none'],
    ['whatever', 'none'],
    [undefined, 'none'],
  ])('status %s reads %s', (answer, want) => {
    expect(statusFromAnswer(answer)).toBe(want);
  });

  const partialOutcome = outcome({ cleanup: failed('shortcut busy'), recoveryActions: ['cleanup_metadata'] });
  it.each([
    ['success with a partial outcome', { success: true, message: 'm', outcome: partialOutcome }, 'success', 'partial'],
    ['success with a clean outcome', { success: true, message: 'm', outcome: outcome({}) }, 'success', 'done'],
    ['success without an outcome', { success: true, message: 'm', outcome: null }, 'success', 'done'],
    ['success false', { success: false, message: 'm', outcome: partialOutcome }, 'success', 'failed'],
    ['removed on macOS', { removed: true, message: 'm' }, 'removed', 'done'],
    ['the Windows flag on macOS', { success: true, message: 'm' }, 'removed', 'failed'],
    ['a partial failure whose main step failed', { removed: true, message: 'm', outcome: { ...partialOutcome, primaryOk: false } }, 'removed', 'done'],
  ] as const)('%s', (_name, report, flag, kind) => {
    const verdict = readUninstallReport(report, flag);
    expect(verdict.kind).toBe(kind);
    expect(verdict.message).toBe('m');
  });

  it.each([null, 'text', 42, []])('a report that is no record (%s) is a failure, not a crash', (report) => {
    expect(readUninstallReport(report, 'success')).toEqual({ kind: 'failed', message: '' });
  });
});
