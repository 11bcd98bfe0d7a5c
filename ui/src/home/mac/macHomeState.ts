// Everything the macOS home holds, and the context its steps run in.
import { DEFAULT_SETTINGS, normalizeSettings, type AppSettings, type TableText, type UiFailure } from '../../managerApi';
import type { MacInstallStatus, MacPerformReport, MacUpdateReport } from '../../records';
import type { PausedOperation } from '../../progress/pausedOperation';
import type { BusyKind } from '../homeTypes';
import type { HomeCtx } from '../useHomeContext';
import type { ManualSheetState } from '../windows/winHomeState';
import { deriveMacHome, type MacHomeView } from './macHomeModel';

/** Shown as a result bar: a title from the language tables and the native side's detail. */
export interface MacNotice extends TableText {
  detail?: string | null;
}

export interface MacHomeState {
  settings: AppSettings;
  status: MacInstallStatus | null;
  statusRead: boolean;
  statusFailed: boolean;
  /** Why the last status read failed; shown when the host cannot serve Codex at all. */
  statusFailure: UiFailure | null;
  plan: MacUpdateReport | null;
  planFailure: UiFailure | null;
  opFailure: UiFailure | null;
  notice: MacNotice | null;
  result: MacPerformReport | null;
  flow: { from: string; to: string } | null;
  paused: PausedOperation | null;
  done: boolean;
  launching: boolean;
  updateSheetOpen: boolean;
  pickerOpen: boolean;
  manual: ManualSheetState;
  resuming: boolean;
  discarding: boolean;
}

export function initialMacHomeState(): MacHomeState {
  return {
    settings: normalizeSettings(DEFAULT_SETTINGS),
    status: null,
    statusRead: false,
    statusFailed: false,
    statusFailure: null,
    plan: null,
    planFailure: null,
    opFailure: null,
    notice: null,
    result: null,
    flow: null,
    paused: null,
    done: false,
    launching: false,
    updateSheetOpen: false,
    pickerOpen: false,
    manual: { open: false, candidate: null, error: null, busy: null },
    resuming: false,
    discarding: false,
  };
}

export type MacHomeCtx = HomeCtx<MacHomeState>;

export function macViewOf(state: MacHomeState, busyKind: BusyKind | null): MacHomeView {
  return deriveMacHome({
    status: state.status,
    statusRead: state.statusRead,
    statusFailed: state.statusFailed,
    plan: state.plan,
    planFailure: state.planFailure,
    busyKind,
    skipped: state.settings.skippedCodexUpdate,
  });
}
