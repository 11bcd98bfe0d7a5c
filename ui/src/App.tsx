import { useCallback, useEffect, useRef, useState, type ReactNode } from 'react';
import { ThemeProvider, withViewTransition } from './theme';
import { I18nProvider } from './i18n/I18nProvider';
import { WindowModeProvider, useWindowMode } from './windowMode';
import { AppCrashBoundary } from './AppCrashBoundary';
import { ManagerUpdatePrompt } from './about/ManagerUpdatePrompt';
import { AboutScreen } from './about/AboutScreen';
import { QuitDialog } from './QuitDialog';
import { Rail } from './Frame';
import { BACK_TARGET, type ViewName } from './navigation';
import { SKIN_DEEP_LINK_EVENT, startDeepLinkIntake } from './deepLinks';
import { focusableIn } from './ui/Sheet';
import { nextFrame } from './motion';
import { HomeScreen } from './screens/HomeScreen';
import { SettingsScreen } from './screens/SettingsScreen';
import { ThemesScreen } from './skins/ThemesScreen';
import { UninstallScreen } from './uninstall/UninstallScreen';
import { ConfigScreen } from './config/ConfigScreen';

/** After a change of view, focus lands in the new view unless it is there already. */
function focusView(view: ViewName): void {
  const container = document.querySelector<HTMLElement>(`[data-view="${view}"]`);
  if (!container || container.contains(document.activeElement)) return;
  const target =
    container.querySelector<HTMLElement>('[data-page-focus]:not(:disabled)') ??
    focusableIn(container)[0];
  target?.focus({ preventScroll: true });
}

function Views() {
  const { mode } = useWindowMode();
  const [view, setView] = useState<ViewName>('home');
  const [pendingSkinId, setPendingSkinId] = useState<string | null>(null);
  const pendingSkinHandled = useCallback(() => setPendingSkinId(null), []);
  const firstRender = useRef(true);

  const navigate = useCallback((next: ViewName) => {
    if (next === 'home') withViewTransition(() => setView('home'));
    else setView(next);
  }, []);
  const openSettings = useCallback(() => navigate('settings'), [navigate]);
  const back = useCallback(() => {
    const target = BACK_TARGET[view];
    if (target) navigate(target);
  }, [view, navigate]);

  useEffect(() => {
    const onSkinLink = (event: Event) => {
      const id = (event as CustomEvent<unknown>).detail;
      if (typeof id !== 'string') return;
      setPendingSkinId(id);
      setView('themes');
    };
    window.addEventListener(SKIN_DEEP_LINK_EVENT, onSkinLink);
    const stopIntake = startDeepLinkIntake();
    return () => {
      window.removeEventListener(SKIN_DEEP_LINK_EVENT, onSkinLink);
      stopIntake();
    };
  }, []);

  useEffect(() => {
    if (firstRender.current) {
      firstRender.current = false;
      return;
    }
    nextFrame(() => focusView(view));
  }, [view]);

  let screen: ReactNode = null;
  switch (view) {
    case 'settings':
      screen = (
        <SettingsScreen
          onBack={back}
          onOpenAbout={() => navigate('about')}
          onOpenUninstall={() => navigate('uninstall')}
          onOpenConfig={() => navigate('config')}
          onOpenThemes={() => navigate('themes')}
        />
      );
      break;
    case 'themes':
      screen = <ThemesScreen onBack={back} pendingInstallId={pendingSkinId} onPendingInstallHandled={pendingSkinHandled} />;
      break;
    case 'about':
      screen = <AboutScreen onBack={back} />;
      break;
    case 'uninstall':
      screen = <UninstallScreen onBack={back} />;
      break;
    case 'config':
      screen = <ConfigScreen onBack={back} />;
      break;
    case 'home':
      break;
  }

  return (
    <>
      {mode === 'expanded' && <Rail view={view} onNavigate={navigate} />}
      <div data-view="home" className="view" hidden={view !== 'home'}>
        <HomeScreen onOpenSettings={openSettings} />
      </div>
      {screen && (
        <div key={view} data-view={view} className="view">
          {screen}
        </div>
      )}
    </>
  );
}

export function App() {
  return (
    <ThemeProvider>
      <I18nProvider>
        <WindowModeProvider>
          <div className="app-root">
            <AppCrashBoundary>
              <ManagerUpdatePrompt>
                <Views />
              </ManagerUpdatePrompt>
            </AppCrashBoundary>
            <QuitDialog />
          </div>
        </WindowModeProvider>
      </I18nProvider>
    </ThemeProvider>
  );
}
