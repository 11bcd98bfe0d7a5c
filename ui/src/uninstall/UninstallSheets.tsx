// The three confirmations of the Uninstall screen. Each one leads to removing
// the app or erasing data, so the safe choice, Cancel, takes the focus.
import { useId } from 'react';
import { useI18n } from '../i18n/I18nProvider';
import type { MessageKey } from '../i18n/types';
import { Sheet } from '../ui/Sheet';
import { StatusRing } from '../ui/StatusRing';
import { Icon } from '../ui/icons';

export type UninstallDialog = 'none' | 'first' | 'erase' | 'purgeRetry';

interface SheetText {
  title: MessageKey;
  body: MessageKey;
  confirm: MessageKey;
}

function texts(dialog: Exclude<UninstallDialog, 'none'>, keepData: boolean): SheetText {
  switch (dialog) {
    case 'first':
      return {
        title: 'uninstall.confirm1.title',
        body: keepData ? 'uninstall.confirm1.bodyKeep' : 'uninstall.confirm1.bodyPurge',
        confirm: 'uninstall.continue',
      };
    case 'erase':
      return { title: 'uninstall.confirm2.title', body: 'uninstall.confirm2.body', confirm: 'uninstall.purgeConfirm' };
    case 'purgeRetry':
      return { title: 'uninstall.confirm2.title', body: 'uninstall.confirm2.body', confirm: 'uninstall.partial.retryPurge' };
  }
}

export interface UninstallSheetProps {
  kind: Exclude<UninstallDialog, 'none'>;
  open: boolean;
  keepData: boolean;
  path: string;
  onDismiss: () => void;
  onConfirm: () => void;
}

/**
 * One sheet per confirmation: going on from the first to the erase
 * confirmation opens a new sheet, so the focus lands on its Cancel again
 * rather than staying on the button that just read Continue.
 */
export function UninstallSheet({ kind, open, keepData, path, onDismiss, onConfirm }: UninstallSheetProps) {
  const { t } = useI18n();
  const titleId = useId();
  const bodyId = useId();
  const shown = texts(kind, keepData);
  return (
    <Sheet open={open} onDismiss={onDismiss} initialFocus="dismiss" labelledBy={titleId} describedBy={bodyId} centeredInExpanded>
      <div className="home-sheet confirm-sheet" data-sheet={`uninstall-${kind}`}>
        <StatusRing icon={<Icon name="trash" />} variant="danger" />
        <h2 id={titleId}>{t(shown.title)}</h2>
        <p id={bodyId} className="sheet-text">
          {t(shown.body, { path })}
        </p>
        <div className="sheet-actions">
          <button type="button" className="btn ghost" onClick={onDismiss}>
            {t('uninstall.cancel')}
          </button>
          <button type="button" className="btn danger" onClick={onConfirm}>
            {t(shown.confirm)}
          </button>
        </div>
      </div>
    </Sheet>
  );
}
