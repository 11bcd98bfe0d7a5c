// The Skins screen's banners (status, failures and the actions on the running
// skin) and its storage section (the store folder and the development folder).
import type { ReactNode } from 'react';
import { useI18n } from '../i18n/I18nProvider';
import { managerApi } from '../managerApi';
import { Banner } from '../ui/Banner';
import { Icon } from '../ui/icons';
import type { SkinState, ThemeStatus } from './themesModel';

export interface StatusBannersProps {
  status: ThemeStatus | null;
  state: SkinState;
  error: string | null;
  busy: string | null;
  nameOf: (id: string) => string;
  dismissedDaemonError: string | null;
  onCloseError: () => void;
  onDismissDaemonError: (text: string) => void;
  /** Runs an action under the screen's busy key. */
  run: (key: string, action: () => Promise<unknown>) => void;
}

/** The banners in their fixed order; none when nothing is to be said. */
export function StatusBanners({ status, state, error, busy, nameOf, dismissedDaemonError, onCloseError, onDismissDaemonError, run }: StatusBannersProps) {
  const { t } = useI18n();
  const banners: ReactNode[] = [];
  if (status && !status.supported) {
    banners.push(
      <Banner key="unsupported" tone="info">
        {t('themes.status.unsupported')}
      </Banner>,
    );
  }
  if (error) {
    banners.push(
      <Banner key="error" tone="err" onClose={onCloseError}>
        {error}
      </Banner>,
    );
  }
  const daemonError = status?.daemon?.lastError ?? null;
  if (daemonError && !error && daemonError !== dismissedDaemonError) {
    banners.push(
      <Banner key="daemon" tone="warn" onClose={() => onDismissDaemonError(daemonError)}>
        {t('themes.status.daemonError', { error: daemonError })}
      </Banner>,
    );
  }
  if (state.triedOn) {
    const tried = state.triedOn;
    banners.push(
      <Banner
        key="trying"
        tone="info"
        icon={<Icon name="sliders" />}
        action={
          <span className="banner-actions">
            <button type="button" className="btn sm primary" disabled={busy !== null} onClick={() => run('keep', () => managerApi.codexThemeKeep(tried))}>
              {t('themes.keep')}
            </button>
            <button type="button" className="btn sm ghost" disabled={busy !== null} onClick={() => run('cancel', () => managerApi.codexThemeCancel())}>
              {t('themes.revert')}
            </button>
          </span>
        }
      >
        {t('themes.status.tryingOn', { name: nameOf(tried) })}
      </Banner>,
    );
  }
  if (status?.recoveryRequired) {
    banners.push(
      <Banner key="recovery" tone="err">
        {t('themes.status.recovery')}
      </Banner>,
    );
  }
  const restoreFull = status?.nativeBackupPresent && (
    <button type="button" className="btn sm ghost" disabled={busy !== null} onClick={() => run('offfull', () => managerApi.codexThemeOff(true))}>
      {t('themes.restoreFull')}
    </button>
  );
  if (state.active && state.injected) {
    banners.push(
      <Banner
        key="active"
        tone="ok"
        action={
          <span className="banner-actions">
            <button type="button" className="btn sm ghost" disabled={busy !== null} onClick={() => run('offlive', () => managerApi.codexThemeOff(false))}>
              {t('themes.turnOff')}
            </button>
            {restoreFull}
          </span>
        }
      >
        {t('themes.status.active', { name: nameOf(state.active) })}
      </Banner>,
    );
  }
  if (state.active && state.paused) {
    const active = state.active;
    const key = `apply:${active}`;
    banners.push(
      <Banner
        key="paused"
        tone="info"
        action={
          <span className="banner-actions">
            <button
              type="button"
              className="btn sm primary"
              disabled={busy !== null || !status?.supported}
              onClick={() => run(key, () => managerApi.codexThemeApply(active))}
            >
              {busy === key ? t('themes.busy.tryOn') : t('themes.enable')}
            </button>
            {restoreFull}
          </span>
        }
      >
        {t('themes.status.paused', { name: nameOf(active) })}
      </Banner>,
    );
  }

  return <div className="themes-banners">{banners}</div>;
}

export interface StorageSectionProps {
  status: ThemeStatus | null;
  busy: string | null;
  migrationNote: string | null;
  devDir: string;
  /** The development folder as saved (empty when none). */
  heldDevDir: string;
  onDevDir: (text: string) => void;
  onSaveDevDir: () => void;
  onPickStore: () => void;
}

export function StorageSection({ status, busy, migrationNote, devDir, heldDevDir, onDevDir, onSaveDevDir, onPickStore }: StorageSectionProps) {
  const { t } = useI18n();
  return (
    <section className="settings-group themes-storage">
      <h2 className="settings-group-title">{t('themes.storage.header')}</h2>
      <div className="settings-card">
        <div className="settings-row">
          <div className="settings-row-text">
            <span className="settings-row-title">{t('themes.storage.title')}</span>
            <span className="settings-row-desc mono" title={status?.storeDir ?? undefined} data-store-dir="">
              {status ? (status.storeDir ?? '') : '…'}
            </span>
            {migrationNote && (
              <span className="settings-row-desc" role="status">
                {migrationNote}
              </span>
            )}
          </div>
          <button type="button" className="btn sm ghost" data-action="change-store" disabled={busy !== null} onClick={onPickStore}>
            {t('themes.storage.change')}
          </button>
          <button type="button" className="btn sm ghost" data-action="open-store" onClick={() => void managerApi.codexThemeOpenStore().catch(() => {})}>
            {t('themes.storage.open')}
          </button>
        </div>
      </div>
      <h2 className="settings-group-title">{t('themes.devdir.title')}</h2>
      <div className="settings-card">
        <div className="settings-row settings-row--stacked">
          <div className="settings-row-text">
            <span className="settings-row-title">{t('themes.devdir.title')}</span>
            <span className="settings-row-desc">{t('themes.devdir.sub')}</span>
          </div>
          <div className="themes-devdir">
            <input
              className="text-field mono"
              aria-label={t('themes.devdir.title')}
              placeholder={t('themes.devdir.placeholder')}
              value={devDir}
              onChange={(event) => onDevDir(event.target.value)}
              onKeyDown={(event) => {
                if (event.key === 'Enter' && !event.nativeEvent.isComposing) {
                  event.preventDefault();
                  onSaveDevDir();
                }
              }}
            />
            <button
              type="button"
              className="btn sm"
              data-action="save-devdir"
              disabled={busy !== null || devDir.trim() === heldDevDir}
              onClick={onSaveDevDir}
            >
              {t('themes.devdir.save')}
            </button>
          </div>
        </div>
      </div>
    </section>
  );
}
