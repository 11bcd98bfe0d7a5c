// The home view on Windows: install state, update check, adoption, launch, and
// the installs and updates it runs, shown by the progress panel while they run.
import { useI18n } from '../../i18n/I18nProvider';
import { managerApi } from '../../managerApi';
import { TrackedProgressPanel } from '../../progress/TrackedProgressPanel';
import { useFocusRecheck } from '../useFocusRecheck';
import { installIdentity } from './winHomeModel';
import { pickerOffered, PickerEntry } from '../HomeLinks';
import { useHomeContext } from '../useHomeContext';
import { CLOSED_MANUAL_SHEET, initialWinHomeState, viewOf } from './winHomeState';
import { checkPlan } from './winHomeReads';
import { useWinHomeMount } from './useWinHomeLifecycle';
import { usePeriodicCheck } from '../homeLifecycle';
import { useWinReattach } from './useWinReattach';
import { useWinMarkerChecks } from './useWinMarkerChecks';
import { discardPaused, resumePaused, type HistoricalResume } from './winResume';
import { installHistorical } from './winHistoricalInstall';
import { WinStatePage } from './WinStatePage';
import { LazyVersionPicker } from '../../picker/LazyVersionPicker';

export const WIN_PROGRESS_EVENT = 'win://download-progress';

export interface WindowsHomeProps {
  onOpenSettings: () => void;
  /** The answer of get_host_architecture, for the release picker. */
  hostArchitecture?: string | null;
}

export { pickerOffered } from '../HomeLinks';

export function WindowsHome({ onOpenSettings, hostArchitecture = null }: WindowsHomeProps) {
  const { lang } = useI18n();
  const { ctx, store, busy, busyKind, tracker, state } = useHomeContext(initialWinHomeState, {
    event: WIN_PROGRESS_EVENT,
    pause: (id) => managerApi.winPauseDownload(id),
    cancel: (id) => managerApi.winCancelDownload(id),
  });
  const view = viewOf(state, busyKind);

  useWinHomeMount(ctx);
  usePeriodicCheck(busy, () => void checkPlan(ctx), state.settings.periodicCheck, state.settings.periodicCheckIntervalSeconds);
  useFocusRecheck({
    fetchStatus: () => managerApi.winStatus(),
    onStatus: (status) => store.set({ status, statusRead: true, statusFailed: false }),
    hasChecked: () => store.get().plan !== null,
    checkedIdentity: () => installIdentity(store.get().plan?.installed),
    identityOf: installIdentity,
    installedOf: (status) => status.installed,
    isBusy: () => busy.kind() !== null,
    onIdentityChanged: () => {
      store.set({ manual: CLOSED_MANUAL_SHEET, updateSheetOpen: false, installDirOpen: false, pendingHistorical: null });
      void checkPlan(ctx);
    },
  });
  useWinReattach(ctx);
  useWinMarkerChecks(ctx, state.marker?.token, state.ownToken, state.marker !== null && state.marker.token === null, view.managed);

  const resumeHistorical: HistoricalResume = (pausedOperation, { currentPath, currentVersion, currentSource }) => {
    const historical = pausedOperation.historical!;
    return installHistorical(ctx, historical.selection, historical.blockUpdates, {
      installRoot: historical.installRoot,
      expectation: { currentPath, currentVersion, currentSource },
      paused: pausedOperation,
    });
  };
  const { paused } = state;
  const operationKind = paused ? `paused-${paused.kind}` : view.runningOperation ? `progress-${busyKind}` : null;
  const sceneKey = `${lang}/${operationKind ?? view.state}${view.checking ? '-checking' : ''}`;

  if (operationKind) {
    return (
      <TrackedProgressPanel
        sceneKey={sceneKey}
        tracker={tracker}
        paused={paused}
        busyKind={busyKind}
        discarding={state.discarding}
        failure={state.opFailure}
        onResume={() => void resumePaused(ctx, resumeHistorical)}
        onDiscard={() => void discardPaused(ctx)}
      />
    );
  }
  const picker = {
    entry: pickerOffered(view, state.statusFailed) && (
      <PickerEntry disabled={busyKind !== null} onOpen={() => store.set({ pickerOpen: true })} />
    ),
    sheet: (
      <LazyVersionPicker
        open={state.pickerOpen}
        platform="windows"
        currentVersion={view.installed?.version ?? ''}
        architecture={hostArchitecture}
        onDismiss={() => store.set({ pickerOpen: false })}
        onInstall={(selection, blockUpdates) => installHistorical(ctx, selection, blockUpdates)}
      />
    ),
  };
  return (
    <WinStatePage
      ctx={ctx}
      state={state}
      view={view}
      busyKind={busyKind}
      sceneKey={sceneKey}
      onOpenSettings={onOpenSettings}
      picker={picker}
      startHistorical={(pending, installRoot) =>
        installHistorical(ctx, pending.selection, pending.blockUpdates, { installRoot, expectation: pending.expectation })
      }
    />
  );
}
