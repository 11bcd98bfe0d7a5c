import { useId } from 'react';
import { useI18n } from '../i18n/I18nProvider';
import { showFailure, type UiFailure } from '../failures';
import { formatDisplayDate } from '../format';
import { Sheet } from '../ui/Sheet';
import { Icon } from '../ui/icons';

export interface ManualExistingSheetProps {
  open: boolean;
  /** `releasedAt` is the plan's raw release date, formatted in the language shown. */
  candidate: { path: string; version: string; releasedAt: string | number | null } | null;
  error: UiFailure | null;
  busy: boolean;
  onDismiss: () => void;
  onPick: () => void;
  onAdopt: () => void;
}

/** Choosing an installed Codex by hand; nothing changes until Manage and check. */
export function ManualExistingSheet({ open, candidate, error, busy, onDismiss, onPick, onAdopt }: ManualExistingSheetProps) {
  const { t, lang } = useI18n();
  const titleId = useId();
  const bodyId = useId();
  const releaseDate = candidate ? formatDisplayDate(candidate.releasedAt, lang) : '';
  const errorText = error ? showFailure(error, t).message : null;
  return (
    <Sheet open={open} onDismiss={onDismiss} dismissable={!busy} labelledBy={titleId} describedBy={bodyId} centeredInExpanded>
      <div className="home-sheet manual-sheet">
        <h2 id={titleId}>{t('home.manualExisting.title')}</h2>
        <p id={bodyId} className="sheet-text">
          {t('home.manualExisting.body')}
        </p>
        <div className="pick-row">
          <span className={`pick-path mono-field${candidate ? '' : ' is-empty'}`} dir="ltr" title={candidate?.path}>
            {candidate ? candidate.path : t('home.manualExisting.empty')}
          </span>
          <button type="button" className="btn sm" data-action="pick" disabled={busy} onClick={onPick}>
            <Icon name="folder" />
            {t('home.manualExisting.pick')}
          </button>
        </div>
        {candidate && (
          <dl className="meta-list sheet-meta">
            <div className="meta-row">
              <dt>{t('home.currentVersion')}</dt>
              <dd dir="ltr">{candidate.version}</dd>
            </div>
            {releaseDate && (
              <div className="meta-row">
                <dt>{t('home.releaseDate')}</dt>
                <dd>{releaseDate}</dd>
              </div>
            )}
            <div className="meta-row">
              <dt>{t('home.installLocation')}</dt>
              <dd dir="ltr" title={candidate.path}>
                {candidate.path}
              </dd>
            </div>
          </dl>
        )}
        {errorText && (
          <p className="sheet-error" role="alert">
            {errorText}
          </p>
        )}
        <div className="sheet-actions">
          <button type="button" className="btn ghost" disabled={busy} onClick={onDismiss}>
            {t('confirm.cancel')}
          </button>
          <button type="button" className="btn primary" data-action="adopt" disabled={busy || !candidate} onClick={onAdopt}>
            {t('home.manualExisting.adopt')}
          </button>
        </div>
        <p className="sheet-hint">{t('home.manualExisting.hint')}</p>
      </div>
    </Sheet>
  );
}
