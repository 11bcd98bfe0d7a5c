// The home view of every platform that is not Windows: the Codex app bundle on
// macOS. Elsewhere its status read answers that the host is not supported, and
// the screen says so.
import { useI18n } from '../i18n/I18nProvider';
import { managerApi } from '../managerApi';
import { TrackedProgressPanel } from '../progress/TrackedProgressPanel';
import { LazyVersionPicker } from '../picker/LazyVersionPicker';
import { useHomeMount, usePeriodicCheck } from './homeLifecycle';
import { useFocusRecheck } from './useFocusRecheck';
import { useHomeReattach } from './useHomeReattach';
import { CLOSED_MANUAL_SHEET } from './windows/winHomeState';
import { macInstallIdentity } from './mac/macHomeModel';
import { checkMacPlan, checkMacPlanWhenIdle, readMacStatus } from './mac/macHomeReads';
import { discardMacPaused, installMacHistorical, resumeMacPaused } from './mac/macHomeRuns';
import { initialMacHomeState, macViewOf } from './mac/macHomeState';
import { useHomeContext } from './useHomeContext';
import { MacDonePage, MacStatePage } from './mac/MacStatePage';

export const MAC_PROGRESS_EVENT = 'mac://download-progress';

export interface MacHomeProps {
  onOpenSettings: () => void;
  /** The answer of get_host_architecture, for the release picker. */
  hostArchitecture: string | null;
}

export function MacHome({ onOpenSettings, hostArchitecture }: MacHomeProps) {
  const { lang } = useI18n();
  const { ctx, store, busy, busyKind, tracker, state } = useHomeContext(initialMacHomeState, {
    event: MAC_PROGRESS_EVENT,
    pause: (id) => managerApi.macPauseDownload(id),
    cancel: (id) => managerApi.macCancelDownload(id),
  });
  const view = macViewOf(state, busyKind);

  useHomeMount(store, { readStatus: () => readMacStatus(ctx), checkPlan: () => checkMacPlan(ctx) });
  usePeriodicCheck(busy, () => checkMacPlanWhenIdle(ctx), state.settings.periodicCheck, state.settings.periodicCheckIntervalSeconds);
  useFocusRecheck({
    fetchStatus: () => managerApi.macStatus(),
    onStatus: (status) =>
      store.set({ status, statusRead: true, statusFailed: false, statusFailure: null, ...(status.status === 'external' ? { pickerOpen: false } : {}) }),
    hasChecked: () => store.get().plan !== null,
    checkedIdentity: () => macInstallIdentity(store.get().plan?.installed),
    identityOf: macInstallIdentity,
    installedOf: (status) => status.installed,
    isBusy: () => busy.kind() !== null,
    onIdentityChanged: () => {
      store.set({ updateSheetOpen: false, pickerOpen: false, manual: CLOSED_MANUAL_SHEET });
      void checkMacPlan(ctx);
    },
  });
  useHomeReattach(ctx, { raiseOnChange: true, afterEnd: () => void checkMacPlan(ctx) });

  const { paused } = state;
  let scene: string;
  if (paused) scene = `paused-${paused.kind}`;
  else if (view.runningOperation) scene = `progress-${busyKind}`;
  else if (state.done) scene = 'done';
  else scene = `${view.state}${view.checking ? '-checking' : ''}`;
  const sceneKey = `${lang}/${scene}`;

  if (paused || view.runningOperation) {
    return (
      <TrackedProgressPanel
        sceneKey={sceneKey}
        tracker={tracker}
        paused={paused}
        busyKind={busyKind}
        discarding={state.discarding}
        failure={state.opFailure}
        onResume={() => void resumeMacPaused(ctx)}
        onDiscard={() => void discardMacPaused(ctx)}
      />
    );
  }
  const page = { ctx, state, view, busyKind, sceneKey, onOpenSettings };
  if (state.done) return <MacDonePage {...page} />;
  return (
    <MacStatePage
      {...page}
      picker={
        <LazyVersionPicker
          open={state.pickerOpen}
          platform="macos"
          currentVersion={view.currentLabel}
          architecture={hostArchitecture ?? view.installed?.arch ?? null}
          onDismiss={() => store.set({ pickerOpen: false })}
          onInstall={(selection, blockUpdates) => installMacHistorical(ctx, selection, blockUpdates)}
        />
      }
    />
  );
}
