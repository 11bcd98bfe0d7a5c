import { StrictMode } from 'react';
import { createRoot, type Root } from 'react-dom/client';
import { RootBoundary } from './RootBoundary';
import './styles.css';

/** Resolves once the root has been asked to render; the root is handed back for tests. */
export async function bootstrap(): Promise<Root> {
  const mount = document.getElementById('root');
  if (!mount) throw new Error('Missing #root mount element');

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

  const { App } = await import('./App');
  const root = createRoot(mount);
  root.render(
    <StrictMode>
      <RootBoundary>
        <App />
      </RootBoundary>
    </StrictMode>,
  );
  return root;
}
