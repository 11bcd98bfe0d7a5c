// The macOS home's own actions: adoption, the manual sheet, skip and launch.
import { describeFailure, managerApi } from '../../managerApi';
import { saveSkip, setManual } from '../windows/winHomeActions';
import { CLOSED_MANUAL_SHEET } from '../windows/winHomeState';
import { versionLabel } from './macHomeModel';
import { checkMacPlan } from './macHomeReads';
import { macViewOf, type MacHomeCtx } from './macHomeState';

/** Start managing, and Retry managed record; the back end refuses when it found several bundles. */
export async function startManagingMac(ctx: MacHomeCtx): Promise<void> {
  const { store, busy } = ctx;
  const seq = busy.begin('adopt');
  store.set({ planFailure: null, opFailure: null });
  try {
    const status = await managerApi.macAdopt();
    store.set({ status });
  } catch (error) {
    store.set({ opFailure: describeFailure(error) });
  }
  busy.end(seq);
}

export async function pickMacLocation(ctx: MacHomeCtx): Promise<void> {
  if (ctx.store.get().manual.busy !== null) return;
  setManual(ctx, { busy: 'pick', error: null });
  try {
    const picked = await managerApi.macPickExistingInstall();
    if (picked && typeof picked.path === 'string') {
      setManual(ctx, { candidate: { path: picked.path, version: versionLabel(picked.shortVersion, picked.build), releasedAt: null } });
    }
  } catch (error) {
    setManual(ctx, { error: describeFailure(error) });
  }
  setManual(ctx, { busy: null });
}

export async function adoptMacLocation(ctx: MacHomeCtx): Promise<void> {
  const { candidate, busy } = ctx.store.get().manual;
  if (!candidate || busy !== null) return;
  setManual(ctx, { busy: 'adopt', error: null });
  try {
    const status = await managerApi.macAdoptPath(candidate.path);
    ctx.store.set({ status, statusRead: true, statusFailed: false, statusFailure: null, manual: CLOSED_MANUAL_SHEET });
  } catch (error) {
    setManual(ctx, { busy: null, error: describeFailure(error) });
    return;
  }
  await checkMacPlan(ctx);
}

export async function skipMacCurrent(ctx: MacHomeCtx): Promise<void> {
  const record = macViewOf(ctx.store.get(), ctx.busy.kind()).skipRecord;
  if (record) await saveSkip(ctx, record);
}

/** Launches, or restarts a running Codex; sets no busy kind. */
export async function launchMacCodex(ctx: MacHomeCtx): Promise<void> {
  const { store, busy } = ctx;
  if (busy.kind() !== null || store.get().launching) return;
  store.set({ launching: true, opFailure: null });
  try {
    if (store.get().status?.running === true) await managerApi.macRestart();
    else await managerApi.macLaunch();
    const status = store.get().status;
    if (status) store.set({ status: { ...status, running: true } });
  } catch (error) {
    store.set({ opFailure: describeFailure(error) });
  } finally {
    store.set({ launching: false });
  }
}
