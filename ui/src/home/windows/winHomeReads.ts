// Reading the install status and the update plan, under the busy sequence.
import { describeFailure, managerApi } from '../../managerApi';
import type { WinHomeCtx } from './winHomeState';

/** Without a number the answer always applies; with one, only while it is current. */
export async function readStatus(ctx: WinHomeCtx, seq?: number): Promise<void> {
  const applies = () => seq === undefined || ctx.busy.isCurrent(seq);
  try {
    const status = await managerApi.winStatus();
    if (applies()) ctx.store.set({ status, statusFailed: false, statusRead: true });
  } catch {
    if (applies()) ctx.store.set({ statusFailed: true, statusRead: true });
  }
}

/** Answers whether a plan came back. */
export async function fetchPlan(ctx: WinHomeCtx, seq: number): Promise<boolean> {
  if (!ctx.busy.isCurrent(seq)) return false;
  ctx.store.set({ planFailure: null, opFailure: null, notice: null });
  try {
    const plan = await managerApi.winPlanUpdate();
    if (ctx.busy.isCurrent(seq)) ctx.store.set({ plan });
    return true;
  } catch (error) {
    if (ctx.busy.isCurrent(seq)) ctx.store.set({ plan: null, planFailure: describeFailure(error) });
    return false;
  }
}

export async function checkPlan(ctx: WinHomeCtx): Promise<void> {
  if (ctx.busy.kind() !== null) return;
  const seq = ctx.busy.begin('plan');
  await fetchPlan(ctx, seq);
  ctx.busy.end(seq);
}

export async function refresh(ctx: WinHomeCtx): Promise<void> {
  const seq = ctx.busy.begin('plan');
  await Promise.all([readStatus(ctx, seq), fetchPlan(ctx, seq)]);
  ctx.busy.end(seq);
}
