// The screen state table both home views share; first match wins.
import type { UiFailure } from '../failures';
import type { BusyKind, HomeState } from './homeTypes';

export interface HomeStateInputs {
  statusRead: boolean;
  statusFailed: boolean;
  planHeld: boolean;
  planFailure: UiFailure | null;
  busyKind: BusyKind | null;
  installedKnown: boolean;
  /** The installed Codex is not managed by this app (each platform decides how it knows). */
  external: boolean;
  skipped: boolean;
  updateOffered: boolean;
}

export function homeStateOf(i: HomeStateInputs): HomeState {
  if (i.installedKnown) {
    if (!i.statusRead) return 'loading';
    if (i.external) return 'external';
    if (i.busyKind === 'plan' && !i.planHeld) return 'loading';
    if (i.planFailure && !i.planHeld) return 'error';
    if (!i.planHeld || i.skipped) return 'idle';
    if (i.updateOffered) return 'update';
    return 'uptodate';
  }
  if (i.busyKind === 'plan' || !i.statusRead) return 'loading';
  if (i.statusFailed || i.planFailure) return 'error';
  return 'none';
}
