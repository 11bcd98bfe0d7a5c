// Re-reads the install status when the window gains focus: the user may have
// installed, moved or removed Codex meanwhile.
import { useEffect, useRef } from 'react';
import { subscribe, WINDOW_FOCUS_EVENT } from '../bridge';

export const FOCUS_RECHECK_GAP_MS = 3000;

export interface FocusRecheckOptions<S, I> {
  fetchStatus: () => Promise<S>;
  onStatus: (status: S) => void;
  /** A plan is held. */
  hasChecked: () => boolean;
  /** Identity of the install the held plan was made for. */
  checkedIdentity: () => string | null;
  identityOf: (installed: I | null | undefined) => string | null;
  installedOf: (status: S) => I | null | undefined;
  isBusy: () => boolean;
  onIdentityChanged: () => void;
}

export function useFocusRecheck<S, I>(options: FocusRecheckOptions<S, I>): void {
  const latest = useRef(options);
  latest.current = options;

  useEffect(() => {
    let alive = true;
    let lastHandled: number | null = null;
    const onFocus = () => {
      const o = latest.current;
      if (o.isBusy()) return;
      const now = Date.now();
      if (lastHandled !== null && now - lastHandled < FOCUS_RECHECK_GAP_MS) return;
      lastHandled = now;
      o.fetchStatus().then(
        (status) => {
          if (!alive) return;
          const current = latest.current;
          current.onStatus(status);
          if (current.hasChecked() && current.checkedIdentity() !== current.identityOf(current.installedOf(status))) {
            current.onIdentityChanged();
          }
        },
        () => undefined,
      );
    };
    const stop = subscribe(WINDOW_FOCUS_EVENT, onFocus);
    return () => {
      alive = false;
      stop();
    };
  }, []);
}
