import { describe, it, expect, beforeEach, afterEach, vi } from 'vitest';
import { act, StrictMode } from 'react';
import { standIn } from './support/standin';
import { mockMediaQueries } from './support/page';
import { render, type Rendered } from './support/render';
import { WindowModeProvider, useWindowMode, EXPANDED_SIZE_KEY } from '../src/windowMode';
import { installDragRegions } from '../src/dragRegions';

let view: Rendered | null = null;
let api: ReturnType<typeof useWindowMode> | null = null;
let reduced = false;

function Probe() {
  api = useWindowMode();
  return <div id="bar" data-app-drag="" />;
}

// Lets promises and timers due now run under the fake clock.
const settle = () =>
  act(async () => {
    await vi.advanceTimersByTimeAsync(1);
  });

async function mount() {
  view = render(
    <StrictMode>
      <WindowModeProvider>
        <Probe />
      </WindowModeProvider>
    </StrictMode>,
  );
  await settle();
}

/** Lets the fade, the command and its answer run. */
async function finishSwitch() {
  await act(async () => {
    await vi.advanceTimersByTimeAsync(200);
  });
}

const modeCalls = () => standIn.callsOf('set_window_mode').map((c) => c.args);
const stored = () => JSON.parse(localStorage.getItem(EXPANDED_SIZE_KEY) ?? 'null');

beforeEach(() => {
  standIn.reset();
  localStorage.clear();
  reduced = false;
  mockMediaQueries(() => reduced);
  vi.useFakeTimers({ shouldAdvanceTime: false });
});

afterEach(() => {
  view?.unmount();
  view = null;
  vi.useRealTimers();
  vi.restoreAllMocks();
});

describe('window mode switch', () => {
  it('sends one command for two quick requests, fading the page meanwhile, and stores the answered size', async () => {
    await mount();
    act(() => {
      api!.setMode('expanded');
      api!.setMode('expanded');
    });
    expect(api!.switching).toBe(true);
    expect(document.documentElement.getAttribute('data-window-mode-switching')).toBe('true');
    expect(modeCalls()).toEqual([]);
    await finishSwitch();
    expect(modeCalls()).toEqual([{ mode: 'expanded' }]);
    expect(api!.mode).toBe('expanded');
    expect(api!.switching).toBe(false);
    expect(document.documentElement.dataset.windowMode).toBe('expanded');
    expect(stored()).toEqual({ width: 1240, height: 820 });
    act(() => api!.setMode('expanded'));
    await finishSwitch();
    expect(modeCalls()).toHaveLength(1);
  });

  it.each([
    ['a usable size', { width: 1300, height: 900 }, { mode: 'expanded', width: 1300, height: 900 }],
    ['a text width', { width: '1300', height: 900 }, { mode: 'expanded' }],
    ['a missing height', { width: 1300 }, { mode: 'expanded' }],
    ['no object', 'wide', { mode: 'expanded' }],
  ])('a stored size with %s is sent only when both are numbers', async (_label, size, args) => {
    localStorage.setItem(EXPANDED_SIZE_KEY, JSON.stringify(size));
    await mount();
    act(() => api!.setMode('expanded'));
    await finishSwitch();
    expect(modeCalls()).toEqual([args]);
  });

  it('skips the fade under reduced motion', async () => {
    reduced = true;
    await mount();
    act(() => api!.setMode('expanded'));
    expect(document.documentElement.hasAttribute('data-window-mode-switching')).toBe(false);
    await settle();
    expect(modeCalls()).toEqual([{ mode: 'expanded' }]);
  });

  it('a failed switch keeps the mode and only warns on the console', async () => {
    const warn = vi.spyOn(console, 'warn').mockImplementation(() => {});
    standIn.fail('set_window_mode', { code: 'internal_error', message: 'window resize: refused' });
    await mount();
    act(() => api!.setMode('expanded'));
    await finishSwitch();
    expect(api!.mode).toBe('compact');
    expect(api!.switching).toBe(false);
    expect(document.documentElement.dataset.windowMode).toBe('compact');
    expect(warn).toHaveBeenCalledWith('[window-mode] switch failed', { code: 'internal_error', message: 'window resize: refused' });
    expect(localStorage.getItem(EXPANDED_SIZE_KEY)).toBeNull();
  });

  it('stores a resize 400 ms after the last one, in logical pixels', async () => {
    standIn.answer('window.scaleFactor', 2);
    await mount();
    act(() => api!.setMode('expanded'));
    await finishSwitch();
    localStorage.clear();
    act(() => standIn.emit('window://resize', { width: 2000, height: 1500 }));
    await act(async () => vi.advanceTimersByTimeAsync(300));
    act(() => standIn.emit('window://resize', { width: 2400, height: 1600 }));
    await act(async () => vi.advanceTimersByTimeAsync(399));
    expect(localStorage.getItem(EXPANDED_SIZE_KEY)).toBeNull();
    await act(async () => vi.advanceTimersByTimeAsync(1));
    expect(stored()).toEqual({ width: 1200, height: 800 });
  });

  it('a collapse within 400 ms of a resize stores that size first, and the next expand asks for it', async () => {
    await mount();
    act(() => api!.setMode('expanded'));
    await finishSwitch();
    act(() => standIn.emit('window://resize', { width: 1500, height: 950 }));
    await act(async () => vi.advanceTimersByTimeAsync(100));
    act(() => api!.setMode('compact'));
    expect(stored()).toEqual({ width: 1500, height: 950 });
    // Resizes while switching or compact are not remembered.
    act(() => standIn.emit('window://resize', { width: 400, height: 640 }));
    await finishSwitch();
    await act(async () => vi.advanceTimersByTimeAsync(500));
    expect(stored()).toEqual({ width: 1500, height: 950 });
    act(() => api!.setMode('expanded'));
    await finishSwitch();
    expect(modeCalls()).toEqual([{ mode: 'expanded' }, { mode: 'compact' }, { mode: 'expanded', width: 1500, height: 950 }]);
  });

  it('flushes a pending size when unmounted and removes the mode attribute', async () => {
    await mount();
    act(() => api!.setMode('expanded'));
    await finishSwitch();
    act(() => standIn.emit('window://resize', { width: 1111, height: 777 }));
    view!.unmount();
    view = null;
    expect(stored()).toEqual({ width: 1111, height: 777 });
    expect(document.documentElement.hasAttribute('data-window-mode')).toBe(false);
  });
});

