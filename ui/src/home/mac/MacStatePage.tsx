// The macOS home's page when no install or update runs, and the installed
// screen after a fresh install.
import { useRef, type ReactNode } from 'react';
import { useI18n } from '../../i18n/I18nProvider';
import { directionOf, type Translate } from '../../i18n/languages';
import { formatDisplayDate, formatMegabytes } from '../../format';
import { renderText } from '../../failures';
import { TopBar } from '../../Frame';
import { Banner, FailureBanner } from '../../ui/Banner';
import { ResultBar } from '../../ui/ResultBar';
import { StatusRing } from '../../ui/StatusRing';
import { CodexMark, Icon } from '../../ui/icons';
import { HeroEntrance } from '../HeroEntrance';
import { HomeHero } from '../HomeHero';
import { HomeFooter } from '../HomeFooter';
import { SkipLine } from '../SkipLine';
import { ManualExistingLink, PickerEntry, pickerOffered } from '../HomeLinks';
import { LaunchButton } from '../LaunchButton';
import { MetaList, type MetaRow } from '../MetaList';
import { ManualExistingSheet } from '../ManualExistingSheet';
import type { BusyKind } from '../homeTypes';
import { dismissManualSheet, openManualSheet } from '../windows/winHomeActions';
import { UpdateSheet } from '../windows/WinRunSheets';
import { presentMacResult, recordWanted, shownFailure, type MacHomeView } from './macHomeModel';
import { checkMacPlanWhenIdle } from './macHomeReads';
import { adoptMacLocation, launchMacCodex, pickMacLocation, skipMacCurrent, startManagingMac } from './macHomeActions';
import { installMacCodex, macUpdateNow, updateMacCodex } from './macHomeRuns';
import type { MacHomeCtx, MacHomeState, MacNotice } from './macHomeState';

export const NOTICE_DISMISS_MS = 6000;

function metaRows(view: MacHomeView, state: MacHomeState, t: Translate, lang: string): MetaRow[] {
  const rows: MetaRow[] = [];
  const { installed, updateOffered, latest, latestLabel, currentLabel } = view;
  if (updateOffered && latest) {
    if (latestLabel) rows.push({ label: t('home.update.title'), value: latestLabel, ltr: true });
    const latestDate = formatDisplayDate(state.plan?.latestPubDate, lang);
    if (latestDate) rows.push({ label: t('home.releaseDate'), value: latestDate });
    rows.push({ label: t('home.updateSize'), value: t('home.update.size', { size: formatMegabytes(Number(latest.downloadSize) || 0) }), ltr: true });
  }
  if (currentLabel) rows.push({ label: t('home.currentVersion'), value: currentLabel, ltr: true });
  const installedDate = formatDisplayDate(state.plan?.installedPubDate, lang);
  if (installedDate) rows.push({ label: t('home.releaseDate'), value: installedDate });
  if (installed) rows.push({ label: t('home.installLocation'), value: installed.path, title: installed.path, ltr: true });
  return rows;
}

const noticeTitle = (notice: MacNotice, t: Translate) => renderText(notice, t);

export interface MacPageProps {
  ctx: MacHomeCtx;
  state: MacHomeState;
  view: MacHomeView;
  busyKind: BusyKind | null;
  sceneKey: string;
  onOpenSettings: () => void;
  /** The release picker's sheet. */
  picker: ReactNode;
}

function SettingsButton({ onOpenSettings }: { onOpenSettings: () => void }) {
  const { t } = useI18n();
  return (
    <TopBar>
      <button type="button" className="win-btn win-btn--settings" title={t('nav.settings')} aria-label={t('nav.settings')} onClick={onOpenSettings}>
        <Icon name="gear" />
      </button>
    </TopBar>
  );
}

