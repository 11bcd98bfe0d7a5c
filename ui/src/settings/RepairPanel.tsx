import { useId, useRef, type ReactNode } from 'react';
import { useI18n } from '../i18n/I18nProvider';
import type { MessageKey } from '../i18n/types';
import { Sheet } from '../ui/Sheet';
import { Tag } from './SettingsRows';
import type { ConfigHealth, StoreName, StoreStatus } from './configHealth';

export type RepairKind = 'restore' | 'reset';
export interface RepairAction {
  kind: RepairKind;
  which: StoreName;
}

const STORE_TITLE: Record<StoreName, MessageKey> = {
  settings: 'settings.health.settings',
  provenance: 'settings.health.provenance',
};
const STATUS_TEXT: Record<StoreStatus, MessageKey> = {
  ok: 'settings.health.ok',
  recovered: 'settings.health.recovered',
  corrupt: 'settings.health.corrupt',
};
const RESET_LABEL: Record<StoreName, MessageKey> = {
  settings: 'settings.health.reset',
  provenance: 'settings.health.clearProvenance',
};

export const repairKey = (action: RepairAction) => `${action.kind}:${action.which}`;

function actionLabel(action: RepairAction): MessageKey {
  return action.kind === 'restore' ? 'settings.health.restore' : RESET_LABEL[action.which];
}

// Where the colon goes, and which one, is the language's own (a full-width one in
// Chinese and Japanese, a space before it in French). The value stays an element of
// its own: it comes from the stores' files and is never read as part of the pattern.
const VALUE_MARK = '\u0000';

function RepairNote({ label, children }: { label: string; children: ReactNode }) {
  const { t } = useI18n();
  const [before, after = ''] = t('settings.health.line', { label, value: VALUE_MARK }).split(VALUE_MARK);
  return (
    <div className="settings-row-desc repair-note">
      {before}
      {children}
      {after}
    </div>
  );
}

export function RepairPanel({ health, busy, onAsk }: { health: ConfigHealth; busy: string | null; onAsk: (action: RepairAction) => void }) {
  const { t } = useI18n();
  const item = (which: StoreName) => {
    const status = which === 'settings' ? health.settingsStatus : health.provenanceStatus;
    const backup = which === 'settings' ? health.settingsBackupAvailable : health.provenanceBackupAvailable;
    const button = (kind: RepairKind, className: string, disabled: boolean) => {
      const action = { kind, which };
      return (
        <button type="button" className={`btn sm ${className}`} disabled={disabled} data-repair={repairKey(action)} onClick={() => onAsk(action)}>
          {busy === repairKey(action) ? t('settings.health.working') : t(actionLabel(action))}
        </button>
      );
    };
    return (
      <div className="repair-item" data-store={which} key={which}>
        <div className="repair-item-head">
          <span className="settings-row-title">{t(STORE_TITLE[which])}</span>
          <Tag tone={status === 'corrupt' ? 'attention' : status === 'recovered' ? 'accent' : 'ok'}>{t(STATUS_TEXT[status])}</Tag>
        </div>
        {!backup && <div className="settings-row-desc">{t('settings.health.noBackup')}</div>}
        <div className="repair-actions">
          {button('restore', '', busy !== null || !backup)}
          {button('reset', 'danger', busy !== null)}
        </div>
      </div>
    );
  };
  return (
    <div className="repair-panel">
      {item('settings')}
      {item('provenance')}
      {health.unknownSource !== null && (
        <RepairNote label={t('settings.health.unknownSource')}>
          <bdi className="mono">{health.unknownSource}</bdi>
        </RepairNote>
      )}
      {health.detail !== null && (
        <RepairNote label={t('settings.health.detail')}>
          <bdi>{health.detail}</bdi>
        </RepairNote>
      )}
    </div>
  );
}

export function RepairConfirmation({ action, onCancel, onConfirm }: { action: RepairAction | null; onCancel: () => void; onConfirm: (action: RepairAction) => void }) {
  const { t } = useI18n();
  const titleId = useId();
  const bodyId = useId();
  // The texts stay while the sheet closes.
  const last = useRef<RepairAction | null>(action);
  if (action) last.current = action;
  const shown = last.current;
  const which = shown ? t(STORE_TITLE[shown.which]) : '';
  let title = '';
  let body = '';
  if (shown?.kind === 'restore') {
    title = t('settings.health.restoreConfirm.title', { which });
    body = t('settings.health.restoreConfirm.body');
  } else if (shown) {
    title = t('settings.health.resetConfirm.title', { which });
    body =
      shown.which === 'settings'
        ? t('settings.health.resetConfirm.body.settings')
        : t('settings.health.resetConfirm.body.provenance', { action: t('home.external.cta') });
  }
  return (
    <Sheet open={action !== null} onDismiss={onCancel} initialFocus="dismiss" labelledBy={titleId} describedBy={bodyId} centeredInExpanded>
      <div className="confirm-dialog">
        <h2 id={titleId}>{title}</h2>
        <p id={bodyId}>{body}</p>
        <div className="sheet-actions">
          <button type="button" className="btn ghost" onClick={onCancel}>
            {t('confirm.cancel')}
          </button>
          {shown && (
            <button
              type="button"
              className={`btn ${shown.kind === 'restore' ? 'primary' : 'danger'}`}
              onClick={() => {
                if (action) onConfirm(action);
              }}
            >
              {t(actionLabel(shown))}
            </button>
          )}
        </div>
      </div>
    </Sheet>
  );
}
