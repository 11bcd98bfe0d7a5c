// A test-only page: the real application with a handle on the navigation lock,
// or the shared pieces side by side. The browser tests build it themselves;
// it never reaches the program.
import { StrictMode } from 'react';
import { createRoot } from 'react-dom/client';
import '../../src/styles.css';
import { App } from '../../src/App';
import { acquireNavigationLock } from '../../src/navigation';
import { resolveInitialTheme, ThemeProvider } from '../../src/theme';
import { currentPlatform } from '../../src/platform';
import { I18nProvider } from '../../src/i18n/I18nProvider';
import { Banner, FailureBanner } from '../../src/ui/Banner';
import { ResultBar } from '../../src/ui/ResultBar';
import { SegmentedControl } from '../../src/ui/SegmentedControl';
import { Switch } from '../../src/ui/Switch';
import { HomeErrorView } from '../../src/ui/HomeErrorView';
import { CodexMark } from '../../src/ui/icons';
import { SkinGallery } from './skins';

(window as unknown as { __gallery: unknown }).__gallery = { acquireNavigationLock };
document.documentElement.setAttribute('data-platform', currentPlatform());
resolveInitialTheme();

function Pieces() {
  return (
    <div className="app-root">
      <section className="panel">
        <div className="screen-body">
          <Banner tone="err" onClose={() => {}} action={<button className="btn sm">Retry</button>}>
            Couldn't save settings: custom update source must use https
          </Banner>
          <Banner tone="ok">Done and checked</Banner>
          <Banner tone="info">Loading settings…</Banner>
          <FailureBanner failure={{ code: 'network', text: { raw: 'Can’t reach the update server.' }, detail: 'curl: (7) Failed to connect' }} />
          <ResultBar tone="ok" title="Updated" detail="Updated 1.0 → 1.1" onClose={() => {}} />
          <ResultBar tone="err" title="Update didn’t finish" onClose={() => {}} />
          <SegmentedControl
            label="Theme"
            options={[
              { value: 'system', label: 'System' },
              { value: 'light', label: 'Light' },
              { value: 'dark', label: 'Dark' },
            ]}
            value="light"
            onChange={() => {}}
          />
          <div style={{ display: 'flex', gap: 12, alignItems: 'center' }}>
            <Switch checked onChange={() => {}} label="on" />
            <Switch checked={false} onChange={() => {}} label="off" />
            <button className="btn primary">
              <CodexMark /> Launch
            </button>
          </div>
          <HomeErrorView failure={{ code: 'internal_error', text: { raw: 'Check failed badly' }, detail: 'stack' }} />
        </div>
      </section>
    </div>
  );
}

const params = new URLSearchParams(location.search);
// Expanded, as the dialogs are centred only there.
if (params.has('expanded')) document.documentElement.setAttribute('data-window-mode', 'expanded');

createRoot(document.getElementById('root')!).render(
  <StrictMode>
    {params.has('pieces') || params.has('skins') ? (
      <ThemeProvider>
        <I18nProvider>{params.has('skins') ? <SkinGallery /> : <Pieces />}</I18nProvider>
      </ThemeProvider>
    ) : (
      <App />
    )}
  </StrictMode>,
);
