// Keeping, checking and clearing the recovery marker of the Windows home.
import { managerApi } from '../../managerApi';
import type { OperationCompletion } from '../../records';
import { fetchPlan, readStatus, refresh } from './winHomeReads';
import type { AdoptionMarker } from './winHomeActions';
import { readStoredMarker, writeStoredMarker, type RecoveryMarker } from './recoveryMarker';
import type { WinHomeCtx } from './winHomeState';

/** Nothing changed on disk. */
export const unchanged = (record: OperationCompletion | null) => record?.state === 'failed-before-commit' || record?.state === 'rolled-back';

export function setMarker(ctx: WinHomeCtx, marker: RecoveryMarker): void {
  writeStoredMarker(marker);
  ctx.store.set({ marker });
}

export function clearMarkerOf(ctx: WinHomeCtx, token: string | null): void {
  if (readStoredMarker()?.token === token) writeStoredMarker(null);
  const { ownToken, marker } = ctx.store.get();
  if (ownToken === token) ctx.store.set({ ownToken: null });
  if (marker && marker.token === token) {
    const stored = readStoredMarker();
    ctx.store.set({ marker: stored && stored.token !== token ? stored : null });
  }
}

/** The token an adoption clears afterwards: the stored marker's first, else the screen's. */
export function markerToken(ctx: WinHomeCtx): string | null | undefined {
  const stored = readStoredMarker();
  if (stored) return stored.token;
  return ctx.store.get().marker?.token;
}

export function adoptionMarker(ctx: WinHomeCtx): AdoptionMarker {
  return {
    noteToken: () => markerToken(ctx),
    clearToken: (token) => {
      if (token !== undefined) clearMarkerOf(ctx, token);
    },
  };
}

/** Asks how the token's operation ended, then reads status and plan; clears the marker when nothing changed or Codex is managed. */
export async function checkCompletion(ctx: WinHomeCtx, token: string, seq?: number): Promise<OperationCompletion | null> {
  const { busy, store } = ctx;
  const own = seq === undefined;
  const number = seq ?? busy.begin('plan');
  let record = await managerApi.getOperationCompletion(token).catch(() => null);
  if (record?.id !== token) record = null;
  if (!busy.isCurrent(number)) return record;
  if (unchanged(record)) clearMarkerOf(ctx, token);
  await Promise.all([readStatus(ctx, number), fetchPlan(ctx, number)]);
  const { status } = store.get();
  if (busy.isCurrent(number) && status?.installed && status.status === 'managed') clearMarkerOf(ctx, token);
  if (own) busy.end(number);
  return record;
}

/** Check again while a marker is held. */
export async function checkMarker(ctx: WinHomeCtx): Promise<void> {
  const token = ctx.store.get().marker?.token ?? null;
  if (token) await checkCompletion(ctx, token);
  else await refresh(ctx);
}

/** The end of a re-attached operation. */
export async function afterReattachedOperation(ctx: WinHomeCtx): Promise<void> {
  const token = readStoredMarker()?.token ?? null;
  if (token) await checkCompletion(ctx, token);
  else await refresh(ctx);
}

/** A marker of another page's operation: check it once that operation no longer runs. */
export async function checkForeignMarker(ctx: WinHomeCtx, token: string, alive: () => boolean): Promise<void> {
  const snapshot = await managerApi.getOperationSnapshot().catch(() => null);
  if (!alive() || snapshot?.id === token) return;
  await checkCompletion(ctx, token);
}
