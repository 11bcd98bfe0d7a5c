import { hasDesktopBackend, windowOps } from './bridge';
import { managerApi } from './managerApi';
import { useI18n } from './i18n/I18nProvider';
import { WINDOW_CONFIRM_QUIT_EVENT } from './QuitDialog';
import { Icon } from './ui/icons';
import logoUrl from './assets/logo-dark.png';

export function Logo({ size = 25 }: { size?: number }) {
  return <img className="tvq-logo" src={logoUrl} width={size} height={size} alt="" draggable={false} data-app-drag="" />;
}

async function closeWindow(): Promise<void> {
  if (hasDesktopBackend()) {
    // The close request goes through the shell's quit gate.
    await windowOps.close();
    return;
  }
  const settings = await managerApi.getSettings();
  if (settings.confirmClose) window.dispatchEvent(new Event(WINDOW_CONFIRM_QUIT_EVENT));
}

export function WindowButtons() {
  const { t } = useI18n();
  return (
    <div className="window-buttons">
      <button
        type="button"
        className="win-btn"
        title={t('nav.minimize')}
        aria-label={t('nav.minimize')}
        onClick={() => {
          if (hasDesktopBackend()) void windowOps.minimize().catch(() => undefined);
        }}
      >
        <Icon name="minimize" />
      </button>
      <button
        type="button"
        className="win-btn win-btn--close"
        title={t('nav.close')}
        aria-label={t('nav.close')}
        onClick={() => void closeWindow().catch(() => undefined)}
      >
        <Icon name="close" />
      </button>
    </div>
  );
}

export function TopBar() {
  const { t } = useI18n();
  return (
    <header className="top-bar" data-app-drag="">
      <Logo />
      <span className="top-bar-name" data-app-drag="">
        {t('app.name')}
      </span>
      <span className="bar-spacer" data-app-drag="" />
      <WindowButtons />
    </header>
  );
}
