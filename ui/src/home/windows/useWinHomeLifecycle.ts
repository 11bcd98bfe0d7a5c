// What the Windows home starts at mount: the shared order, with the default
// install root asked once the settings are in.
import { managerApi } from '../../managerApi';
import { useHomeMount } from '../homeLifecycle';
import { checkPlan, readStatus } from './winHomeReads';
import type { WinHomeCtx } from './winHomeState';

export function useWinHomeMount(ctx: WinHomeCtx): void {
  useHomeMount(ctx.store, {
    withSettings: (alive) =>
      managerApi.winDefaultInstallRoot().then(
        (root) => {
          if (alive() && typeof root === 'string') ctx.store.set({ defaultRoot: root });
        },
        () => undefined,
      ),
    readStatus: () => readStatus(ctx),
    checkPlan: () => checkPlan(ctx),
  });
}
