import { describe, it, expect, beforeEach, afterEach, vi } from 'vitest';
import { standIn } from './support/standin';
import { backoffDelay, startQuitListeners, startReadinessLoop } from '../src/readinessClient';
import { managerApi } from '../src/managerApi';
import * as bridge from '../src/bridge';

const flush = () => vi.advanceTimersByTimeAsync(0);

let stops: (() => void)[] = [];
let reports: { kind: string; message: string }[] = [];
const report = (p: { kind: string; message: string }) => reports.push({ kind: p.kind, message: p.message });

function loop(lang = 'en') {
  const stop = startReadinessLoop({
    lang,
    send: (l, g, t) => managerApi.frontendReady(l, g, t),
    report,
  });
  stops.push(stop);
  return stop;
}

const readyCalls = () => standIn.callsOf('frontend_ready').map((c) => c.args);

beforeEach(() => {
  vi.useFakeTimers();
  standIn.reset();
  reports = [];
  stops = [];
  vi.spyOn(console, 'error').mockImplementation(() => {});
  vi.spyOn(console, 'warn').mockImplementation(() => {});
});

afterEach(() => {
  stops.forEach((s) => s());
  vi.useRealTimers();
  vi.restoreAllMocks();
});

describe('backoff', () => {
  it.each([
    [1, 250],
    [2, 500],
    [3, 1000],
    [4, 2000],
    [5, 4000],
    [6, 5000],
    [7, 5000],
    [40, 5000],
  ])('attempt %i waits %i ms', (n, ms) => {
    expect(backoffDelay(n)).toBe(ms);
  });
});

describe('readiness loop', () => {
  it('waits for a valid record, then answers with language, generation and token', async () => {
    standIn.setReadiness(0, 'bad');
    loop('zh-CN');
    await flush();
    expect(readyCalls()).toEqual([]);
    standIn.setReadiness(3, 'tok');
    await flush();
    expect(readyCalls()).toEqual([{ lang: 'zh-CN', generation: 3, token: 'tok' }]);
    await vi.advanceTimersByTimeAsync(10_000);
    expect(readyCalls()).toHaveLength(1);
  });

  it('retries refusals after 250 and 500 ms and logs only the first to the native log', async () => {
    standIn.setReadiness(1, 'a');
    standIn.fail('frontend_ready', 'stale frontend readiness token', 2);
    loop();
    await flush();
    expect(readyCalls()).toHaveLength(1);
    await vi.advanceTimersByTimeAsync(249);
    expect(readyCalls()).toHaveLength(1);
    await vi.advanceTimersByTimeAsync(1);
    expect(readyCalls()).toHaveLength(2);
    await vi.advanceTimersByTimeAsync(499);
    expect(readyCalls()).toHaveLength(2);
    await vi.advanceTimersByTimeAsync(1);
    expect(readyCalls()).toHaveLength(3);
    await vi.advanceTimersByTimeAsync(20_000);
    expect(readyCalls()).toHaveLength(3);
    expect(reports).toEqual([{ kind: 'native-shell-ready', message: 'stale frontend readiness token' }]);
    expect(console.warn).toHaveBeenCalledWith('[native-shell] frontend-ready retry', 2, 'failed');
  });

  it('turns any number of readiness events during one call into exactly one more call', async () => {
    standIn.hold('frontend_ready');
    standIn.setReadiness(1, 'a');
    loop();
    await flush();
    standIn.setReadiness(1, 'a');
    standIn.setReadiness(1, 'a');
    standIn.setReadiness(1, 'a');
    await flush();
    expect(readyCalls()).toHaveLength(1);
    standIn.release('frontend_ready');
    await flush();
    await flush();
    expect(readyCalls()).toHaveLength(2);
    await vi.advanceTimersByTimeAsync(10_000);
    expect(readyCalls()).toHaveLength(2);
  });

  it('a new page generation cancels the backoff wait and starts its own count', async () => {
    standIn.setReadiness(1, 'old');
    standIn.fail('frontend_ready', 'stale frontend readiness token', 1);
    loop();
    await flush();
    expect(reports).toHaveLength(1);
    await vi.advanceTimersByTimeAsync(100);
    standIn.fail('frontend_ready', 'still failing', 1);
    standIn.setReadiness(2, 'new');
    await flush();
    expect(readyCalls().map((a) => a.generation)).toEqual([1, 2]);
    // First failure for the new key is reported again; the old retry never fires.
    expect(reports.map((r) => r.message)).toEqual(['stale frontend readiness token', 'still failing']);
    await vi.advanceTimersByTimeAsync(250);
    expect(readyCalls().map((a) => a.generation)).toEqual([1, 2, 2]);
  });

  it('stops scheduling once the run is cancelled', async () => {
    standIn.setReadiness(1, 'a');
    standIn.fail('frontend_ready', 'no');
    const stop = loop();
    await flush();
    stop();
    standIn.setReadiness(1, 'a');
    await vi.advanceTimersByTimeAsync(10_000);
    expect(readyCalls()).toHaveLength(1);
  });
});

describe('quit listener registration', () => {
  it('signals ready only after both listeners are in place', async () => {
    const onReady = vi.fn();
    const onConfirmQuit = vi.fn();
    const onQuitBlocked = vi.fn();
    stops.push(startQuitListeners({ onConfirmQuit, onQuitBlocked, onReady, report }));
    await flush();
    expect(onReady).toHaveBeenCalledTimes(1);
    standIn.emit('app://confirm-quit');
    standIn.emit('app://quit-blocked', { reasonCode: 'finishing' });
    expect(onConfirmQuit).toHaveBeenCalledTimes(1);
    expect(onQuitBlocked).toHaveBeenCalledWith({ reasonCode: 'finishing' });
  });

  it('retries a failed registration with backoff, reporting only the first failure', async () => {
    let failures = 2;
    const real = bridge.listen;
    vi.spyOn(bridge, 'listen').mockImplementation((event, fn) => {
      if (event === 'app://quit-blocked' && failures > 0) {
        failures -= 1;
        return Promise.reject(new Error('subscribe refused'));
      }
      return real(event, fn);
    });
    const onReady = vi.fn();
    const onConfirmQuit = vi.fn();
    stops.push(startQuitListeners({ onConfirmQuit, onQuitBlocked: vi.fn(), onReady, report }));
    await flush();
    expect(reports).toEqual([{ kind: 'native-shell-listeners', message: 'subscribe refused' }]);
    await vi.advanceTimersByTimeAsync(250);
    expect(onReady).not.toHaveBeenCalled();
    await vi.advanceTimersByTimeAsync(500);
    expect(onReady).toHaveBeenCalledTimes(1);
    expect(reports).toHaveLength(1);
    // Listeners of failed attempts were removed: one event, one call.
    standIn.emit('app://confirm-quit');
    expect(onConfirmQuit).toHaveBeenCalledTimes(1);
  });
});
