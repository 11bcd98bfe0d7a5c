// The two pages of the release picker: browse the releases, confirm one.
import { useI18n } from '../i18n/I18nProvider';
import type { HistoricalAsset, HistoricalRelease } from '../records';
import { Switch } from '../ui/Switch';
import { Icon } from '../ui/icons';
import { dateText, orderAssets, packageLine, sizeText, type PickerArch, type PickerPlatform, type ReleaseListing } from './versionPickerModel';

export const MIRROR_REPOSITORY = 'zorvdev0/zorv-codex-mirror';
const KICKER = 'GitHub Releases';

export interface Chosen {
  release: HistoricalRelease;
  asset: HistoricalAsset;
  source: 'github' | 'local';
  localPath: string | null;
  localFileName: string | null;
}

export interface BrowsePageProps {
  titleId: string;
  platform: PickerPlatform;
  arch: PickerArch | null;
  showArchChoice: boolean;
  listing: ReleaseListing;
  loading: boolean;
  picking: boolean;
  installing: boolean;
  error: string | null;
  localFormats: string[];
  onArch: (arch: PickerArch) => void;
  onRetry: () => void;
  onChoose: (release: HistoricalRelease) => void;
  onLocal: () => void;
}

export function BrowsePage(props: BrowsePageProps) {
  const { t } = useI18n();
  const { arch, listing, loading, picking, error } = props;
  const device = `${props.platform === 'macos' ? 'macOS' : 'Windows'} · ${arch ?? t('versionPicker.chooseArchitecture')}`;
  return (
    <>
      <header className="picker-head">
        <span className="picker-kicker">{KICKER}</span>
        <h2 id={props.titleId}>{t('versionPicker.title')}</h2>
        <p className="sheet-text">{t('versionPicker.body')}</p>
      </header>
      <div className="picker-row">
        <Icon name="shield" />
        <span className="picker-row-text" dir="ltr">
          {device}
        </span>
        {props.showArchChoice && (
          <div className="picker-arch" role="group" aria-label={t('versionPicker.chooseArchitecture')}>
            {(['arm64', 'x64'] as const).map((choice) => (
              <button key={choice} type="button" className="btn sm" data-arch={choice} aria-pressed={arch === choice} onClick={() => props.onArch(choice)}>
                {choice}
              </button>
            ))}
          </div>
        )}
      </div>
      <div className="picker-row">
        <Icon name="download" />
        <span className="picker-row-text">
          <span className="mono-field" dir="ltr">
            {MIRROR_REPOSITORY}
          </span>
          <span className="picker-row-hint">{t(arch ? 'versionPicker.sourceHint' : 'versionPicker.chooseArchitecture')}</span>
        </span>
      </div>
      {error && (
        <div className="picker-error" role="alert">
          <span>{error}</span>
          {arch && (
            <button type="button" className="btn sm" data-picker="retry" onClick={props.onRetry}>
              {t('home.recheck')}
            </button>
          )}
        </div>
      )}
      <div className="picker-list" aria-busy={loading || picking}>
        {loading ? (
          <p className="picker-loading">
            <Icon name="loader" className="is-spinning" />
            {t('progress.preparing')}
          </p>
        ) : arch && listing.releases.length === 0 ? (
          !error && <p className="sheet-text">{t('versionPicker.body')}</p>
        ) : (
          listing.releases.map((release) => {
            const current = listing.current(release);
            const first = orderAssets(release.assets)[0];
            return (
              <button
                key={release.tag}
                type="button"
                className={`picker-option${current ? ' is-current' : ''}`}
                data-release={release.tag}
                disabled={current || arch === null}
                onClick={() => props.onChoose(release)}
              >
                <span className="picker-option-main">
                  <span className="picker-version" dir="ltr">
                    {release.version}
                  </span>
                  {release.tag === listing.recommendedTag && <span className="tag tag--accent">{t('versionPicker.recommended')}</span>}
                  {current && <span className="tag">{t('versionPicker.current')}</span>}
                </span>
                <span className="picker-option-meta">
                  {KICKER} · <span dir="ltr">{dateText(release.publishedAt)}</span> · <span dir="ltr">{sizeText(first?.size ?? 0)}</span>
                </span>
                {!current && (
                  <span className="picker-option-check">
                    <Icon name="check" />
                    {t('versionPicker.compatible')}
                    <Icon name="chevron" />
                  </span>
                )}
              </button>
            );
          })
        )}
      </div>
      <button type="button" className="picker-option picker-local" data-picker="local" disabled={arch === null || picking || props.installing} onClick={props.onLocal}>
        <span className="picker-option-main">
          <Icon name={picking ? 'loader' : 'folder'} className={picking ? 'is-spinning' : undefined} />
          <span>{t('versionPicker.offline')}</span>
        </span>
        <span className="picker-option-meta">
          {t('versionPicker.offlineBody')} ({props.localFormats.join(', ')})
        </span>
      </button>
    </>
  );
}

