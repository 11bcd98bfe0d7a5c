import { useEffect, useRef, type ReactNode } from 'react';
import { hasDesktopBackend, windowOps } from './bridge';
import { managerApi } from './managerApi';
import { useI18n } from './i18n/I18nProvider';
import { WINDOW_CONFIRM_QUIT_EVENT } from './QuitDialog';
import { useWindowMode } from './windowMode';
import { railSectionOf, useNavigationLocked, type RailSection, type ViewName } from './navigation';
import { Icon, type IconName } from './ui/icons';
import logoUrl from './assets/logo-dark.png';

export function Logo({ size = 25, drag = true }: { size?: number; drag?: boolean }) {
  return (
    <img
      className="tvq-logo"
      src={logoUrl}
      width={size}
      height={size}
      alt=""
      draggable={false}
      {...(drag ? { 'data-app-drag': '' } : {})}
    />
  );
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

function WindowButton({ icon, label, onClick, disabled, className = '' }: {
  icon: IconName;
  label: string;
  onClick: () => void;
  disabled?: boolean;
  className?: string;
}) {
  return (
    <button type="button" className={`win-btn ${className}`.trim()} title={label} aria-label={label} disabled={disabled} onClick={onClick}>
      <Icon name={icon} />
    </button>
  );
}

export function WindowButtons() {
  const { t } = useI18n();
  const { mode, switching, setMode } = useWindowMode();
  const desktop = hasDesktopBackend();
  return (
    <div className="window-buttons">
      {mode === 'compact' ? (
        <WindowButton icon="expand" className="win-btn--expand" label={t('nav.expand')} disabled={switching} onClick={() => setMode('expanded')} />
      ) : (
        <WindowButton
          icon="maximize"
          className="win-btn--maximize"
          label={t('nav.maximize')}
          onClick={() => {
            if (desktop) void windowOps.toggleMaximize().catch(() => undefined);
          }}
        />
      )}
      <WindowButton
        icon="minimize"
        className="win-btn--minimize"
        label={t('nav.minimize')}
        onClick={() => {
          if (desktop) void windowOps.minimize().catch(() => undefined);
        }}
      />
      <WindowButton icon="close" className="win-btn--close" label={t('nav.close')} onClick={() => void closeWindow().catch(() => undefined)} />
    </div>
  );
}

/** The home screens' title area. */
export function TopBar({ children }: { children?: ReactNode }) {
  const { t } = useI18n();
  return (
    <header className="topbar" data-app-drag="">
      <Logo />
      <span className="topbar-name" data-app-drag="">
        {t('app.name')}
      </span>
      <span className="bar-spacer" data-app-drag="" />
      {children}
      <WindowButtons />
    </header>
  );
}

export interface NavBarProps {
  title: string;
  onBack: () => void;
  backDisabled?: boolean;
  extra?: ReactNode;
}

/** The title area of every screen but home: back, title, the screen's buttons, the window buttons. */
export function NavBar({ title, onBack, backDisabled = false, extra }: NavBarProps) {
  const { t } = useI18n();
  const back = useRef<HTMLButtonElement>(null);
  useEffect(() => {
    const active = document.activeElement;
    if (!backDisabled && (active === null || active === document.body)) back.current?.focus({ preventScroll: true });
  }, [backDisabled]);
  return (
    <header className="navbar" data-app-drag="">
      <button ref={back} type="button" className="nav-back" data-page-focus="" disabled={backDisabled} onClick={onBack}>
        <Icon name="back" />
        <span>{t('nav.back')}</span>
      </button>
      <h1 className="navbar-title" data-app-drag="">
        {title}
      </h1>
      <span className="bar-spacer" data-app-drag="" />
      {extra}
      <WindowButtons />
    </header>
  );
}

const RAIL_ITEMS: readonly { section: RailSection; icon: IconName; label: string }[] = [
  { section: 'home', icon: 'house', label: 'rail.home' },
  { section: 'themes', icon: 'palette', label: 'themes.title' },
  { section: 'config', icon: 'sliders', label: 'nav.config' },
  { section: 'settings', icon: 'gear', label: 'nav.settings' },
];

/** The expanded window's side rail. */
export function Rail({ view, onNavigate }: { view: ViewName; onNavigate: (view: ViewName) => void }) {
  const { t } = useI18n();
  const { setMode } = useWindowMode();
  const locked = useNavigationLocked();
  const current = railSectionOf(view);
  return (
    <aside className="rail" data-app-drag="">
      <div className="rail-brand" data-app-drag="">
        <Logo />
        <span className="rail-brand-name" data-app-drag="">
          {t('app.name')}
        </span>
      </div>
      <nav className="rail-nav" aria-label={t('rail.nav')}>
        {RAIL_ITEMS.map((item) => {
          const active = item.section === current;
          return (
            <button
              key={item.section}
              type="button"
              className={`rail-item${active ? ' active' : ''}`}
              aria-current={active ? 'page' : undefined}
              disabled={locked}
              data-rail={item.section}
              onClick={() => {
                if (item.section !== view) onNavigate(item.section);
              }}
            >
              <Icon name={item.icon} />
              <span>{t(item.label)}</span>
            </button>
          );
        })}
      </nav>
      <span className="rail-spacer" data-app-drag="" />
      <button type="button" className="rail-item rail-collapse" onClick={() => setMode('compact')}>
        <Icon name="collapse" />
        <span>{t('nav.collapse')}</span>
      </button>
    </aside>
  );
}
