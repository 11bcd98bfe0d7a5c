// The Windows home's side of the re-attach: the end of the operation it found
// checks the recovery marker.
import { useHomeReattach } from '../useHomeReattach';
import { afterReattachedOperation } from './winRecovery';
import type { WinHomeCtx } from './winHomeState';

export function useWinReattach(ctx: WinHomeCtx): void {
  useHomeReattach(ctx, { raiseOnChange: false, afterEnd: () => void afterReattachedOperation(ctx) });
}