/** The installed screen after a fresh install. */
export function MacDonePage({ ctx, state, view, busyKind, sceneKey, onOpenSettings }: Omit<MacPageProps, 'picker'>) {
  const { t, lang } = useI18n();
  const scope = useRef<HTMLDivElement>(null);
  const { store } = ctx;
  const wanted = recordWanted(state.status);
  const { notice } = state;
  let warn: string | null = null;
  if (notice) warn = [noticeTitle(notice, t), notice.detail ?? ''].filter((part) => part !== '').join(' · ');
  else if (wanted) warn = t('install.partial.note', { action: t('install.partial.record') });
  return (
    <section className="panel home-panel">
      <SettingsButton onOpenSettings={onOpenSettings} />
      <div ref={scope} className="screen-body home-body">
        {state.opFailure && <FailureBanner failure={state.opFailure} />}
        {warn && (
          <Banner tone="warn">
            <p className="banner-text">{warn}</p>
          </Banner>
        )}
        <div key={sceneKey} className="hero-wrap done-hero">
          <div className="hero hero--done">
            <span data-hero="ring">
              <StatusRing icon={<Icon name="check" />} variant="success" />
            </span>
            <h1 className="hero-title" data-hero="headline">
              {t('install.done.title')}
            </h1>
            {view.currentLabel && (
              <p className="hero-sub" data-hero="sub">
                {t('home.uptodate.sub', { version: view.currentLabel })}
              </p>
            )}
          </div>
        </div>
        <div className="home-actions home-actions--stack" data-hero="actions">
          {wanted && (
            <button
              type="button"
              className="btn primary big"
              data-action="retry-record"
              disabled={busyKind === 'adopt'}
              onClick={() => {
                store.set({ done: false });
                void startManagingMac(ctx);
              }}
            >
              {t('install.partial.record')}
            </button>
          )}
          <button type="button" className="btn primary big" data-action="open" disabled={state.launching} onClick={() => void launchMacCodex(ctx)}>
            {state.launching ? <Icon name="loader" className="is-spinning" /> : state.status?.running ? <Icon name="refresh" /> : <CodexMark />}
            {state.launching ? t('home.launching') : t('install.done.open')}
          </button>
          <button type="button" className="btn ghost" data-action="done" onClick={() => store.set({ done: false })}>
            {t('success.done')}
          </button>
        </div>
      </div>
      <HeroEntrance scope={scope} sceneKey={sceneKey} splitHeadline={directionOf(lang) === 'ltr'} success />
    </section>
  );
}

function MacActions({ ctx, state, view, busyKind }: Pick<MacPageProps, 'ctx' | 'state' | 'view' | 'busyKind'>) {
  const { t } = useI18n();
  const busy = busyKind !== null;
  const { state: screenState, checking } = view;
  const launch = (look: 'primary' | 'ghost', disabled = busy) => (
    <LaunchButton look={look} launching={state.launching} running={state.status?.running === true} disabled={disabled || state.launching} onLaunch={() => void launchMacCodex(ctx)} />
  );
  const check = (className: string) => (
    <button type="button" className={`btn ${className}`} data-action="check" disabled={busy} onClick={() => checkMacPlanWhenIdle(ctx)}>
      {className.includes('primary') && <Icon name="refresh" />}
      {t('home.recheck')}
    </button>
  );
  let buttons: ReactNode = null;
  if (checking) {
    buttons = (
      <>
        {launch('primary', true)}
        <button type="button" className="btn ghost" disabled>
          <Icon name="loader" className="is-spinning" />
          {t('home.checking')}
        </button>
      </>
    );
  } else if (screenState === 'update') {
    buttons = (
      <>
        {check('ghost big')}
        <button type="button" className="btn primary big" data-action="update" disabled={busy} onClick={() => macUpdateNow(ctx)}>
          <Icon name="download" />
          {t('home.update.cta')}
        </button>
      </>
    );
  } else if (screenState === 'idle' || screenState === 'uptodate' || (screenState === 'error' && view.installed)) {
    buttons = (
      <>
        {launch('primary')}
        {check('ghost')}
      </>
    );
  } else if (screenState === 'external') {
    buttons = (
      <>
        {view.ambiguous ? (
          <button
            type="button"
            className="btn primary big"
            data-action="manual-choose"
            disabled={busy || state.manual.busy !== null}
            onClick={() => openManualSheet(ctx)}
          >
            <Icon name="folder" />
            {t('home.manualExisting.title')}
          </button>
        ) : (
          <button type="button" className="btn primary big" data-action="adopt" disabled={busy} onClick={() => void startManagingMac(ctx)}>
            <Icon name="shield" />
            {t('home.external.cta')}
          </button>
        )}
        {launch('ghost')}
      </>
    );
  } else if (screenState === 'none') {
    buttons = (
      <button type="button" className="btn primary big" data-action="install" disabled={busy} onClick={() => void installMacCodex(ctx)}>
        <Icon name="download" />
        {t('home.none.cta')}
      </button>
    );
  } else if (screenState === 'error') {
    buttons = check('primary big');
  }
  if (!buttons) return null;
  return (
    <div className={`home-actions${screenState === 'external' && view.ambiguous && !checking ? ' home-actions--stack' : ''}`} data-hero="actions">
      {buttons}
    </div>
  );
}


