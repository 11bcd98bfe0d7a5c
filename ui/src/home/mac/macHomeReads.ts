// Reading the macOS install status and update plan.
import { describeFailure, managerApi } from '../../managerApi';
import type { MacHomeCtx } from './macHomeState';

/** Every answer applies; an external bundle closes the picker. */
export async function readMacStatus(ctx: MacHomeCtx): Promise<void> {
  try {
    const status = await managerApi.macStatus();
    ctx.store.set({ status, statusFailed: false, statusFailure: null, statusRead: true, ...(status.status === 'external' ? { pickerOpen: false } : {}) });
  } catch (error) {
    ctx.store.set({ statusFailed: true, statusFailure: describeFailure(error), statusRead: true });
  }
}

/**
 * Starts even while another action is busy (its callers check that); clears the
 * busy kind only while its number is the newest. Answers whether a plan came back.
 */
export async function checkMacPlan(ctx: MacHomeCtx): Promise<boolean> {
  const { store, busy } = ctx;
  const seq = busy.begin('plan');
  store.set({ planFailure: null, opFailure: null, notice: null });
  const plan = managerApi.macPlanUpdate().then(
    (report) => {
      if (busy.isCurrent(seq)) store.set({ plan: report });
      return true;
    },
    (error: unknown) => {
      if (busy.isCurrent(seq)) store.set({ plan: null, planFailure: describeFailure(error) });
      return false;
    },
  );
  const [ok] = await Promise.all([plan, readMacStatus(ctx)]);
  busy.end(seq);
  return ok;
}

/** A check asked for by a button or a timer: not while busy. */
export function checkMacPlanWhenIdle(ctx: MacHomeCtx): void {
  if (ctx.busy.kind() === null) void checkMacPlan(ctx);
}
