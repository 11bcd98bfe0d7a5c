// Mounting the home views in Vitest with fake timers, and finding its parts.
import { act, StrictMode, type ReactNode } from 'react';
import { afterEach, beforeEach, vi } from 'vitest';
import { freshPage, mockMediaQueries } from './page';
import { click, render, type Rendered } from './render';
import { ThemeProvider } from '../../src/theme';
import { I18nProvider } from '../../src/i18n/I18nProvider';
import { WindowsHome } from '../../src/home/windows/WindowsHome';
import { MacHome } from '../../src/home/MacHome';
import { createBusySequence } from '../../src/home/busySequence';
import { createStore } from '../../src/home/store';
import { initialWinHomeState } from '../../src/home/windows/winHomeState';
import { translate } from '../../src/i18n/languages';
import type { BusyKind } from '../../src/home/homeTypes';
import type { ProgressTracker } from '../../src/progress/useDownloadProgress';
// Loaded here once, so that the picker's first opening (a module load in the page) is
// only a few microtasks in a test, where the timers are fake.
import '../../src/picker/VersionPicker';

/** Lets every pending answer and the steps after it run (fake timers do not move). */
export async function flush(rounds = 30): Promise<void> {
  await act(async () => {
    for (let i = 0; i < rounds; i += 1) await Promise.resolve();
  });
}

export async function advance(ms: number): Promise<void> {
  await act(async () => {
    await vi.advanceTimersByTimeAsync(ms);
  });
}

export async function mountWindowsHome(onOpenSettings = () => {}): Promise<Rendered> {
  return mountHome(<WindowsHome onOpenSettings={onOpenSettings} hostArchitecture="x86_64" />);
}

export async function mountMacHome(onOpenSettings = () => {}, hostArchitecture: string | null = 'aarch64'): Promise<Rendered> {
  return mountHome(<MacHome onOpenSettings={onOpenSettings} hostArchitecture={hostArchitecture} />);
}

async function mountHome(home: ReactNode): Promise<Rendered> {
  const view = render(
    <StrictMode>
      <ThemeProvider>
        <I18nProvider>{home}</I18nProvider>
      </ThemeProvider>
    </StrictMode>,
  );
  await flush();
  return view;
}

const visible = (el: Element) => !el.closest('[hidden]');

export const buttonByText = (text: string) =>
  [...document.querySelectorAll('button')].find((b) => visible(b) && b.textContent?.trim() === text) as HTMLButtonElement | undefined;
export const action = (name: string) => document.querySelector<HTMLButtonElement>(`[data-action="${name}"]`);
export const heroTitle = () => document.querySelector('.hero-title, .home-error-title')?.textContent ?? null;
export const bannerTexts = () => [...document.querySelectorAll('.home-body .banner-body')].map((b) => b.textContent);
export const metaRows = () =>
  [...document.querySelectorAll('.home-meta .meta-row')].map((row) => [row.querySelector('dt')!.textContent, row.querySelector('dd')!.textContent]);
export const dialog = () => document.querySelector('[role="dialog"]');

/** A Windows home context without React, for the steps' own rules. */
export function bareContext(): import('../../src/home/windows/winHomeState').WinHomeCtx {
  const store = createStore(initialWinHomeState());
  const busy = createBusySequence<BusyKind>();
  const tracker: ProgressTracker = {
    progress: null,
    percent: 0,
    bytes: 0,
    speed: 0,
    stopState: null,
    stopBusy: false,
    lastProgress: () => null,
    stopRef: () => null,
    activeOperationId: () => null,
    startListening: () => () => undefined,
    applySnapshotProgress: () => undefined,
    requestStop: async () => undefined,
    reset: () => undefined,
  };
  return { store, busy, t: (key, vars) => translate('en', key, vars), tracker };
}

/**
 * The hooks of a home test file: fake timers from a fixed date, a fresh page,
 * reduced motion; and what was mounted is unmounted after each test.
 */
export function windowsHomePage(mountOne: () => Promise<Rendered> = () => mountWindowsHome()) {
  let view: Rendered | null = null;
  const unmount = () => {
    view?.unmount();
    view = null;
  };
  beforeEach(() => {
    vi.useFakeTimers({ now: new Date('2026-05-01T10:00:00Z') });
    freshPage();
    sessionStorage.clear();
    mockMediaQueries();
  });
  afterEach(() => {
    unmount();
    vi.useRealTimers();
    vi.restoreAllMocks();
  });
  return {
    async mount() {
      view = await mountOne();
    },
    /** Keeps another rendered tree for the clean-up. */
    keep(rendered: Rendered) {
      view = rendered;
    },
    unmount,
  };
}

/** Opens the release picker and chooses the release of `tag`. */
export async function openPickerAndChoose(tag: string): Promise<void> {
  click(action('picker')!);
  await flush();
  click(document.querySelector(`[data-release="${tag}"]`)!);
  await flush();
}
