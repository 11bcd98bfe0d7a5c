// The session's note that an install may have put Codex on disk without its
// managed record: it survives a page reload, not a restart of the program.
export const RECOVERY_MARKER_KEY = 'tvq.win.provenance-recovery';

export interface RecoveryMarker {
  state: 'present' | 'unknown';
  token: string | null;
}

const isState = (value: unknown): value is RecoveryMarker['state'] => value === 'present' || value === 'unknown';

/** The stored marker; anything unreadable counts as none. */
export function readStoredMarker(): RecoveryMarker | null {
  let raw: string | null;
  try {
    raw = window.sessionStorage.getItem(RECOVERY_MARKER_KEY);
  } catch {
    return null;
  }
  if (raw === null) return null;
  if (isState(raw)) return { state: raw, token: null };
  try {
    const parsed: unknown = JSON.parse(raw);
    if (parsed === null || typeof parsed !== 'object' || Array.isArray(parsed)) return null;
    const { state, token } = parsed as Record<string, unknown>;
    if (!isState(state) || (token !== null && typeof token !== 'string')) return null;
    return { state, token };
  } catch {
    return null;
  }
}

/** Stores the marker, or removes it for none; a failing storage only loses the copy. */
export function writeStoredMarker(marker: RecoveryMarker | null): void {
  try {
    if (marker) window.sessionStorage.setItem(RECOVERY_MARKER_KEY, JSON.stringify({ state: marker.state, token: marker.token }));
    else window.sessionStorage.removeItem(RECOVERY_MARKER_KEY);
  } catch {
    // The marker then lives in the screen's state only.
  }
}
