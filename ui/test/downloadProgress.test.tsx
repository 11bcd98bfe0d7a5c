import { describe, it, expect, beforeEach, afterEach, vi } from 'vitest';
import { act } from 'react';
import { standIn } from './support/standin';
import { freshPage, mockMediaQueries } from './support/page';
import { render, type Rendered } from './support/render';
import { flush } from './support/winHome';
import { I18nProvider } from '../src/i18n/I18nProvider';
import { useDownloadProgress, type ProgressTracker } from '../src/progress/useDownloadProgress';
import { progressView } from '../src/progress/progressView';
import { showFailure, type UiFailure } from '../src/failures';
import { translate } from '../src/i18n/languages';

let view: Rendered | null = null;
let tracker: ProgressTracker;
let failures: (UiFailure | null)[];

function Harness() {
  tracker = useDownloadProgress({
    event: 'win://download-progress',
    pause: (id) => (window as never as { __pause: (id: string) => Promise<boolean> }).__pause(id),
    cancel: (id) => (window as never as { __cancel: (id: string) => Promise<boolean> }).__cancel(id),
    snapshot: () => (window as never as { __snapshot: () => Promise<unknown> }).__snapshot() as never,
    onFailure: (failure) => failures.push(failure),
  });
  return null;
}

type Fn = (...args: never[]) => unknown;
function script(name: '__pause' | '__cancel' | '__snapshot', fn: Fn) {
  (window as unknown as Record<string, Fn>)[name] = fn;
}

const snap = (id: string, cancellable = true) => ({ id, kind: 'update', cancellable });

beforeEach(async () => {
  vi.useFakeTimers({ now: 0 });
  freshPage();
  mockMediaQueries();
  failures = [];
  view = render(
    <I18nProvider>
      <Harness />
    </I18nProvider>,
  );
  await flush();
});

afterEach(() => {
  view?.unmount();
  view = null;
  vi.useRealTimers();
  vi.restoreAllMocks();
});

async function stop(action: 'pause' | 'cancel' = 'pause') {
  await act(async () => {
    await tracker.requestStop(action);
  });
}

const reported = () =>
  failures.filter((f): f is UiFailure => f !== null).map((f) => [f.code, showFailure(f, (key, vars) => translate('en', key, vars)).message, f.detail]);

describe('stop requests', () => {
  it.each<[string, { active?: string; first: unknown; answer?: unknown; throws?: unknown; second?: unknown; secondThrows?: boolean }, unknown[][], string | null]>([
    ['no id and nothing running', { first: null }, [['download_stop_not_delivered', 'The Pause request was not delivered. The task is still running; try again.', null]], null],
    ['the snapshot names another operation', { active: 'mine', first: snap('other') }, [], null],
    ['the snapshot says it cannot stop', { active: 'mine', first: snap('mine', false) }, [['download_stop_uninterruptible', 'The task has entered an uninterruptible install phase. Wait for it to finish.', null]], null],
    ['the request is taken', { active: 'mine', first: snap('mine'), answer: true }, [], 'pause'],
    ['refused after the operation ended', { active: 'mine', first: snap('mine'), answer: false, second: null }, [], null],
    ['refused while it still runs', { active: 'mine', first: snap('mine'), answer: false, second: snap('mine') }, [['download_stop_rejected', 'The backend rejected the Pause request. The task is still running; try again.', null]], null],
    ['refused once it cannot stop', { active: 'mine', first: snap('mine'), answer: false, second: snap('mine', false) }, [['download_stop_uninterruptible', expect.any(String), null]], null],
    ['fails with an error code', { active: 'mine', first: snap('mine'), throws: { code: 'unsupported_platform', message: 'not here' }, second: snap('mine') }, [['download_stop_rejected', expect.any(String), 'not here']], null],
    ['fails without a code', { active: 'mine', first: snap('mine'), throws: 'bridge gone', second: snap('mine') }, [['download_stop_not_delivered', expect.any(String), 'bridge gone']], null],
    ['fails after the operation ended', { active: 'mine', first: snap('mine'), throws: 'x', second: null }, [], null],
    ['fails and the second probe fails too', { active: 'mine', first: snap('mine'), throws: 'x', secondThrows: true }, [['download_stop_not_delivered', expect.any(String), 'x']], null],
    ['no id of its own: the snapshot gives it', { first: snap('theirs'), answer: true }, [], 'pause'],
  ])('%s', async (_name, given, expected, stateAfter) => {
    let probes = 0;
    script('__snapshot', () => {
      probes += 1;
      if (probes === 1) return Promise.resolve(given.first);
      if (given.secondThrows) return Promise.reject(new Error('probe failed'));
      return Promise.resolve(given.second ?? null);
    });
    const asked: string[] = [];
    script('__pause', (id: never) => {
      asked.push(id);
      return given.throws !== undefined ? Promise.reject(given.throws) : Promise.resolve(given.answer);
    });
    if (given.active) act(() => void tracker.startListening(given.active));
    await stop();
    expect(reported()).toEqual(expected);
    expect(tracker.stopState).toBe(stateAfter);
    expect(tracker.stopRef()).toBe(stateAfter);
    if (given.answer === true && !given.active) expect(asked).toEqual(['theirs']);
  });

  it('one request at a time; a reset makes the answer of an older request inert', async () => {
    let answer!: (ok: boolean) => void;
    script('__snapshot', () => Promise.resolve(snap('mine')));
    script('__cancel', () => new Promise<boolean>((resolve) => (answer = resolve)));
    act(() => void tracker.startListening('mine'));
    let first!: Promise<void>;
    act(() => {
      first = tracker.requestStop('cancel');
    });
    await flush();
    await stop('pause');
    expect(tracker.stopState).toBe('cancel');
    expect(tracker.stopBusy).toBe(true);
    act(() => tracker.reset());
    answer(false);
    await act(async () => {
      await first;
    });
    expect(reported()).toEqual([]);
    expect(tracker.stopState).toBeNull();
  });
});

