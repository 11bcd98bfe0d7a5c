import { useI18n } from '../i18n/I18nProvider';

/** Skip current, offered under an update, with the version it skips. */
export function SkipLine({ version, disabled, onSkip }: { version: string; disabled: boolean; onSkip: () => void }) {
  const { t } = useI18n();
  return (
    <p className="home-skip">
      <button type="button" className="link-btn" disabled={disabled} onClick={onSkip}>
        {t('home.skipCurrent')}
      </button>
      <span>{t('home.skipCurrent.detail', { version })}</span>
    </p>
  );
}
