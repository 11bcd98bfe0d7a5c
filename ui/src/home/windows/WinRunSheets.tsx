// The two confirmations of the Windows runs: the update and the install location.
import { useId } from 'react';
import { useI18n } from '../../i18n/I18nProvider';
import { Sheet } from '../../ui/Sheet';
import { StatusRing } from '../../ui/StatusRing';
import { Icon } from '../../ui/icons';
import { MiddleEllipsis } from '../../ui/MiddleEllipsis';

export interface UpdateSheetProps {
  open: boolean;
  version: string;
  /** The Windows route the update takes; macOS has none. */
  routeLabel?: string;
  onDismiss: () => void;
  onConfirm: () => void;
}

/** The update confirmation of both homes. */
export function UpdateSheet({ open, version, routeLabel, onDismiss, onConfirm }: UpdateSheetProps) {
  const { t } = useI18n();
  const titleId = useId();
  const bodyId = useId();
  return (
    <Sheet open={open} onDismiss={onDismiss} initialFocus="primary" labelledBy={titleId} describedBy={bodyId} centeredInExpanded>
      <div className="home-sheet confirm-sheet" data-sheet="update">
        <StatusRing icon={<Icon name="arrowUp" />} />
        <h2 id={titleId}>{t('confirm.title', { version })}</h2>
        <p id={bodyId} className="sheet-text">
          {routeLabel === undefined ? (
            t('confirm.body')
          ) : (
            <>
              {t('win.confirm.body')}
              <br />
              {routeLabel}
            </>
          )}
        </p>
        <div className="sheet-actions">
          <button type="button" className="btn ghost" onClick={onDismiss}>
            {t('confirm.cancel')}
          </button>
          <button type="button" className="btn primary" onClick={onConfirm}>
            {t('confirm.ok')}
          </button>
        </div>
      </div>
    </Sheet>
  );
}

export interface InstallLocationSheetProps {
  open: boolean;
  installRoot: string;
  isDefault: boolean;
  picking: boolean;
  onDismiss: () => void;
  onUseCurrent: () => void;
  onBrowse: () => void;
}

export function InstallLocationSheet({ open, installRoot, isDefault, picking, onDismiss, onUseCurrent, onBrowse }: InstallLocationSheetProps) {
  const { t } = useI18n();
  const titleId = useId();
  const bodyId = useId();
  return (
    <Sheet open={open} onDismiss={onDismiss} dismissable={!picking} initialFocus="primary" labelledBy={titleId} describedBy={bodyId} centeredInExpanded>
      <div className="home-sheet confirm-sheet" data-sheet="install-location">
        <StatusRing icon={<Icon name="download" />} />
        <h2 id={titleId}>{t('win.installDir.title')}</h2>
        <p id={bodyId} className="sheet-text">
          {t('win.installDir.body')}
        </p>
        <MiddleEllipsis className="pick-path mono-field install-location-path" text={installRoot} />
        <div className="sheet-actions">
          <button type="button" className="btn ghost" data-action="install-here" disabled={picking} onClick={onUseCurrent}>
            {t(isDefault ? 'win.installDir.useDefault' : 'win.installDir.useCurrent')}
          </button>
          <button type="button" className="btn primary" data-action="browse" disabled={picking} onClick={onBrowse}>
            {t('win.installDir.browse')}
          </button>
        </div>
      </div>
    </Sheet>
  );
}
