// What the Windows home starts at mount and keeps running while it lives: the
// mount order, the settings listener and the periodic check.
import { useEffect } from 'react';
import { managerApi, normalizeSettings, SETTINGS_CHANGED_EVENT } from '../../managerApi';
import { checkPlan, readStatus } from './winHomeReads';
import type { WinHomeCtx } from './winHomeState';

export const MIN_PERIOD_SECONDS = 60;

function isInstallOrUpdate(snapshot: { kind?: unknown } | null): boolean {
  return snapshot?.kind === 'install' || snapshot?.kind === 'update';
}

export function useWinHomeMount(ctx: WinHomeCtx): void {
  useEffect(() => {
    const { store } = ctx;
    let alive = true;
    const start = async () => {
      const settings = await managerApi.getSettings().catch(() => normalizeSettings({}));
      if (!alive) return;
      store.set({ settings });
      managerApi.winDefaultInstallRoot().then(
        (root) => {
          if (alive && typeof root === 'string') store.set({ defaultRoot: root });
        },
        () => undefined,
      );
      void readStatus(ctx);
      const snapshot = await managerApi.getOperationSnapshot().catch(() => null);
      // A running install or update is the re-attach's to show.
      if (!alive || isInstallOrUpdate(snapshot)) return;
      if (settings.checkOnStartup) await checkPlan(ctx);
    };
    void start();

    const onSettingsChanged = (event: Event) => {
      const detail = (event as CustomEvent<unknown>).detail;
      if (detail !== null && typeof detail === 'object') store.set({ settings: normalizeSettings(detail) });
    };
    window.addEventListener(SETTINGS_CHANGED_EVENT, onSettingsChanged);
    return () => {
      alive = false;
      window.removeEventListener(SETTINGS_CHANGED_EVENT, onSettingsChanged);
    };
  }, [ctx]);
}

/** Checks for updates on the settings' period, also while another view shows. */
export function usePeriodicCheck(ctx: WinHomeCtx, enabled: boolean, intervalSeconds: number): void {
  useEffect(() => {
    if (!enabled) return;
    const period = Math.max(MIN_PERIOD_SECONDS, Number.isFinite(intervalSeconds) ? intervalSeconds : MIN_PERIOD_SECONDS) * 1000;
    const timer = setInterval(() => {
      if (ctx.busy.kind() === null) void checkPlan(ctx);
    }, period);
    return () => clearInterval(timer);
  }, [ctx, enabled, intervalSeconds]);
}
