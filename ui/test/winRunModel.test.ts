import { describe, it, expect, beforeEach } from 'vitest';
import { world } from './support/windowsWorld';
import { bareContext } from './support/winHome';
import { RECOVERY_MARKER_KEY, readStoredMarker, writeStoredMarker } from '../src/home/windows/recoveryMarker';
import { clearMarkerOf } from '../src/home/windows/winRecovery';
import { presentResult } from '../src/home/windows/runResult';
import { translate } from '../src/i18n/languages';
import type { WinPerformReport } from '../src/records';

beforeEach(() => {
  sessionStorage.clear();
});

describe('recovery marker storage', () => {
  it.each<[string, string | null, unknown]>([
    ['nothing stored', null, null],
    ['compact JSON', '{"state":"unknown","token":"tok-1"}', { state: 'unknown', token: 'tok-1' }],
    ['a null token', '{"state":"present","token":null}', { state: 'present', token: null }],
    ['bare present', 'present', { state: 'present', token: null }],
    ['bare unknown', 'unknown', { state: 'unknown', token: null }],
    ['another state', '{"state":"done","token":"t"}', null],
    ['a numeric token', '{"state":"unknown","token":7}', null],
    ['an array', '["unknown","t"]', null],
    ['not JSON', 'presen', null],
    ['quoted bare text', '"present"', null],
  ])('%s', (_name, stored, expected) => {
    if (stored !== null) sessionStorage.setItem(RECOVERY_MARKER_KEY, stored);
    expect(readStoredMarker()).toEqual(expected);
  });

  it('writes compact JSON and removes the key for none; a failing storage reads as none', () => {
    writeStoredMarker({ state: 'unknown', token: 'tok-9' });
    expect(sessionStorage.getItem(RECOVERY_MARKER_KEY)).toBe('{"state":"unknown","token":"tok-9"}');
    writeStoredMarker(null);
    expect(sessionStorage.getItem(RECOVERY_MARKER_KEY)).toBeNull();
    const original = Storage.prototype.getItem;
    Storage.prototype.getItem = () => {
      throw new Error('denied');
    };
    try {
      expect(readStoredMarker()).toBeNull();
      expect(() => writeStoredMarker({ state: 'present', token: null })).not.toThrow();
    } finally {
      Storage.prototype.getItem = original;
    }
  });
});

describe('clearing the marker of a token', () => {
  it.each<[string, { stored: string | null; state: { state: 'unknown' | 'present'; token: string | null } | null; own: string | null; clear: string | null }, { stored: string | null; state: unknown; own: string | null }]>([
    [
      'the token of both',
      { stored: 'A', state: { state: 'unknown', token: 'A' }, own: 'A', clear: 'A' },
      { stored: null, state: null, own: null },
    ],
    [
      'another token leaves everything',
      { stored: 'A', state: { state: 'unknown', token: 'A' }, own: 'A', clear: 'B' },
      { stored: 'A', state: { state: 'unknown', token: 'A' }, own: 'A' },
    ],
    [
      'storage already holds a newer marker',
      { stored: 'B', state: { state: 'unknown', token: 'A' }, own: null, clear: 'A' },
      { stored: 'B', state: { state: 'unknown', token: 'B' }, own: null },
    ],
    ['a bare marker by the null token', { stored: 'bare', state: { state: 'present', token: null }, own: null, clear: null }, { stored: null, state: null, own: null }],
  ])('%s', (_name, given, expected) => {
    const ctx = bareContext();
    if (given.stored === 'bare') sessionStorage.setItem(RECOVERY_MARKER_KEY, 'present');
    else if (given.stored) writeStoredMarker({ state: 'unknown', token: given.stored });
    ctx.store.set({ marker: given.state, ownToken: given.own });
    clearMarkerOf(ctx, given.clear);
    expect(readStoredMarker()?.token ?? null).toBe(expected.stored === null ? null : expected.stored);
    if (expected.stored === null) expect(sessionStorage.getItem(RECOVERY_MARKER_KEY)).toBeNull();
    expect(ctx.store.get().marker).toEqual(expected.state);
    expect(ctx.store.get().ownToken).toBe(expected.own);
  });
});

describe('result presentation', () => {
  const t = (key: Parameters<typeof translate>[1], vars?: Record<string, unknown>) => translate('en', key, vars);
  const report = (options: Parameters<typeof world.records.performReport>[0]) => world.records.performReport(options) as unknown as WinPerformReport;
  const partialOutcome = world.records.outcome({ provenance: 'failed', recoveryActions: ['record_provenance'] });

  it.each<[string, WinPerformReport, { from: string; to: string } | null, Partial<ReturnType<typeof presentResult>>]>([
    ['clean update', report({}), { from: '1.0', to: '2.0' }, { tone: 'ok', title: 'Updated 1.0 → 2.0', detail: null, autoDismissMs: 6000, details: null }],
    ['clean install', report({}), null, { tone: 'ok', title: 'Codex installed', autoDismissMs: 6000 }],
    [
      'partial',
      report({ message: 'Installed, record not written', notes: ['', 'retry from home'], outcome: partialOutcome }),
      { from: '1', to: '2' },
      { tone: 'ok', title: 'Codex installed', detail: null, autoDismissMs: undefined, details: 'Installed, record not written\nretry from home' },
    ],
    ['already current', report({ upToDate: true, message: 'Codex is already current', notes: ['a', 'b'] }), null, { tone: 'ok', title: 'Codex is already current', detail: 'a · b', autoDismissMs: undefined }],
    ['fallback taken', report({ fallbackAttempted: true, message: 'Installed the portable build', notes: [] }), null, { title: 'Installed the portable build', detail: null }],
    ['failed', report({ success: false, message: 'Health check failed', notes: ['AUMID not resolved'] }), null, { tone: 'err', title: 'Health check failed', detail: 'AUMID not resolved' }],
  ])('%s', (_name, result, flow, expected) => {
    expect(presentResult(result, flow, t)).toMatchObject(expected);
  });
});
