import { useId, useRef } from 'react';
import { useI18n } from '../i18n/I18nProvider';
import { directionOf } from '../i18n/languages';
import { Sheet } from '../ui/Sheet';
import { StatusRing } from '../ui/StatusRing';
import { Icon } from '../ui/icons';
import type { ManagerUpdateHandle } from '../managerApi';
import { RUNNING_VERSION } from './version';

export type ManagerOffer = Extract<ManagerUpdateHandle, { kind: 'available' }>;

/**
 * The confirmation of a manager update, for the prompt (release notes, the
 * two versions, Skip current, focus on Update) and for About (a fixed body,
 * focus on Cancel). Notes come from the feed and are shown as text.
 */
export function ManagerUpdateSheet({ offer, busy, withNotes, onCancel, onSkip, onUpdate }: {
  offer: ManagerOffer | null;
  busy: boolean;
  withNotes: boolean;
  onCancel: () => void;
  onSkip?: () => void;
  onUpdate: () => void;
}) {
  const { t, lang } = useI18n();
  const titleId = useId();
  const bodyId = useId();
  // Kept while the sheet closes, so its text does not vanish mid-animation.
  const shown = useRef<ManagerOffer | null>(null);
  if (offer) shown.current = offer;
  const current = offer ?? shown.current;
  const version = current?.version ?? '';
  const notes = withNotes && current?.body?.trim() ? current.body : null;
  return (
    <Sheet
      open={offer !== null}
      onDismiss={onCancel}
      dismissable={!busy}
      initialFocus={withNotes ? 'primary' : 'dismiss'}
      labelledBy={titleId}
      describedBy={bodyId}
      alwaysCentered={withNotes}
      centeredInExpanded={!withNotes}
    >
      <div className="home-sheet confirm-sheet" data-sheet={withNotes ? 'manager-update' : 'about-update'}>
        <StatusRing icon={<Icon name="arrowUp" />} />
        <h2 id={titleId}>{t('confirm.title', { version })}</h2>
        <p id={bodyId} className={`sheet-text${notes ? ' release-notes' : ''}`}>
          {notes ?? t('about.mgrConfirmBody')}
        </p>
        {withNotes && (
          <p className="sheet-text version-line">
            {t('about.version', { v: RUNNING_VERSION })}
            {/* The arrow is drawn in the line's direction, so it points from the running version to the new one. */}
            {directionOf(lang) === 'rtl' ? ' ← ' : ' → '}
            <span dir="ltr">{version}</span>
          </p>
        )}
        <div className="sheet-actions">
          <button type="button" className="btn ghost" disabled={busy} onClick={onCancel}>
            {t('confirm.cancel')}
          </button>
          {onSkip && (
            <button type="button" className="btn ghost" disabled={busy} onClick={onSkip}>
              {t('home.skipCurrent')}
            </button>
          )}
          <button type="button" className="btn primary" disabled={busy} onClick={onUpdate}>
            {busy ? t('progress.installing') : t('confirm.ok')}
          </button>
        </div>
      </div>
    </Sheet>
  );
}
