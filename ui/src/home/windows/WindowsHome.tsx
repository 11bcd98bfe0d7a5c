// The home view on Windows: install state, update check, adoption and launch.
import { useId, useRef, useState } from 'react';
import { useI18n } from '../../i18n/I18nProvider';
import { directionOf } from '../../i18n/languages';
import { formatDisplayDate, formatMegabytes } from '../../format';
import { TopBar } from '../../Frame';
import { Banner, FailureBanner } from '../../ui/Banner';
import { Icon } from '../../ui/icons';
import { useBusySequence } from '../busySequence';
import { createStore, useStoreState } from '../store';
import { useFocusRecheck } from '../useFocusRecheck';
import { HeroEntrance } from '../HeroEntrance';
import { HomeHero } from '../HomeHero';
import { HomeFooter } from '../HomeFooter';
import { MetaList, type MetaRow } from '../MetaList';
import { ManualExistingSheet } from '../ManualExistingSheet';
import type { BusyKind } from '../homeTypes';
import { managerApi } from '../../managerApi';
import { installIdentity, type WinHomeView } from './winHomeModel';
import { initialWinHomeState, viewOf, CLOSED_MANUAL_SHEET, type WinHomeCtx, type WinHomeState } from './winHomeState';
import { checkPlan } from './winHomeReads';
import {
  adoptManualLocation,
  dismissManualSheet,
  launchCodex,
  openManualSheet,
  pickManualLocation,
  skipCurrent,
  startManaging,
  switchToPortable,
} from './winHomeActions';
import { usePeriodicCheck, useWinHomeMount } from './useWinHomeLifecycle';
import { WinHomeActions } from './WinHomeActions';

export interface WindowsHomeProps {
  onOpenSettings: () => void;
  /** Only the macOS home reads it. */
  hostArchitecture?: string | null;
}

function metaRows(view: WinHomeView, state: WinHomeState, t: ReturnType<typeof useI18n>['t'], lang: string): MetaRow[] {
  const rows: MetaRow[] = [];
  const { latest, installed, updateOffered } = view;
  const releasedAt = formatDisplayDate(state.plan?.release?.releasedAt, lang);
  if (updateOffered && latest) {
    rows.push({ label: t('home.update.title'), value: latest.latestVersion, ltr: true });
    if (releasedAt) rows.push({ label: t('home.releaseDate'), value: releasedAt });
    if (latest.downloadSize !== null && latest.downloadSize !== undefined) {
      rows.push({ label: t('home.updateSize'), value: t('home.update.size', { size: formatMegabytes(latest.downloadSize) }) });
    }
  }
  const current = installed?.version || latest?.latestVersion || '';
  if (current) rows.push({ label: t('home.currentVersion'), value: current, ltr: true });
  if (latest?.upToDate && releasedAt) rows.push({ label: t('home.releaseDate'), value: releasedAt });
  if (installed) rows.push({ label: t('home.installLocation'), value: installed.path, title: installed.path, ltr: true });
  return rows;
}

export function WindowsHome({ onOpenSettings }: WindowsHomeProps) {
  const { t, lang } = useI18n();
  const [store] = useState(() => createStore(initialWinHomeState()));
  const [busyKind, busy] = useBusySequence<BusyKind>();
  const [ctx] = useState<WinHomeCtx>(() => ({ store, busy, t }));
  ctx.t = t;
  const state = useStoreState(store);
  const view = viewOf(state, busyKind);
  const scope = useRef<HTMLDivElement>(null);
  const manualLinkId = useId();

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
      store.set({ manual: CLOSED_MANUAL_SHEET });
      void checkPlan(ctx);
    },
  });

  const { state: screenState, checking, installed } = view;
  const busyNow = busyKind !== null;
  const sheetOpen = state.manual.open;
  const sceneKey = `${lang}/${screenState}${checking ? '-checking' : ''}`;
  const showMeta = !!installed && (checking || screenState !== 'loading');

  return (
    <section className="panel home-panel">
      <TopBar>
        <button type="button" className="win-btn win-btn--settings" title={t('nav.settings')} aria-label={t('nav.settings')} onClick={onOpenSettings}>
          <Icon name="gear" />
        </button>
      </TopBar>
      <div ref={scope} className="screen-body home-body" inert={sheetOpen}>
        {state.notice && <Banner tone="info">{t(state.notice.key, state.notice.vars)}</Banner>}
        {state.opFailure && <FailureBanner failure={state.opFailure} />}
        <div key={sceneKey} className="hero-wrap">
          <HomeHero state={screenState} checking={checking} managed={view.managed} planFailure={state.planFailure} />
        </div>
        {showMeta && <MetaList rows={metaRows(view, state, t, lang)} />}
        {!checking && view.msixRisk && (screenState === 'none' || screenState === 'update') && (
          <Banner
            tone="warn"
            action={
              <button type="button" className="link-btn" disabled={busyNow} onClick={() => void switchToPortable(ctx)}>
                {t('win.msixRisk.switch')}
              </button>
            }
          >
            <p className="banner-text">{t('win.msixRisk.body')}</p>
          </Banner>
        )}
        <WinHomeActions
          state={screenState}
          checking={checking}
          markerHeld={false}
          installedKnown={!!installed}
          busy={busyNow}
          launching={busyKind === 'launch'}
          running={state.status?.running === true}
          onLaunch={() => void launchCodex(ctx)}
          onCheck={() => void checkPlan(ctx)}
          onMarkerCheck={() => undefined}
          onUpdate={() => undefined}
          onInstall={() => undefined}
          onStartManaging={() => void startManaging(ctx)}
        />
        {screenState === 'none' && !checking && (
          <button type="button" id={manualLinkId} className="link-btn home-link" disabled={busyNow || state.manual.busy !== null} onClick={() => openManualSheet(ctx)}>
            <Icon name="folder" />
            {t('home.manualExisting')}
          </button>
        )}
        {screenState === 'update' && !checking && view.skipRecord && (
          <p className="home-skip">
            <button type="button" className="link-btn" disabled={busyNow} onClick={() => void skipCurrent(ctx)}>
              {t('home.skipCurrent')}
            </button>
            <span>{t('home.skipCurrent.detail', { version: view.skipRecord.version })}</span>
          </p>
        )}
        {installed && <HomeFooter source={String(state.settings.source)} onOpenSettings={onOpenSettings} />}
      </div>
      <HeroEntrance
        scope={scope}
        sceneKey={sceneKey}
        splitHeadline={!view.runningOperation && !checking && screenState !== 'loading' && directionOf(lang) === 'ltr'}
        success={!checking && screenState === 'uptodate'}
      />
      <ManualExistingSheet
        open={state.manual.open}
        candidate={state.manual.candidate}
        error={state.manual.error}
        busy={state.manual.busy !== null}
        onDismiss={() => dismissManualSheet(ctx)}
        onPick={() => void pickManualLocation(ctx, lang)}
        onAdopt={() => void adoptManualLocation(ctx)}
      />
    </section>
  );
}
