// The subtle links under a home view's actions, and when the picker's shows.
import { useI18n } from '../i18n/I18nProvider';
import { Icon } from '../ui/icons';
import type { HomeState } from './homeTypes';

/** The release picker's entry shows when not checking, the status read did not fail, and there is something to install over or nothing at all. */
export function pickerOffered(view: { checking: boolean; state: HomeState; installed: unknown }, statusFailed: boolean): boolean {
  if (view.checking || statusFailed) return false;
  return view.state === 'none' || view.state === 'error' || (!!view.installed && view.state !== 'external');
}

export function PickerEntry({ disabled, onOpen }: { disabled: boolean; onOpen: () => void }) {
  const { t } = useI18n();
  return (
    <button type="button" className="link-btn home-link" data-action="picker" disabled={disabled} onClick={onOpen}>
      <Icon name="list" />
      {t('versionPicker.entry')}
    </button>
  );
}

export function ManualExistingLink({ disabled, onOpen }: { disabled: boolean; onOpen: () => void }) {
  const { t } = useI18n();
  return (
    <button type="button" className="link-btn home-link" data-action="manual" disabled={disabled} onClick={onOpen}>
      <Icon name="folder" />
      {t('home.manualExisting')}
    </button>
  );
}
