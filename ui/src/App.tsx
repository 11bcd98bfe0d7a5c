import { ThemeProvider } from './theme';
import { I18nProvider, useI18n } from './i18n/I18nProvider';
import { WindowModeProvider } from './windowMode';
import { AppCrashBoundary } from './AppCrashBoundary';
import { QuitDialog } from './QuitDialog';
import { TopBar } from './Frame';
import { StatusRing } from './ui/StatusRing';
import { Icon } from './ui/icons';

function HomeView() {
  const { t } = useI18n();
  return (
    <div data-view="home" className="view">
      <section className="panel pop">
        <TopBar />
        <div className="home-hero">
          <StatusRing icon={<Icon name="loader" />} spin />
          <p className="home-status">{t('home.checking')}</p>
        </div>
      </section>
    </div>
  );
}

function Views() {
  return <HomeView />;
}

export function App() {
  return (
    <ThemeProvider>
      <I18nProvider>
        <WindowModeProvider>
          <div className="app-root">
            <AppCrashBoundary>
              <Views />
            </AppCrashBoundary>
            <QuitDialog />
          </div>
        </WindowModeProvider>
      </I18nProvider>
    </ThemeProvider>
  );
}