describe('drag regions', () => {
  const host = (expanded: boolean) => {
    const drags: string[] = [];
    const stop = installDragRegions({
      desktop: () => true,
      expanded: () => expanded,
      startDragging: () => drags.push('drag'),
      toggleMaximize: () => drags.push('maximize'),
    });
    return { drags, stop };
  };
  const region = () => {
    const el = document.createElement('div');
    el.setAttribute('data-app-drag', '');
    const inner = document.createElement('button');
    el.append(inner);
    document.body.append(el);
    return { el, inner };
  };
  const mouse = (target: EventTarget, type: string, init: MouseEventInit) =>
    target.dispatchEvent(new MouseEvent(type, { bubbles: true, cancelable: true, ...init }));

  it.each([
    ['a 1 px move', [[11, 10]], []],
    ['a 2 px move (1 + 1)', [[11, 11]], ['drag']],
    ['a slow move in steps', [[10, 11], [11, 11], [40, 40]], ['drag']],
  ])('%s from a press: %j', (_label, moves, expected) => {
    const { drags, stop } = host(false);
    const { el } = region();
    const down = new MouseEvent('mousedown', { bubbles: true, cancelable: true, button: 0, detail: 1, screenX: 10, screenY: 10 });
    el.dispatchEvent(down);
    expect(down.defaultPrevented).toBe(true);
    for (const [x, y] of moves as number[][]) mouse(el, 'mousemove', { screenX: x, screenY: y });
    expect(drags).toEqual(expected);
    stop();
    el.remove();
  });

  it('a double click maximizes only when expanded; mouse up, blur, buttons and other mouse buttons start nothing', () => {
    for (const expanded of [false, true]) {
      const { drags, stop } = host(expanded);
      const { el, inner } = region();
      mouse(el, 'mousedown', { button: 0, detail: 2, screenX: 0, screenY: 0 });
      mouse(el, 'mousemove', { screenX: 50, screenY: 0 });
      expect(drags).toEqual(expanded ? ['maximize'] : []);
      drags.length = 0;
      for (const end of ['mouseup', 'blur']) {
        mouse(el, 'mousedown', { button: 0, detail: 1, screenX: 0, screenY: 0 });
        if (end === 'blur') window.dispatchEvent(new Event('blur'));
        else mouse(el, 'mouseup', {});
        mouse(el, 'mousemove', { screenX: 50, screenY: 0 });
      }
      mouse(inner, 'mousedown', { button: 0, detail: 1, screenX: 0, screenY: 0 });
      mouse(el, 'mouseup', {});
      mouse(el, 'mousedown', { button: 2, detail: 1, screenX: 0, screenY: 0 });
      mouse(el, 'mousemove', { screenX: 50, screenY: 0 });
      expect(drags).toEqual([]);
      stop();
      el.remove();
    }
  });

  it('the provider wires the regions to the window operations', async () => {
    await mount();
    const bar = document.getElementById('bar')!;
    mouse(bar, 'mousedown', { button: 0, detail: 1, screenX: 5, screenY: 5 });
    mouse(bar, 'mousemove', { screenX: 8, screenY: 5 });
    mouse(bar, 'mousedown', { button: 0, detail: 2, screenX: 5, screenY: 5 });
    await settle();
    expect(standIn.names().filter((n) => n.startsWith('window.') && n !== 'window.scaleFactor')).toEqual(['window.startDragging']);
  });
});
