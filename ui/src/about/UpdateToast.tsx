import { useI18n } from '../i18n/I18nProvider';
import { Icon } from '../ui/icons';

/** A status note in the window's corner; it stays until closed or replaced. Its text is shown as text, whatever it holds. */
export function UpdateToast({ text, onClose }: { text: string | null; onClose: () => void }) {
  const { t } = useI18n();
  if (text === null) return null;
  return (
    <div className="mgr-toast" role="status" data-toast="manager-update">
      <p className="mgr-toast-text">{text}</p>
      <button type="button" className="mgr-toast-close" aria-label={t('confirm.cancel')} onClick={onClose}>
        <Icon name="close" />
      </button>
    </div>
  );
}
