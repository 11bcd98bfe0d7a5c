import { describe, it, expect, beforeEach, afterEach, vi } from 'vitest';
import { act } from 'react';
import { render, type Rendered } from './support/render';
import { ThemeProvider, useTheme, withViewTransition } from '../src/theme';

type Listener = (e: { matches: boolean }) => void;
let listeners: Listener[] = [];
let systemDark = true;
let view: Rendered | null = null;
let api: ReturnType<typeof useTheme> | null = null;

function Probe() {
  api = useTheme();
  return null;
}

beforeEach(() => {
  localStorage.clear();
  listeners = [];
  systemDark = true;
  vi.spyOn(window, 'matchMedia').mockImplementation(
    (q: string) =>
      ({
        matches: q.includes('dark') ? systemDark : false,
        addEventListener: (_: string, fn: Listener) => listeners.push(fn),
        removeEventListener: (_: string, fn: Listener) => (listeners = listeners.filter((l) => l !== fn)),
      }) as unknown as MediaQueryList,
  );
});
afterEach(() => {
  view?.unmount();
  view = null;
  vi.restoreAllMocks();
  delete (document as { startViewTransition?: unknown }).startViewTransition;
});

const systemChanges = (dark: boolean) => {
  systemDark = dark;
  act(() => listeners.forEach((l) => l({ matches: dark })));
};

describe('theme provider', () => {
  it('system mode follows a change of the system scheme without a reload', () => {
    localStorage.setItem('tvq.theme', 'system');
    view = render(<ThemeProvider><Probe /></ThemeProvider>);
    expect(document.documentElement.dataset.theme).toBe('dark');
    systemChanges(false);
    expect(api!.resolved).toBe('light');
    expect(document.documentElement.dataset.theme).toBe('light');
  });

  it('a fixed mode only notes the system change', () => {
    localStorage.setItem('tvq.theme', 'dark');
    view = render(<ThemeProvider><Probe /></ThemeProvider>);
    systemChanges(false);
    expect(document.documentElement.dataset.theme).toBe('dark');
  });

  it('setMode stores the mode and applies it', () => {
    view = render(<ThemeProvider><Probe /></ThemeProvider>);
    act(() => api!.setMode('light'));
    expect(localStorage.getItem('tvq.theme')).toBe('light');
    expect(api!.mode).toBe('light');
    expect(document.documentElement.dataset.theme).toBe('light');
  });

  it('throws outside the provider', () => {
    const Bad = () => {
      useTheme();
      return null;
    };
    expect(() => render(<Bad />)).toThrow('useTheme must be used within ThemeProvider');
  });
});

describe('withViewTransition', () => {
  it('runs the change directly without view transitions', () => {
    const change = vi.fn();
    withViewTransition(change);
    expect(change).toHaveBeenCalledTimes(1);
  });

  it('runs the change inside a view transition when offered', () => {
    const start = vi.fn((update: () => void) => update());
    (document as { startViewTransition?: unknown }).startViewTransition = start;
    const change = vi.fn();
    withViewTransition(change);
    expect(start).toHaveBeenCalledTimes(1);
    expect(change).toHaveBeenCalledTimes(1);
  });
});
