import { useI18n } from '../i18n/I18nProvider';
import { CodexMark, Icon } from '../ui/icons';

export interface LaunchButtonProps {
  look: 'primary' | 'ghost';
  launching: boolean;
  running: boolean;
  disabled: boolean;
  onLaunch: () => void;
}

/** Launches Codex, or restarts it when it runs. */
export function LaunchButton({ look, launching, running, disabled, onLaunch }: LaunchButtonProps) {
  const { t } = useI18n();
  const className = look === 'primary' ? 'btn primary big' : 'btn ghost';
  let content;
  if (launching) {
    content = (
      <>
        <Icon name="loader" className="is-spinning" />
        {t('home.launching')}
      </>
    );
  } else if (running) {
    content = (
      <>
        <Icon name="refresh" />
        {t('home.restart')}
      </>
    );
  } else {
    content = (
      <>
        <CodexMark />
        {t('home.launch')}
      </>
    );
  }
  return (
    <button type="button" className={className} data-action="launch" disabled={disabled} onClick={onLaunch}>
      {content}
    </button>
  );
}
