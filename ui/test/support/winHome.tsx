// Mounting the Windows home in Vitest with fake timers, and finding its parts.
import { act, StrictMode } from 'react';
import { vi } from 'vitest';
import { render, type Rendered } from './render';
import { ThemeProvider } from '../../src/theme';
import { I18nProvider } from '../../src/i18n/I18nProvider';
import { WindowsHome } from '../../src/home/windows/WindowsHome';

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
  const view = render(
    <StrictMode>
      <ThemeProvider>
        <I18nProvider>
          <WindowsHome onOpenSettings={onOpenSettings} hostArchitecture="x86_64" />
        </I18nProvider>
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
