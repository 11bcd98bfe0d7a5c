// What every home view keeps running while it lives: the settings listener and
// the periodic check.
import { useEffect } from 'react';
import { managerApi, normalizeSettings, SETTINGS_CHANGED_EVENT, type AppSettings } from '../managerApi';
import type { BusySequence } from './busySequence';
import type { Store } from './store';

export const MIN_PERIOD_SECONDS = 60;

function isInstallOrUpdate(snapshot: { kind?: unknown } | null): boolean {
  return snapshot?.kind === 'install' || snapshot?.kind === 'update';
}

/** Takes over the settings another screen saved. */
export function listenToSettingsChanges(store: Store<{ settings: AppSettings }>): () => void {
  const onSettingsChanged = (event: Event) => {
    const detail = (event as CustomEvent<unknown>).detail;
    if (detail !== null && typeof detail === 'object') store.set({ settings: normalizeSettings(detail) });
  };
  window.addEventListener(SETTINGS_CHANGED_EVENT, onSettingsChanged);
  return () => window.removeEventListener(SETTINGS_CHANGED_EVENT, onSettingsChanged);
}

/** Checks for updates on the settings' period, also while another view shows; skipped while busy. */
export function usePeriodicCheck(busy: BusySequence<string>, check: () => void, enabled: boolean, intervalSeconds: number): void {
  useEffect(() => {
    if (!enabled) return;
    const period = Math.max(MIN_PERIOD_SECONDS, Number.isFinite(intervalSeconds) ? intervalSeconds : MIN_PERIOD_SECONDS) * 1000;
    const timer = setInterval(() => {
      if (busy.kind() === null) check();
    }, period);
    return () => clearInterval(timer);
    // The check reads the newest state through its context; the period decides the timer.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [busy, enabled, intervalSeconds]);
}

export interface MountSteps {
  /** Runs once the settings are in, before the status read (while the view is alive). */
  withSettings?: (alive: () => boolean) => void;
  readStatus: () => Promise<void>;
  checkPlan: () => Promise<unknown>;
}

/**
 * The mount order of a home view: settings (defaults on failure), a status read,
 * the operation snapshot, and the start-up check unless an install or update
 * already runs (that one is the re-attach's to show). Also the settings listener.
 */
export function useHomeMount(store: Store<{ settings: AppSettings }>, steps: MountSteps): void {
  useEffect(() => {
    let alive = true;
    const start = async () => {
      const settings = await managerApi.getSettings().catch(() => normalizeSettings({}));
      if (!alive) return;
      store.set({ settings });
      steps.withSettings?.(() => alive);
      void steps.readStatus();
      const snapshot = await managerApi.getOperationSnapshot().catch(() => null);
      if (!alive || isInstallOrUpdate(snapshot)) return;
      if (settings.checkOnStartup) await steps.checkPlan();
    };
    void start();
    const stopListening = listenToSettingsChanges(store);
    return () => {
      alive = false;
      stopListening();
    };
    // Mounted once per view; the steps close over its stable context.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [store]);
}
