// The Skins screen's dialogs: the delete confirmation, the group dialog and the
// question asked before a web link may install and apply a skin.
import { useEffect, useId, useState } from 'react';
import { useI18n } from '../i18n/I18nProvider';
import type { Translate } from '../i18n/languages';
import type { MessageKey } from '../i18n/types';
import type { SkinGroup } from '../settingsModel';
import { Sheet } from '../ui/Sheet';
import { detailRows, type DetailRow } from './SkinDetailDialog';
import type { SkinItem } from './skinItem';

const LISTED_NAMES = 8;

export interface DeleteSheetProps {
  /** Ids waiting for confirmation; null when closed. */
  ids: string[] | null;
  nameOf: (id: string) => string;
  busy: string | null;
  onConfirm: () => void;
  onCancel: () => void;
  returnFocus: () => HTMLElement | null;
}

export function DeleteSheet({ ids, nameOf, busy, onConfirm, onCancel, returnFocus }: DeleteSheetProps) {
  const { t } = useI18n();
  const titleId = useId();
  const [shown, setShown] = useState<string[]>([]);
  if (ids && ids !== shown) setShown(ids);
  const deleting = busy === 'delete';
  const many = shown.length > 1;
  const listed = shown.slice(0, LISTED_NAMES);
  const rest = shown.length - listed.length;
  return (
    <Sheet open={ids !== null} onDismiss={onCancel} dismissable={!deleting} labelledBy={titleId} initialFocus="dismiss" returnFocus={returnFocus}>
      <div className="confirm-sheet skin-delete-sheet">
        <h2 id={titleId}>{many ? t('themes.delete.confirmMany', { n: String(shown.length) }) : t('themes.delete.confirmOne')}</h2>
        {many ? (
          <>
            <p className="sheet-text">{t('themes.delete.bodyMany', { n: String(shown.length) })}</p>
            <ul className="skin-delete-names">
              {listed.map((id) => (
                <li key={id}>{nameOf(id)}</li>
              ))}
              {rest > 0 && <li className="muted">{`… ${t('themes.delete.more', { n: String(rest) })}`}</li>}
            </ul>
          </>
        ) : (
          <p className="sheet-text">{t('themes.delete.bodyOne', { name: shown[0] ? nameOf(shown[0]) : '' })}</p>
        )}
        <div className="sheet-actions">
          <button type="button" className="btn ghost" disabled={deleting} onClick={onCancel}>
            {t('themes.delete.cancel')}
          </button>
          <button type="button" className="btn danger" disabled={deleting || busy !== null} onClick={onConfirm}>
            {deleting ? t('themes.delete.deleting') : t('themes.delete.ok')}
          </button>
        </div>
      </div>
    </Sheet>
  );
}

export type GroupDialogState = { mode: 'create' } | { mode: 'rename' | 'delete'; group: SkinGroup };

export interface GroupSheetProps {
  dialog: GroupDialogState | null;
  busy: string | null;
  onSubmit: (dialog: GroupDialogState, name: string) => void;
  onClose: () => void;
  returnFocus: () => HTMLElement | null;
}

