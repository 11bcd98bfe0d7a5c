import { describe, it, expect, beforeEach, afterEach, vi } from 'vitest';
import { act, StrictMode } from 'react';
import { freshPage, mockMediaQueries } from './support/page';
import { render, click, settle, type Rendered } from './support/render';
import { acquireNavigationLock, isNavigationLocked, onNavigationLockChange } from '../src/navigation';
import { App } from '../src/App';
// The screens load when first opened; loaded here once, a navigation waits only
// for the page's own turn (`go`).
import '../src/screens/SettingsScreen';
import '../src/about/AboutScreen';
import '../src/skins/ThemesScreen';
import '../src/config/ConfigScreen';
import '../src/home/MacHome';

let view: Rendered | null = null;

beforeEach(() => {
  freshPage();
  mockMediaQueries();
});

afterEach(() => {
  view?.unmount();
  view = null;
  vi.restoreAllMocks();
});

describe('navigation lock', () => {
  it('counts holders, releases once per holder, and tells listeners only on 0→1 and 1→0', () => {
    const seen: boolean[] = [];
    const stop = onNavigationLockChange((locked) => seen.push(locked));
    const first = acquireNavigationLock();
    const second = acquireNavigationLock();
    expect(isNavigationLocked()).toBe(true);
    first();
    first();
    expect(isNavigationLocked()).toBe(true);
    second();
    expect(isNavigationLocked()).toBe(false);
    acquireNavigationLock()();
    stop();
    acquireNavigationLock()();
    expect(seen).toEqual([true, false, true, false]);
  });
});

const shown = (name: string) => document.querySelector(`[data-view="${name}"]`);

/** A click that changes the view, and the loading of its screen. */
async function go(target: Element): Promise<void> {
  click(target);
  await settle();
}
const homeHidden = () => (shown('home') as HTMLElement).hidden;

async function mountExpanded() {
  view = render(
    <StrictMode>
      <App />
    </StrictMode>,
  );
  await settle();
  click(document.querySelector('.win-btn--expand')!);
  await settle();
  await settle();
  expect(document.querySelector('.rail')).not.toBeNull();
}

describe('views', () => {
  it('Settings → About → back → back lands on home, which was never mounted again', async () => {
    await mountExpanded();
    const home = shown('home');
    const homePanel = home!.firstElementChild;
    await go(document.querySelector('[data-rail="settings"]')!);
    expect(homeHidden()).toBe(true);
    expect(shown('settings')).not.toBeNull();
    await go([...document.querySelectorAll('[data-view="settings"] button')].find((b) => b.textContent === 'About')!);
    expect(shown('settings')).toBeNull();
    expect(shown('about')?.querySelector('.navbar-title')?.textContent).toBe('About');
    expect(document.querySelector('[data-rail="settings"]')!.getAttribute('aria-current')).toBe('page');
    await go(document.querySelector('.nav-back')!);
    expect(shown('settings')).not.toBeNull();
    await go(document.querySelector('.nav-back')!);
    expect(homeHidden()).toBe(false);
    expect(shown('settings')).toBeNull();
    expect(shown('home')).toBe(home);
    expect(home!.firstElementChild).toBe(homePanel);
  });

  it.each([
    ['themes', 'Skins', 'settings'],
    ['config', 'Codex configuration', 'settings'],
    ['settings', 'Settings', 'home'],
  ])('the rail opens %s titled %s, whose back leads to %s', async (section, title, backTo) => {
    await mountExpanded();
    await go(document.querySelector(`[data-rail="${section}"]`)!);
    expect(shown(section)!.querySelector('.navbar-title')!.textContent).toBe(title);
    await go(document.querySelector('.nav-back')!);
    if (backTo === 'home') expect(homeHidden()).toBe(false);
    else expect(shown(backTo)).not.toBeNull();
  });

  it('the current rail item does nothing; the rail is disabled while the lock is held', async () => {
    await mountExpanded();
    await go(document.querySelector('[data-rail="settings"]')!);
    const settings = shown('settings');
    await go(document.querySelector('[data-rail="settings"]')!);
    expect(shown('settings')).toBe(settings);
    let release: () => void = () => {};
    act(() => {
      release = acquireNavigationLock();
    });
    const items = [...document.querySelectorAll<HTMLButtonElement>('.rail-nav .rail-item')];
    expect(items.map((i) => i.disabled)).toEqual([true, true, true, true]);
    act(() => release());
    expect(items.map((i) => i.disabled)).toEqual([false, false, false, false]);
  });

  it('focus after navigation lands on the back button without scrolling', async () => {
    await mountExpanded();
    const focus = vi.spyOn(HTMLElement.prototype, 'focus');
    await go(document.querySelector('[data-rail="config"]')!);
    await act(async () => {
      await new Promise((r) => requestAnimationFrame(() => r(null)));
    });
    expect(document.activeElement).toBe(shown('config')!.querySelector('.nav-back'));
    expect(focus.mock.calls.every(([options]) => (options as FocusOptions | undefined)?.preventScroll === true)).toBe(true);
  });
});
