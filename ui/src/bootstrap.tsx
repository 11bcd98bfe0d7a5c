import { StrictMode } from 'react';
import { createRoot } from 'react-dom/client';
import { RootBoundary } from './RootBoundary';
import './styles.css';

export async function bootstrap(): Promise<void> {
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
  createRoot(mount).render(
    <StrictMode>
      <RootBoundary>
        <App />
      </RootBoundary>
    </StrictMode>,
  );
}
