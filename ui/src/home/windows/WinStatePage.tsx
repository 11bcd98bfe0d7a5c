// The Windows home's page when no install or update runs: results, banners,
// hero, facts, actions and the sheets.
import { useRef, type ReactNode } from 'react';
import { useI18n } from '../../i18n/I18nProvider';
import { directionOf } from '../../i18n/languages';
import type { Translate } from '../../i18n/languages';
import { formatDisplayDate, formatMegabytes, samePath } from '../../format';
import { renderText } from '../../failures';
import { TopBar } from '../../Frame';
import { Banner, FailureBanner } from '../../ui/Banner';
import { Icon } from '../../ui/icons';
import { HeroEntrance } from '../HeroEntrance';
import { HomeHero } from '../HomeHero';
import { HomeFooter } from '../HomeFooter';
import { SkipLine } from '../SkipLine';
import { ManualExistingLink } from '../HomeLinks';
import { MetaList, type MetaRow } from '../MetaList';
import { ManualExistingSheet } from '../ManualExistingSheet';
import type { BusyKind } from '../homeTypes';
import type { WinHomeView } from './winHomeModel';
import type { PendingHistorical, WinHomeCtx, WinHomeState } from './winHomeState';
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
import { adoptionMarker, checkMarker } from './winRecovery';
import { browseInstallDir, installCodex, runInstall, updateNow } from './winInstallRun';
import { WinHomeActions } from './WinHomeActions';
import { InstallLocationSheet, UpdateSheet } from './WinRunSheets';
import { RunResult } from './RunResult';

function metaRows(view: WinHomeView, state: WinHomeState, t: Translate, lang: string): MetaRow[] {
  const rows: MetaRow[] = [];
  const { latest, installed, updateOffered } = view;
  const releasedAt = formatDisplayDate(state.plan?.release?.releasedAt, lang);
  if (updateOffered && latest) {
    rows.push({ label: t('home.update.title'), value: latest.latestVersion, ltr: true });
    if (releasedAt) rows.push({ label: t('home.releaseDate'), value: releasedAt });
    if (typeof latest.downloadSize === 'number') {
      rows.push({ label: t('home.updateSize'), value: t('home.update.size', { size: formatMegabytes(latest.downloadSize) }), ltr: true });
    }
  }
  const current = installed?.version || latest?.latestVersion || '';
  if (current) rows.push({ label: t('home.currentVersion'), value: current, ltr: true });
  if (latest?.upToDate && releasedAt) rows.push({ label: t('home.releaseDate'), value: releasedAt });
  if (installed) rows.push({ label: t('home.installLocation'), value: installed.path, title: installed.path, ltr: true });
  return rows;
}

export interface WinStatePageProps {
  ctx: WinHomeCtx;
  state: WinHomeState;
  view: WinHomeView;
  busyKind: BusyKind | null;
  sceneKey: string;
  onOpenSettings: () => void;
  /** The release picker's entry and sheet, when offered. */
  picker?: { entry: ReactNode; sheet: ReactNode };
  /** Starts a historical install that waited for the install location. */
  startHistorical?: (pending: PendingHistorical, installRoot: string) => Promise<void>;
}

export function WinStatePage({ ctx, state, view, busyKind, sceneKey, onOpenSettings, picker, startHistorical }: WinStatePageProps) {
  const { t, lang } = useI18n();
  const scope = useRef<HTMLDivElement>(null);
  const { store } = ctx;
  const { state: screenState, checking, installed } = view;
  const busy = busyKind !== null;
  const sheetOpen = state.manual.open || state.updateSheetOpen || state.installDirOpen || state.pickerOpen;
  const showMeta = !!installed && (checking || screenState !== 'loading');
  const marker = state.marker;
  const pending = state.pendingHistorical;

  const startFromLocation = (installRoot: string) => {
    if (pending && startHistorical) return startHistorical(pending, installRoot);
    return runInstall(ctx, { kind: 'install', installRoot });
  };

  return (
    <section className="panel home-panel">
      <TopBar>
        <button type="button" className="win-btn win-btn--settings" title={t('nav.settings')} aria-label={t('nav.settings')} onClick={onOpenSettings}>
          <Icon name="gear" />
        </button>
      </TopBar>
      <div ref={scope} className="screen-body home-body" inert={sheetOpen}>
        {state.result && <RunResult result={state.result} flow={state.flow} onClose={() => store.set({ result: null, flow: null })} />}
        {marker && (
          <Banner tone="warn">
            <p className="banner-text">
              {t(marker.state === 'unknown' && screenState !== 'external' ? 'install.partial.pending' : 'install.partial.note', {
                action: t(screenState === 'external' ? 'home.external.cta' : 'home.recheck'),
              })}
            </p>
          </Banner>
        )}
        {state.notice && <Banner tone="info">{renderText(state.notice, t)}</Banner>}
        {state.opFailure && <FailureBanner failure={state.opFailure} />}
        <div key={sceneKey} className="hero-wrap">
          <HomeHero state={screenState} checking={checking} managed={view.managed} planFailure={state.planFailure} />
        </div>
        {showMeta && <MetaList rows={metaRows(view, state, t, lang)} />}
        {!checking && view.msixRisk && (screenState === 'none' || screenState === 'update') && (
          <Banner
            tone="warn"
            action={
              <button type="button" className="link-btn" disabled={busy} onClick={() => void switchToPortable(ctx)}>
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
          markerHeld={marker !== null}
          installedKnown={!!installed}
          busy={busy}
          launching={busyKind === 'launch'}
          running={state.status?.running === true}
          onLaunch={() => void launchCodex(ctx)}
          onCheck={() => void checkPlan(ctx)}
          onMarkerCheck={() => void checkMarker(ctx)}
          onUpdate={() => updateNow(ctx)}
          onInstall={() => void installCodex(ctx)}
          onStartManaging={() => void startManaging(ctx, adoptionMarker(ctx))}
        />
        {picker?.entry}
        {screenState === 'none' && !checking && <ManualExistingLink disabled={busy || state.manual.busy !== null} onOpen={() => openManualSheet(ctx)} />}
        {screenState === 'update' && !checking && view.skipRecord && (
          <SkipLine version={view.skipRecord.version} disabled={busy} onSkip={() => void skipCurrent(ctx)} />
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
        onPick={() => void pickManualLocation(ctx)}
        onAdopt={() => void adoptManualLocation(ctx, adoptionMarker(ctx))}
      />
      <UpdateSheet
        open={state.updateSheetOpen && view.latest !== null}
        version={view.latest?.latestVersion ?? ''}
        routeLabel={t(view.routeLabel)}
        onDismiss={() => store.set({ updateSheetOpen: false })}
        onConfirm={() => void runInstall(ctx, { kind: 'perform' })}
      />
      <InstallLocationSheet
        open={state.installDirOpen}
        installRoot={state.settings.installRoot}
        isDefault={samePath(state.settings.installRoot, state.defaultRoot)}
        picking={state.pickingFolder}
        onDismiss={() => store.set({ installDirOpen: false, pendingHistorical: null })}
        onUseCurrent={() => void startFromLocation(state.settings.installRoot)}
        onBrowse={() => void browseInstallDir(ctx, startFromLocation)}
      />
      {picker?.sheet}
    </section>
  );
}
