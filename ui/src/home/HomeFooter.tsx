import { useI18n } from '../i18n/I18nProvider';
import type { MessageKey } from '../i18n/types';

/** The update source in use and the way to Settings. */
export function HomeFooter({ source, onOpenSettings }: { source: string; onOpenSettings: () => void }) {
  const { t } = useI18n();
  return (
    <footer className="home-footer">
      <span>{t('home.source', { source: t(`source.${source}` as MessageKey) })}</span>
      <span aria-hidden="true">·</span>
      <button type="button" className="link-btn" onClick={onOpenSettings}>
        {t('nav.settings')}
      </button>
    </footer>
  );
}