export function MacStatePage({ ctx, state, view, busyKind, sceneKey, onOpenSettings, picker }: MacPageProps) {
  const { t, lang } = useI18n();
  const scope = useRef<HTMLDivElement>(null);
  const { store } = ctx;
  const { state: screenState, checking, installed } = view;
  const busy = busyKind !== null;
  const sheetOpen = state.manual.open || state.updateSheetOpen || state.pickerOpen;
  const showMeta = !!installed && (checking || screenState !== 'loading');
  const result = state.result ? presentMacResult(state.result, state.flow, t) : null;
  const { notice } = state;
  const manualLink = !checking && (screenState === 'none' || (screenState === 'external' && !view.ambiguous));

  return (
    <section className="panel home-panel">
      <SettingsButton onOpenSettings={onOpenSettings} />
      <div ref={scope} className="screen-body home-body" inert={sheetOpen}>
        {result && (
          <div className="run-result" data-result="perform">
            <ResultBar tone={result.tone} title={result.title} detail={result.detail} autoDismissMs={result.autoDismissMs} onClose={() => store.set({ result: null, flow: null })} />
          </div>
        )}
        {notice && (
          <div className="run-result" data-result="notice">
            <ResultBar
              tone="ok"
              title={noticeTitle(notice, t)}
              detail={notice.detail ?? null}
              autoDismissMs={notice.detail ? undefined : NOTICE_DISMISS_MS}
              onClose={() => store.set({ notice: null })}
            />
          </div>
        )}
        {state.opFailure && <FailureBanner failure={state.opFailure} />}
        <div key={sceneKey} className="hero-wrap">
          <HomeHero
            state={screenState}
            checking={checking}
            managed={view.managed}
            planFailure={shownFailure(state.planFailure, state.statusFailure)}
            ambiguousPaths={view.ambiguous ? state.status?.ambiguousPaths : null}
          />
        </div>
        {showMeta && <MetaList rows={metaRows(view, state, t, lang)} />}
        <MacActions ctx={ctx} state={state} view={view} busyKind={busyKind} />
        {pickerOffered(view, state.statusFailed) && <PickerEntry disabled={busy} onOpen={() => store.set({ pickerOpen: true })} />}
        {manualLink && <ManualExistingLink disabled={busy || state.manual.busy !== null} onOpen={() => openManualSheet(ctx)} />}
        {screenState === 'update' && !checking && view.skipRecord && (
          <SkipLine version={view.skipRecord.version} disabled={busy} onSkip={() => void skipMacCurrent(ctx)} />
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
        onPick={() => void pickMacLocation(ctx)}
        onAdopt={() => void adoptMacLocation(ctx)}
      />
      <UpdateSheet
        open={state.updateSheetOpen && view.latest !== null}
        version={view.latestLabel}
        onDismiss={() => store.set({ updateSheetOpen: false })}
        onConfirm={() => void updateMacCodex(ctx)}
      />
      {picker}
    </section>
  );
}