export interface ConfirmPageProps {
  titleId: string;
  chosen: Chosen;
  currentVersion: string;
  blockUpdates: boolean;
  error: string | null;
  installing: boolean;
  onBack: () => void;
  onAsset: (asset: HistoricalAsset) => void;
  onBlockUpdates: (block: boolean) => void;
  onCancel: () => void;
  onInstall: () => void;
}

export function ConfirmPage(props: ConfirmPageProps) {
  const { t } = useI18n();
  const { chosen, currentVersion, installing } = props;
  const target = chosen.release.version;
  const local = chosen.source === 'local';
  const assets = orderAssets(chosen.release.assets);
  const line = packageLine(chosen.asset);
  const switchTitleId = `${props.titleId}-block`;
  let body: string;
  if (currentVersion !== '') body = t('versionPicker.confirmBody', { current: currentVersion, target });
  else if (local) body = t('versionPicker.confirmLocalFreshBody', { target });
  else body = t('versionPicker.confirmFreshBody', { target });
  const shownName = local ? (chosen.localFileName ?? chosen.asset.name) : chosen.asset.name;

  return (
    <>
      <button type="button" className="nav-back picker-back" data-picker="back" disabled={installing} onClick={props.onBack}>
        <Icon name="back" />
        <span>{t('nav.back')}</span>
      </button>
      <header className="picker-head">
        <span className="picker-kicker">{KICKER}</span>
        <h2 id={props.titleId}>{t('versionPicker.confirmTitle', { version: target })}</h2>
        <p className="sheet-text">{body}</p>
      </header>
      <div className="picker-transition" dir="ltr">
        {currentVersion !== '' && (
          <>
            <span className="picker-step">
              <span className="picker-step-label">{t('versionPicker.current')}</span>
              <span className="picker-version">{currentVersion}</span>
            </span>
            <Icon name="chevron" />
          </>
        )}
        <span className="picker-step is-target">
          <span className="picker-step-label">{t('versionPicker.target')}</span>
          <span className="picker-version">{target}</span>
        </span>
      </div>
      {!local && assets.length > 1 && (
        <div className="picker-assets" role="group" aria-label={line}>
          {assets.map((asset) => (
            <button
              key={asset.name}
              type="button"
              className="btn sm"
              data-asset={asset.name}
              aria-pressed={asset.name === chosen.asset.name}
              disabled={installing}
              onClick={() => props.onAsset(asset)}
            >
              {String(asset.format).toUpperCase()} <span className="muted">{sizeText(asset.size)}</span>
            </button>
          ))}
        </div>
      )}
      <div className="picker-row">
        <Icon name={local ? 'folder' : 'download'} />
        <span className="picker-row-text">
          <span>{t(local ? 'versionPicker.localPackage' : 'versionPicker.githubAsset')}</span>
          <span className="picker-row-hint mono-field" dir="ltr" title={shownName}>
            {shownName}
          </span>
        </span>
      </div>
      <ul className="picker-checks">
        <li>
          <Icon name="shield" />
          <span>{t('home.official')}</span>
          <Icon name="check" />
        </li>
        <li>
          <Icon name="sliders" />
          <span dir="ltr">{line}</span>
          <Icon name="check" />
        </li>
        <li>
          <Icon name="check" />
          <span>{t('versionPicker.compatible')}</span>
          <Icon name="check" />
        </li>
      </ul>
      <div className="picker-row picker-block">
        <span className="picker-row-text">
          <span id={switchTitleId}>{t('settings.general.disableCodexSelfUpdates')}</span>
          <span className="picker-row-hint">{t('versionPicker.blockUpdatesNote')}</span>
        </span>
        <Switch checked={props.blockUpdates} onChange={props.onBlockUpdates} labelledBy={switchTitleId} disabled={installing} />
      </div>
      {props.error && (
        <p className="sheet-error" role="alert">
          {props.error}
        </p>
      )}
      <div className="sheet-actions">
        <button type="button" className="btn ghost" disabled={installing} onClick={props.onCancel}>
          {t('confirm.cancel')}
        </button>
        <button type="button" className="btn primary" data-picker="install" disabled={installing} onClick={props.onInstall}>
          {installing ? (
            <>
              <Icon name="loader" className="is-spinning" />
              {t('progress.preparing')}
            </>
          ) : (
            <>
              <Icon name="download" />
              {t(local ? 'versionPicker.verifyInstall' : 'versionPicker.downloadInstall')}
            </>
          )}
        </button>
      </div>
    </>
  );
}
