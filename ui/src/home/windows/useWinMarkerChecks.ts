// Checks a recovery marker that this page did not write, and lets a bare marker
// go once Codex is managed.
import { useEffect } from 'react';
import { checkForeignMarker, clearMarkerOf } from './winRecovery';
import type { WinHomeCtx } from './winHomeState';

export function useWinMarkerChecks(ctx: WinHomeCtx, token: string | null | undefined, ownToken: string | null, bareMarker: boolean, managed: boolean): void {
  useEffect(() => {
    if (!token || token === ownToken) return;
    let alive = true;
    void checkForeignMarker(ctx, token, () => alive);
    return () => {
      alive = false;
    };
  }, [ctx, token, ownToken]);

  useEffect(() => {
    if (bareMarker && managed) clearMarkerOf(ctx, null);
  }, [ctx, bareMarker, managed]);
}
