// Everything the Windows home holds, and the context its steps run in.
import { DEFAULT_SETTINGS, normalizeSettings, type AppSettings, type TableText, type UiFailure } from '../../managerApi';
import type { HistoricalSelection, HistoricalWinExpectation, WinInstallStatus, WinPerformReport, WinUpdateReport } from '../../records';
import type { PausedOperation } from '../../progress/pausedOperation';
import { readStoredMarker, type RecoveryMarker } from './recoveryMarker';
import type { HomeCtx } from '../useHomeContext';
import { deriveWinHome, type BusyKind, type WinHomeView } from './winHomeModel';

/** An info banner's text, rendered in the language shown. */
export type Notice = TableText;

export interface ManualCandidate {
  path: string;
  version: string;
  /** The held plan's release date as it came, when that plan is up to date. */
  releasedAt: string | number | null;
}

export interface ManualSheetState {
  open: boolean;
  candidate: ManualCandidate | null;
  error: UiFailure | null;
  busy: 'pick' | 'adopt' | null;
}

export interface Flow {
  from: string;
  to: string;
}

/** A historical install waiting for the install-location sheet's choice. */
export interface PendingHistorical {
  selection: HistoricalSelection;
  blockUpdates: boolean;
  expectation: HistoricalWinExpectation;
}

export interface WinHomeState {
  settings: AppSettings;
  defaultRoot: string;
  status: WinInstallStatus | null;
  statusRead: boolean;
  statusFailed: boolean;
  plan: WinUpdateReport | null;
  planFailure: UiFailure | null;
  opFailure: UiFailure | null;
  notice: Notice | null;
  manual: ManualSheetState;
  launching: boolean;
  paused: PausedOperation | null;
  marker: RecoveryMarker | null;
  ownToken: string | null;
  result: WinPerformReport | null;
  flow: Flow | null;
  updateSheetOpen: boolean;
  installDirOpen: boolean;
  pickingFolder: boolean;
  resuming: boolean;
  discarding: boolean;
  pickerOpen: boolean;
  pendingHistorical: PendingHistorical | null;
}

export const CLOSED_MANUAL_SHEET: ManualSheetState = { open: false, candidate: null, error: null, busy: null };

export function initialWinHomeState(): WinHomeState {
  const settings = normalizeSettings(DEFAULT_SETTINGS);
  return {
    settings,
    defaultRoot: settings.installRoot,
    status: null,
    statusRead: false,
    statusFailed: false,
    plan: null,
    planFailure: null,
    opFailure: null,
    notice: null,
    manual: CLOSED_MANUAL_SHEET,
    launching: false,
    paused: null,
    marker: readStoredMarker(),
    ownToken: null,
    result: null,
    flow: null,
    updateSheetOpen: false,
    installDirOpen: false,
    pickingFolder: false,
    resuming: false,
    discarding: false,
    pickerOpen: false,
    pendingHistorical: null,
  };
}

/** What every step of the Windows home works with. */
export type WinHomeCtx = HomeCtx<WinHomeState>;

export function viewOf(state: WinHomeState, busyKind: BusyKind | null): WinHomeView {
  return deriveWinHome({
    status: state.status,
    statusRead: state.statusRead,
    statusFailed: state.statusFailed,
    plan: state.plan,
    planFailure: state.planFailure,
    busyKind,
    skipped: state.settings.skippedCodexUpdate,
  });
}

export function currentView(ctx: WinHomeCtx): WinHomeView {
  return viewOf(ctx.store.get(), ctx.busy.kind());
}
