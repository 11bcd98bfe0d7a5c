// The home view on Windows: install state, update check, adoption, launch, and
// the installs and updates it runs, shown by the progress panel while they run.
import { useState } from 'react';
import { useI18n } from '../../i18n/I18nProvider';
import { managerApi } from '../../managerApi';
import { OperationProgressPanel } from '../../progress/OperationProgressPanel';
import { useDownloadProgress } from '../../progress/useDownloadProgress';
import { useBusySequence } from '../busySequence';
import { createStore, useStoreState } from '../store';
import { useFocusRecheck } from '../useFocusRecheck';
import type { BusyKind } from '../homeTypes';
import { installIdentity, type WinHomeView } from './winHomeModel';
import { CLOSED_MANUAL_SHEET, initialWinHomeState, viewOf, type WinHomeCtx } from './winHomeState';
import { checkPlan } from './winHomeReads';
import { usePeriodicCheck, useWinHomeMount } from './useWinHomeLifecycle';
import { useWinReattach } from './useWinReattach';
import { useWinMarkerChecks } from './useWinMarkerChecks';
import { discardPaused, resumePaused, type HistoricalResume } from './winResume';
import { installHistorical } from './winHistoricalInstall';
import { WinStatePage } from './WinStatePage';
import { Icon } from '../../ui/icons';
import { VersionPicker } from '../../picker/VersionPicker';

export const WIN_PROGRESS_EVENT = 'win://download-progress';

export interface WindowsHomeProps {
  onOpenSettings: () => void;
  /** The answer of get_host_architecture, for the release picker. */
  hostArchitecture?: string | null;
}

/** The release picker's entry shows as on the macOS home. */
export function pickerOffered(view: WinHomeView, statusFailed: boolean): boolean {
  if (view.checking || statusFailed) return false;
  return view.state === 'none' || view.state === 'error' || (!!view.installed && view.state !== 'external');
}

export function WindowsHome({ onOpenSettings, hostArchitecture = null }: WindowsHomeProps) {
  const { t, lang } = useI18n();
  const [store] = useState(() => createStore(initialWinHomeState()));
  const [busyKind, busy] = useBusySequence<BusyKind>();
  const tracker = useDownloadProgress({
    event: WIN_PROGRESS_EVENT,
    pause: (id) => managerApi.winPauseDownload(id),
    cancel: (id) => managerApi.winCancelDownload(id),
    snapshot: () => managerApi.getOperationSnapshot(),
    onFailure: (failure) => store.set({ opFailure: failure }),
  });
  const [ctx] = useState<WinHomeCtx>(() => ({ store, busy, t, tracker }));
  ctx.t = t;
  ctx.tracker = tracker;
  const state = useStoreState(store);
  const view = viewOf(state, busyKind);

  useWinHomeMount(ctx);
  usePeriodicCheck(ctx, state.settings.periodicCheck, state.settings.periodicCheckIntervalSeconds);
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
      <OperationProgressPanel
        sceneKey={sceneKey}
        paused={paused}
        progress={tracker.progress}
        animatedPercent={tracker.percent}
        animatedBytes={tracker.bytes}
        animatedSpeed={tracker.speed}
        installing={paused ? paused.kind === 'install' : busyKind === 'install'}
        stopState={tracker.stopState}
        busy={tracker.stopBusy || state.discarding}
        failure={state.opFailure}
        onResume={() => void resumePaused(ctx, resumeHistorical)}
        onPause={() => void tracker.requestStop('pause')}
        onCancel={() => (paused ? void discardPaused(ctx) : void tracker.requestStop('cancel'))}
      />
    );
  }
  const picker = {
    entry: pickerOffered(view, state.statusFailed) && (
      <button type="button" className="link-btn home-link" data-action="picker" disabled={busyKind !== null} onClick={() => store.set({ pickerOpen: true })}>
        <Icon name="list" />
        {t('versionPicker.entry')}
      </button>
    ),
    sheet: (
      <VersionPicker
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
