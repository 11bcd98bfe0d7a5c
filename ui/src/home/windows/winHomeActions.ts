// The Windows home's own actions: skip, portable, adoption, the manual sheet and launch.
import { describeFailure, managerApi, type AppSettings, type TableText, type UiFailure } from '../../managerApi';
import type { SkippedCodexUpdate } from '../../settingsModel';
import type { WinInstallStatus } from '../../records';
import type { BusySequence } from '../busySequence';
import type { BusyKind } from '../homeTypes';
import type { Store } from '../store';
import { checkPlan } from './winHomeReads';
import { CLOSED_MANUAL_SHEET, currentView, type ManualSheetState, type WinHomeCtx } from './winHomeState';

export async function switchToPortable(ctx: WinHomeCtx): Promise<void> {
  const { store } = ctx;
  store.set({ opFailure: null });
  try {
    const settings = await managerApi.setSettings({ ...store.get().settings, windowsInstallMode: 'portable' });
    store.set({ settings });
  } catch (error) {
    store.set({ opFailure: describeFailure(error) });
    return;
  }
  await checkPlan(ctx);
}

export async function skipCurrent(ctx: WinHomeCtx): Promise<void> {
  const record = currentView(ctx).skipRecord;
  if (record) await saveSkip(ctx, record);
}

/** What Skip current needs of either home. */
export interface SkippingHome {
  store: Store<{ settings: AppSettings; opFailure: UiFailure | null; notice: TableText | null }>;
}

export async function saveSkip(ctx: SkippingHome, record: Omit<SkippedCodexUpdate, 'skippedAt'>): Promise<void> {
  const { store } = ctx;
  store.set({ opFailure: null });
  try {
    const settings = await managerApi.setSettings({ ...store.get().settings, skippedCodexUpdate: { ...record, skippedAt: Date.now() } });
    store.set({ settings, notice: { key: 'home.skip.toast', vars: { version: record.version } } });
  } catch (error) {
    store.set({ opFailure: describeFailure(error) });
  }
}

/** Adoption hooks for the recovery marker: what to note before, and what to clear after. */
export interface AdoptionMarker {
  noteToken(): string | null | undefined;
  clearToken(token: string | null | undefined): void;
}

const NO_MARKER: AdoptionMarker = { noteToken: () => undefined, clearToken: () => undefined };

export async function startManaging(ctx: WinHomeCtx, marker: AdoptionMarker = NO_MARKER): Promise<void> {
  const { store, busy } = ctx;
  const seq = busy.begin('adopt');
  const token = marker.noteToken();
  store.set({ planFailure: null, opFailure: null, notice: null });
  try {
    const status = await managerApi.winAdopt();
    if (busy.isCurrent(seq)) {
      store.set({ status });
      marker.clearToken(token);
    }
  } catch (error) {
    if (busy.isCurrent(seq)) store.set({ opFailure: describeFailure(error) });
  }
  busy.end(seq);
}

/** What the manual sheet's steps need of either home. */
export interface ManualSheetHome {
  store: Store<{ manual: ManualSheetState }>;
  busy: BusySequence<BusyKind>;
}

export function setManual(ctx: ManualSheetHome, patch: Partial<ManualSheetState>): void {
  ctx.store.set((s) => ({ manual: { ...s.manual, ...patch } }));
}

export function openManualSheet(ctx: ManualSheetHome): void {
  if (ctx.busy.kind() !== null || ctx.store.get().manual.busy !== null) return;
  setManual(ctx, { open: true, error: null });
}

export function dismissManualSheet(ctx: ManualSheetHome): void {
  if (ctx.store.get().manual.busy !== null) return;
  setManual(ctx, { open: false, error: null });
}

export async function pickManualLocation(ctx: WinHomeCtx): Promise<void> {
  if (ctx.store.get().manual.busy !== null) return;
  setManual(ctx, { busy: 'pick', error: null });
  try {
    const picked = await managerApi.winPickExistingInstall();
    if (picked) {
      const plan = ctx.store.get().plan;
      const releasedAt = plan?.plan.upToDate ? (plan.release?.releasedAt ?? null) : null;
      setManual(ctx, { candidate: { path: picked.path, version: picked.version, releasedAt } });
    }
  } catch (error) {
    setManual(ctx, { error: describeFailure(error) });
  }
  setManual(ctx, { busy: null });
}

export async function adoptManualLocation(ctx: WinHomeCtx, marker: AdoptionMarker = NO_MARKER): Promise<void> {
  const { candidate, busy } = ctx.store.get().manual;
  if (!candidate || busy !== null) return;
  const token = marker.noteToken();
  setManual(ctx, { busy: 'adopt', error: null });
  let adopted: WinInstallStatus | null = null;
  try {
    adopted = await managerApi.winAdoptPath(candidate.path);
  } catch (error) {
    setManual(ctx, { busy: null, error: describeFailure(error) });
    return;
  }
  ctx.store.set({ status: adopted, statusRead: true, statusFailed: false, manual: CLOSED_MANUAL_SHEET });
  marker.clearToken(token);
  await checkPlan(ctx);
}

export async function launchCodex(ctx: WinHomeCtx): Promise<void> {
  const { store, busy } = ctx;
  if (busy.kind() !== null || store.get().launching) return;
  store.set({ launching: true, opFailure: null });
  const seq = busy.begin('launch');
  try {
    if (store.get().status?.running === true) await managerApi.winRestart();
    else await managerApi.winLaunch();
    const status = store.get().status;
    if (status) store.set({ status: { ...status, running: true } });
  } catch (error) {
    if (busy.isCurrent(seq)) store.set({ opFailure: describeFailure(error) });
  } finally {
    store.set({ launching: false });
    busy.end(seq);
  }
}