describe('progress events', () => {
  const emit = (payload: unknown) => act(() => standIn.emit('win://download-progress', payload));

  it('the first id fixes the stream; other ids and id-less events are ignored afterwards', async () => {
    act(() => void tracker.startListening());
    await flush();
    emit({ downloaded: 1, total: 10, source: 'a' });
    expect(tracker.progress).toEqual({ downloaded: 1, total: 10, source: 'a' });
    emit({ downloaded: 2, total: 10, source: 'a', operationId: 'T1' });
    emit({ downloaded: 3, total: 10, source: 'a', operationId: 'T2' });
    emit({ downloaded: 4, total: 10, source: 'a' });
    emit({ downloaded: 'many', total: 10, source: 'a', operationId: 'T1' });
    expect(tracker.lastProgress()).toEqual({ downloaded: 2, total: 10, source: 'a', operationId: 'T1' });
    expect(tracker.activeOperationId()).toBe('T1');
  });

  it('measures speed only between samples more than 400 ms apart', async () => {
    act(() => void tracker.startListening('T'));
    await flush();
    const at = (ms: number, bytes: number) => {
      vi.setSystemTime(ms);
      emit({ downloaded: bytes, total: 10_000_000, source: 's', operationId: 'T' });
    };
    at(0, 0);
    at(300, 5_000_000);
    expect(tracker.speed).toBe(0);
    at(401, 1_000_000);
    expect(tracker.speed).toBeCloseTo(1_000_000 / 0.401, 0);
    at(700, 9_000_000);
    expect(tracker.speed).toBeCloseTo(1_000_000 / 0.401, 0);
    at(1401, 3_000_000);
    expect(tracker.speed).toBe(2_000_000);
  });

  it('a snapshot restarts from its figures; start listening keeps progress only when asked', async () => {
    act(() => tracker.applySnapshotProgress({ downloaded: 5, total: 10, source: 'snap' }));
    expect(tracker.progress?.source).toBe('snap');
    expect(tracker.percent).toBe(50);
    act(() => void tracker.startListening('T', true));
    expect(tracker.progress?.source).toBe('snap');
    act(() => void tracker.startListening('T'));
    expect(tracker.progress).toBeNull();
  });
});

describe('animated numbers', () => {
  it('move along 1 − (1 − t)³ over 480 ms, or jump under reduced motion', async () => {
    vi.restoreAllMocks();
    mockMediaQueries(() => false);
    act(() => tracker.applySnapshotProgress({ downloaded: 0, total: 100, source: 's' }));
    act(() => tracker.applySnapshotProgress({ downloaded: 100, total: 100, source: 's' }));
    await act(async () => {
      await vi.advanceTimersByTimeAsync(16);
      await vi.advanceTimersByTimeAsync(240);
    });
    expect(tracker.percent).toBeGreaterThan(80);
    expect(tracker.percent).toBeLessThan(95);
    await act(async () => {
      await vi.advanceTimersByTimeAsync(300);
    });
    expect(tracker.percent).toBe(100);
  });
});

describe('panel rules', () => {
  const live = (downloaded: number, total: number) => ({ downloaded, total, source: 'm' });
  it.each<[string, Parameters<typeof progressView>[0], { percent: number | null; pause: boolean; cancel: boolean; status: string }]>([
    ['no total', { paused: null, live: live(5, 0), animatedPercent: 0, busy: false, failureCode: null }, { percent: null, pause: false, cancel: true, status: 'downloading' }],
    ['no progress yet', { paused: null, live: null, animatedPercent: 0, busy: false, failureCode: null }, { percent: null, pause: false, cancel: true, status: 'preparing' }],
    ['downloading', { paused: null, live: live(25, 100), animatedPercent: 24.6, busy: false, failureCode: null }, { percent: 25, pause: true, cancel: true, status: 'downloading' }],
    ['finished download', { paused: null, live: live(100, 100), animatedPercent: 100, busy: false, failureCode: null }, { percent: 100, pause: false, cancel: false, status: 'finishing' }],
    ['a stop in flight', { paused: null, live: live(25, 100), animatedPercent: 25, busy: true, failureCode: null }, { percent: 25, pause: false, cancel: false, status: 'downloading' }],
    ['uninterruptible', { paused: null, live: live(25, 100), animatedPercent: 25, busy: false, failureCode: 'download_stop_uninterruptible' }, { percent: 25, pause: false, cancel: false, status: 'downloading' }],
    ['paused: frozen raw figures', { paused: { dl: live(33, 100) }, live: null, animatedPercent: 90, busy: false, failureCode: null }, { percent: 33, pause: false, cancel: true, status: 'paused' }],
    ['paused, discarding', { paused: { dl: live(33, 100) }, live: null, animatedPercent: 0, busy: true, failureCode: null }, { percent: 33, pause: false, cancel: false, status: 'paused' }],
  ])('%s', (_name, given, expected) => {
    const v = progressView(given);
    expect({ percent: v.percent, pause: v.pauseEnabled, cancel: v.cancelEnabled, status: v.status }).toEqual(expected);
  });
});