export function GroupSheet({ dialog, busy, onSubmit, onClose, returnFocus }: GroupSheetProps) {
  const { t } = useI18n();
  const titleId = useId();
  const fieldId = useId();
  const [shown, setShown] = useState<GroupDialogState | null>(dialog);
  const [name, setName] = useState('');
  useEffect(() => {
    if (!dialog) return;
    setShown(dialog);
    setName(dialog.mode === 'rename' ? dialog.group.name : '');
  }, [dialog]);
  const current = dialog ?? shown;
  const naming = current?.mode !== 'delete';
  const blocked = busy !== null || dialog === null || (naming && name.trim() === '');
  const submit = () => {
    if (!blocked && dialog) onSubmit(dialog, name);
  };
  const title = current?.mode === 'rename' ? 'themes.group.renameTitle' : current?.mode === 'delete' ? 'themes.group.deleteTitle' : 'themes.group.createTitle';
  const primary = current?.mode === 'rename' ? 'themes.group.save' : current?.mode === 'delete' ? 'themes.group.delete' : 'themes.group.create';
  return (
    <Sheet open={dialog !== null} onDismiss={onClose} labelledBy={titleId} centeredInExpanded returnFocus={returnFocus}>
      <div className="confirm-sheet skin-group-sheet">
        <h2 id={titleId}>{t(title)}</h2>
        {current && current.mode !== 'delete' && (
          <label className="settings-field" htmlFor={fieldId}>
            <span>{t('themes.group.nameLabel')}</span>
            <input
              id={fieldId}
              className="text-field"
              value={name}
              placeholder={t('themes.group.namePlaceholder')}
              onChange={(event) => setName(event.target.value)}
              onKeyDown={(event) => {
                if (event.key === 'Enter' && !event.nativeEvent.isComposing) {
                  event.preventDefault();
                  submit();
                }
              }}
            />
          </label>
        )}
        {current?.mode === 'delete' && <p className="sheet-text">{t('themes.group.deleteConfirm', { name: current.group.name })}</p>}
        <div className="sheet-actions">
          <button type="button" className="btn ghost" onClick={onClose}>
            {t('themes.detail.close')}
          </button>
          <button type="button" className={`btn ${current?.mode === 'delete' ? 'danger' : 'primary'}`} disabled={blocked} onClick={submit}>
            {t(primary)}
          </button>
        </div>
      </div>
    </Sheet>
  );
}

export interface DeepLinkSheetProps {
  /** The trusted catalogue's entry a web link asked for; null when nothing is asked. */
  entry: SkinItem | null;
  onConfirm: () => void;
  onCancel: () => void;
}

const LINK_RIGHTS: Record<string, MessageKey> = {
  redistributable: 'themes.deepLink.rights.redistributable',
  'source-direct': 'themes.deepLink.rights.sourceDirect',
};

// The status is the catalogue's text: only an own entry of the map counts ("constructor" is none).
const linkRights = (status: string | null | undefined): MessageKey =>
  status && Object.prototype.hasOwnProperty.call(LINK_RIGHTS, status) ? LINK_RIGHTS[status] : 'themes.deepLink.rights.unconfirmed';

/**
 * What the user weighs before agreeing: who made the skin, where it comes from and
 * whether it may be passed on, all in the user's own language (the detail dialog's
 * fixed Chinese rows are a reference sheet, this is a question).
 */
export function deepLinkRows(item: SkinItem, t: Translate): DetailRow[] {
  const author = t('themes.detail.author');
  return [
    ...detailRows(item, t).filter((row) => row.label === author),
    { label: t('themes.deepLink.source'), value: item.source || t('themes.deepLink.sourceDefault') },
    { label: t('themes.deepLink.rights'), value: t(linkRights(item.rightsStatus)) },
  ];
}

/** A web page may open a skin link: nothing is installed or restarted until the user agrees. */
export function DeepLinkSheet({ entry, onConfirm, onCancel }: DeepLinkSheetProps) {
  const { t } = useI18n();
  const titleId = useId();
  const [shown, setShown] = useState<SkinItem | null>(entry);
  if (entry && entry !== shown) setShown(entry);
  const rows = shown ? deepLinkRows(shown, t) : [];
  return (
    <Sheet open={entry !== null} onDismiss={onCancel} labelledBy={titleId} initialFocus="dismiss" centeredInExpanded>
      <div className="confirm-sheet skin-deep-link-sheet">
        <h2 id={titleId}>{t('themes.deepLink.title')}</h2>
        <p className="sheet-text">{t('themes.deepLink.body')}</p>
        {shown && (
          <>
            <h3 className="skin-deep-link-name">{shown.name}</h3>
            <dl className="skin-detail-rows">
              {rows.map((row) => (
                <div className="skin-detail-row" key={row.label}>
                  <dt>{row.label}</dt>
                  <dd dir="auto">{row.value}</dd>
                </div>
              ))}
            </dl>
          </>
        )}
        <p className="sheet-hint">{t('themes.deepLink.restart')}</p>
        <div className="sheet-actions">
          <button type="button" className="btn ghost" onClick={onCancel}>
            {t('themes.deepLink.cancel')}
          </button>
          <button type="button" className="btn primary" disabled={entry === null} onClick={onConfirm}>
            {t('themes.deepLink.confirm')}
          </button>
        </div>
      </div>
    </Sheet>
  );
}
