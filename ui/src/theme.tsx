import { createContext, useCallback, useContext, useEffect, useMemo, useState, type ReactNode } from 'react';
import { flushSync } from 'react-dom';
import { prefersReducedMotion } from './motion';

export type ThemeMode = 'system' | 'light' | 'dark';
export type ResolvedTheme = 'dark' | 'light';

export const THEME_STORAGE_KEY = 'tvq.theme';

function readStoredMode(): ThemeMode {
  try {
    const stored = window.localStorage.getItem(THEME_STORAGE_KEY);
    return stored === 'system' || stored === 'light' || stored === 'dark' ? stored : 'dark';
  } catch {
    return 'dark';
  }
}

function darkQuery(): MediaQueryList | undefined {
  try {
    return typeof window.matchMedia === 'function' ? window.matchMedia('(prefers-color-scheme: dark)') : undefined;
  } catch {
    return undefined;
  }
}

function systemTheme(): ResolvedTheme {
  const query = darkQuery();
  // Dark when the page cannot ask.
  return query && !query.matches ? 'light' : 'dark';
}

function resolve(mode: ThemeMode): ResolvedTheme {
  return mode === 'system' ? systemTheme() : mode;
}

function writeTheme(theme: ResolvedTheme): void {
  document.documentElement.setAttribute('data-theme', theme);
}

/** Resolves the stored mode and writes `data-theme` before anything renders. */
export function resolveInitialTheme(): ResolvedTheme {
  const theme = resolve(readStoredMode());
  writeTheme(theme);
  return theme;
}

type TransitionDocument = Document & { startViewTransition?: (update: () => void) => unknown };

/** Runs a state change inside a view transition when the page offers one and motion is welcome. */
export function withViewTransition(change: () => void): void {
  const doc = document as TransitionDocument;
  if (typeof doc.startViewTransition !== 'function' || prefersReducedMotion()) {
    change();
    return;
  }
  doc.startViewTransition(() => {
    flushSync(change);
  });
}

interface ThemeValue {
  mode: ThemeMode;
  resolved: ResolvedTheme;
  setMode: (mode: ThemeMode) => void;
}

const ThemeContext = createContext<ThemeValue | null>(null);

export function ThemeProvider({ children }: { children: ReactNode }) {
  const [mode, setModeState] = useState<ThemeMode>(readStoredMode);
  const [system, setSystem] = useState<ResolvedTheme>(systemTheme);
  const resolved: ResolvedTheme = mode === 'system' ? system : mode;

  useEffect(() => {
    writeTheme(resolved);
  }, [resolved]);

  useEffect(() => {
    const query = darkQuery();
    if (!query || typeof query.addEventListener !== 'function') return;
    const onChange = (event: MediaQueryListEvent) => {
      const next: ResolvedTheme = event.matches ? 'dark' : 'light';
      if (mode === 'system') withViewTransition(() => setSystem(next));
      else setSystem(next);
    };
    query.addEventListener('change', onChange);
    return () => query.removeEventListener('change', onChange);
  }, [mode]);

  const setMode = useCallback((next: ThemeMode) => {
    try {
      window.localStorage.setItem(THEME_STORAGE_KEY, next);
    } catch {
      // Not persisted; the choice still applies to this page.
    }
    withViewTransition(() => {
      setModeState(next);
      writeTheme(resolve(next));
    });
  }, []);

  const value = useMemo(() => ({ mode, resolved, setMode }), [mode, resolved, setMode]);
  return <ThemeContext.Provider value={value}>{children}</ThemeContext.Provider>;
}

export function useTheme(): ThemeValue {
  const value = useContext(ThemeContext);
  if (!value) throw new Error('useTheme must be used within ThemeProvider');
  return value;
}
