// The six views of the page, where back leads from each, and the page-wide
// navigation lock that keeps the rail still while an operation is shown.
import { useSyncExternalStore } from 'react';

export type ViewName = 'home' | 'settings' | 'themes' | 'about' | 'uninstall' | 'config';
export type RailSection = 'home' | 'themes' | 'config' | 'settings';

export const BACK_TARGET: Readonly<Record<ViewName, ViewName | null>> = Object.freeze({
  home: null,
  settings: 'home',
  themes: 'settings',
  about: 'settings',
  uninstall: 'settings',
  config: 'settings',
});

export function railSectionOf(view: ViewName): RailSection {
  return view === 'about' || view === 'uninstall' ? 'settings' : view;
}

type LockListener = (locked: boolean) => void;

let lockCount = 0;
const lockListeners = new Set<LockListener>();

function tellLockListeners(locked: boolean): void {
  for (const listener of [...lockListeners]) {
    try {
      listener(locked);
    } catch (error) {
      console.error('[navigation] lock listener failed', error);
    }
  }
}

/** Holds the navigation lock until the returned release is called; later calls of it do nothing. */
export function acquireNavigationLock(): () => void {
  lockCount += 1;
  if (lockCount === 1) tellLockListeners(true);
  let released = false;
  return () => {
    if (released) return;
    released = true;
    lockCount -= 1;
    if (lockCount === 0) tellLockListeners(false);
  };
}

export function isNavigationLocked(): boolean {
  return lockCount > 0;
}

/** Tells `listener` when the lock is first taken (true) and when the last holder lets go (false). */
export function onNavigationLockChange(listener: LockListener): () => void {
  lockListeners.add(listener);
  return () => {
    lockListeners.delete(listener);
  };
}

export function useNavigationLocked(): boolean {
  return useSyncExternalStore(onNavigationLockChange, isNavigationLocked, isNavigationLocked);
}
