import { StrictMode } from 'react';
import { flushSync } from 'react-dom';
import { createRoot, type Root } from 'react-dom/client';
import { RootBoundary } from './RootBoundary';
import './styles.css';

/** Resolves once the root has rendered and run its mount effects; the root is handed back for tests. */
export async function bootstrap(): Promise<Root> {
  const mount = document.getElementById('root');
  if (!mount) throw new Error('Missing #root mount element');

  // The application starts loading at once, beside the small modules the page
  // needs first: its modules only define things, and nothing renders before
  // the page attributes are set. A failure is met where it is awaited, below.
  const application = import('./App');
  application.catch(() => undefined);
  const [platform, theme, policy, globalErrors] = await Promise.all([
    import('./platform'),
    import('./theme'),
    import('./contextMenuPolicy'),
    import('./globalErrors'),
  ]);
  const page = document.documentElement;
  page.setAttribute('data-platform', platform.currentPlatform());
  page.setAttribute('data-theme', theme.resolveInitialTheme());
  globalErrors.installGlobalErrorHandlers();
  policy.installContextMenuPolicy();

  // The home of this platform loads before the first render, so that the first
  // paint (and with it the readiness answer) already has it. It is asked for by
  // the application, which then holds everything the home shares with it.
  const { App, loadPlatformHome } = await application;
  performance.mark('tvq:app-module');
  const Home = await loadPlatformHome();
  performance.mark('tvq:home-module');
  const root = createRoot(mount);
  // Rendered at once, and the mount effects (the readiness client's among
  // them) run in the same task: React's scheduler would queue each step as a
  // MessageChannel message, which WebKit carries through another process, so
  // every hop costs a round trip of the page's start.
  flushSync(() =>
    root.render(
      <StrictMode>
        <RootBoundary>
          <App Home={Home} />
        </RootBoundary>
      </StrictMode>,
    ),
  );
  return root;
}
