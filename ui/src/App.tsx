import { Suspense, useCallback, useEffect, useRef, useState, type ReactNode } from 'react';
import { ThemeProvider, withViewTransition } from './theme';
import { I18nProvider } from './i18n/I18nProvider';
import { WindowModeProvider, useWindowMode } from './windowMode';
import { AppCrashBoundary } from './AppCrashBoundary';
import { ManagerUpdatePrompt } from './about/ManagerUpdatePrompt';
import { QuitDialog } from './QuitDialog';
import { Rail } from './Frame';
import { BACK_TARGET, type ViewName } from './navigation';
import { SKIN_DEEP_LINK_EVENT, startDeepLinkIntake } from './deepLinks';
import { focusableIn } from './ui/Sheet';
import { nextFrame } from './motion';
import { HomeScreen } from './screens/HomeScreen';
import type { HomeComponent } from './screens/platformHome';
import { AboutScreen, ConfigScreen, SettingsScreen, ThemesScreen, UninstallScreen } from './screens/lazyScreens';

// The bootstrap loads this platform's home through the application, so that
// what the home shares with it stays in the application's chunk.
export { loadPlatformHome } from './screens/platformHome';

/** After a change of view, focus lands in the new view unless it is there already. */
function focusView(view: ViewName): void {
  const container = document.querySelector<HTMLElement>(`[data-view="${view}"]`);
  if (!container || container.contains(document.activeElement)) return;
  const target =
    container.querySelector<HTMLElement>('[data-page-focus]:not(:disabled)') ??
    focusableIn(container)[0];
  target?.focus({ preventScroll: true });
}

/** Marks a view's screen as shown: its focus is placed once its module has loaded. */
function Shown({ view, children }: { view: ViewName; children: ReactNode }) {
  useEffect(() => {
    nextFrame(() => focusView(view));
  }, [view]);
  return children;
}

/** Holds the view's panel while its screen's module loads (a local file: a frame or two). */
function ScreenLoading() {
  return <section className="panel" aria-busy="true" />;
}

function Views({ Home }: { Home?: HomeComponent }) {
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

  // Other views place their focus once their screen is shown (`Shown`).
  useEffect(() => {
    if (firstRender.current) {
      firstRender.current = false;
      return;
    }
    if (view === 'home') nextFrame(() => focusView(view));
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
        <HomeScreen onOpenSettings={openSettings} Home={Home} />
      </div>
      {screen && (
        <div key={view} data-view={view} className="view">
          <Suspense fallback={<ScreenLoading />}>
            <Shown view={view}>{screen}</Shown>
          </Suspense>
        </div>
      )}
    </>
  );
}

/** `Home`: this platform's home, when the caller has loaded it already. */
export function App({ Home }: { Home?: HomeComponent } = {}) {
  return (
    <ThemeProvider>
      <I18nProvider>
        <WindowModeProvider>
          <div className="app-root">
            <AppCrashBoundary>
              <ManagerUpdatePrompt>
                <Views Home={Home} />
              </ManagerUpdatePrompt>
            </AppCrashBoundary>
            <QuitDialog />
          </div>
        </WindowModeProvider>
      </I18nProvider>
    </ThemeProvider>
  );
}
