import { createContext, useCallback, useContext, useEffect, useMemo, useRef, useState, type ReactNode } from 'react';
import { flushSync } from 'react-dom';
import { WINDOW_RESIZE_EVENT, hasDesktopBackend, subscribe, windowOps } from './bridge';
import { managerApi } from './managerApi';
import { installDragRegions } from './dragRegions';
import { nextFrame, prefersReducedMotion } from './motion';

export type WindowMode = 'compact' | 'expanded';

export const EXPANDED_SIZE_KEY = 'tvq.windowSize.expanded.v2';
const FADE_MS = 150;
const RESIZE_SETTLE_MS = 400;
const FOCUS_AFTER_SWITCH = [
  '.rail-item.active',
  '[data-view] [data-page-focus]:not(:disabled)',
  '.topbar button, .navbar button',
];

interface Size {
  width: number;
  height: number;
}

interface WindowModeValue {
  mode: WindowMode;
  switching: boolean;
  setMode: (mode: WindowMode) => void;
}

const WindowModeContext = createContext<WindowModeValue>({ mode: 'compact', switching: false, setMode: () => {} });

function isFiniteNumber(value: unknown): value is number {
  return typeof value === 'number' && Number.isFinite(value);
}

export function readExpandedSize(): Size | null {
  try {
    const raw = window.localStorage.getItem(EXPANDED_SIZE_KEY);
    if (raw === null) return null;
    const parsed: unknown = JSON.parse(raw);
    if (parsed === null || typeof parsed !== 'object') return null;
    const { width, height } = parsed as Record<string, unknown>;
    return isFiniteNumber(width) && isFiniteNumber(height) ? { width, height } : null;
  } catch {
    return null;
  }
}

function storeExpandedSize(size: Size): void {
  try {
    window.localStorage.setItem(EXPANDED_SIZE_KEY, JSON.stringify({ width: size.width, height: size.height }));
  } catch {
    // Not remembered; the next expand uses the native default.
  }
}

function readAnswer(answer: unknown): { mode: WindowMode; size: Size | null } {
  const record = answer !== null && typeof answer === 'object' ? (answer as Record<string, unknown>) : {};
  if (record.mode !== 'compact' && record.mode !== 'expanded') throw new Error('unexpected set_window_mode answer');
  const size = isFiniteNumber(record.width) && isFiniteNumber(record.height) ? { width: record.width, height: record.height } : null;
  return { mode: record.mode, size };
}

/** The first element of the selectors in order that is not inside a hidden view. */
function firstShown(selectors: readonly string[]): HTMLElement | null {
  for (const selector of selectors) {
    for (const element of document.querySelectorAll<HTMLElement>(selector)) {
      if (!element.closest('[data-view][hidden]')) return element;
    }
  }
  return null;
}

const root = () => document.documentElement;

// Keeps the window mode, switches it through the native side one switch at a
// time, and remembers the size the user gives the expanded window.
export function WindowModeProvider({ children }: { children: ReactNode }) {
  const [mode, setModeState] = useState<WindowMode>('compact');
  const [switching, setSwitching] = useState(false);
  const modeRef = useRef<WindowMode>('compact');
  const switchingRef = useRef(false);
  const scaleRef = useRef(1);
  const pendingSize = useRef<Size | null>(null);
  const resizeTimer = useRef<ReturnType<typeof setTimeout> | null>(null);

  const flushPendingSize = useCallback(() => {
    if (resizeTimer.current !== null) clearTimeout(resizeTimer.current);
    resizeTimer.current = null;
    const size = pendingSize.current;
    if (!size) return;
    pendingSize.current = null;
    const scale = scaleRef.current > 0 ? scaleRef.current : 1;
    storeExpandedSize({ width: size.width / scale, height: size.height / scale });
  }, []);

  const readScale = useCallback(() => {
    windowOps.scaleFactor().then(
      (scale) => {
        if (typeof scale === 'number' && scale > 0) scaleRef.current = scale;
      },
      () => undefined,
    );
  }, []);

  useEffect(() => {
    root().setAttribute('data-window-mode', modeRef.current);
    const removeDrag = installDragRegions({
      desktop: hasDesktopBackend,
      expanded: () => modeRef.current === 'expanded',
      startDragging: () => void windowOps.startDragging().catch(() => undefined),
      toggleMaximize: () => void windowOps.toggleMaximize().catch(() => undefined),
    });
    let unsubscribe = () => {};
    if (hasDesktopBackend()) {
      readScale();
      unsubscribe = subscribe(WINDOW_RESIZE_EVENT, (payload) => {
        if (modeRef.current !== 'expanded' || switchingRef.current) return;
        const { width, height } = (payload ?? {}) as Record<string, unknown>;
        if (!isFiniteNumber(width) || !isFiniteNumber(height)) return;
        readScale();
        pendingSize.current = { width, height };
        if (resizeTimer.current !== null) clearTimeout(resizeTimer.current);
        resizeTimer.current = setTimeout(flushPendingSize, RESIZE_SETTLE_MS);
      });
    }
    return () => {
      unsubscribe();
      flushPendingSize();
      removeDrag();
      root().removeAttribute('data-window-mode');
    };
  }, [flushPendingSize, readScale]);

  const setMode = useCallback(
    (requested: WindowMode) => {
      if (switchingRef.current || requested === modeRef.current) return;
      switchingRef.current = true;
      setSwitching(true);
      flushPendingSize();
      const fade = !prefersReducedMotion();
      void (async () => {
        try {
          if (fade) {
            root().setAttribute('data-window-mode-switching', 'true');
            await new Promise((resolve) => setTimeout(resolve, FADE_MS));
          }
          const size = requested === 'expanded' ? readExpandedSize() : null;
          const answer = readAnswer(await managerApi.setWindowMode(requested, size ?? undefined));
          if (answer.mode === 'expanded' && answer.size) storeExpandedSize(answer.size);
          root().setAttribute('data-window-mode', answer.mode);
          modeRef.current = answer.mode;
          // The new layout is in the page before the focus moves into it.
          flushSync(() => setModeState(answer.mode));
          nextFrame(() => firstShown(FOCUS_AFTER_SWITCH)?.focus({ preventScroll: true }));
        } catch (error) {
          console.warn('[window-mode] switch failed', error);
        } finally {
          if (fade) nextFrame(() => nextFrame(() => root().removeAttribute('data-window-mode-switching')));
          switchingRef.current = false;
          setSwitching(false);
        }
      })();
    },
    [flushPendingSize],
  );

  const value = useMemo(() => ({ mode, switching, setMode }), [mode, switching, setMode]);
  return <WindowModeContext.Provider value={value}>{children}</WindowModeContext.Provider>;
}

export function useWindowMode(): WindowModeValue {
  return useContext(WindowModeContext);
}
