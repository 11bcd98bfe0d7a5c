import { describe, it, expect, beforeEach, afterEach, vi } from 'vitest';
import { act } from 'react';
import { standIn } from './support/standin';
import { render, press, click, settle, type Rendered } from './support/render';
import { I18nProvider, useI18n } from '../src/i18n/I18nProvider';
import { QuitDialog, readQuitBlocked } from '../src/QuitDialog';
import { QUIT_REASON_CODE_KEY } from '../src/quitDecision';
import en from '../src/i18n/locales/en';

let view: Rendered | null = null;
let setLang: ((code: 'en' | 'zh-CN' | 'ar') => void) | null = null;

function LangHandle() {
  setLang = useI18n().setLang;
  return null;
}

async function mount() {
  view = render(
    <I18nProvider>
      <LangHandle />
      <button id="opener">opener</button>
      <QuitDialog />
    </I18nProvider>,
  );
  await settle();
  return view;
}

const dialog = () => document.querySelector('[role="dialog"]');
const text = () => dialog()?.textContent ?? '';

beforeEach(() => {
  standIn.reset();
  localStorage.clear();
  localStorage.setItem('tvq.lang', 'en');
  vi.spyOn(window, 'matchMedia').mockImplementation(
    (q: string) => ({ matches: q.includes('reduce'), addEventListener() {}, removeEventListener() {} }) as unknown as MediaQueryList,
  );
});

afterEach(() => {
  view?.unmount();
  view = null;
  vi.restoreAllMocks();
});

describe('quit dialog', () => {
  it('sends frontend_ready only once both quit listeners are in place, and again on a language change', async () => {
    standIn.setReadiness(7, 'tok');
    await mount();
    const names = standIn.names();
    expect(names).toEqual(['frontend_ready']);
    // The listeners work by the time the shell may deliver queued events.
    act(() => standIn.emit('app://confirm-quit'));
    expect(dialog()).not.toBeNull();
    await act(async () => setLang!('zh-CN'));
    await settle();
    expect(standIn.callsOf('frontend_ready').map((c) => c.args)).toEqual([
      { lang: 'en', generation: 7, token: 'tok' },
      { lang: 'zh-CN', generation: 7, token: 'tok' },
    ]);
  });

  it('opens the confirmation, focuses Cancel, and confirm calls confirm_quit', async () => {
    await mount();
    act(() => standIn.emit('app://confirm-quit'));
    expect(text()).toContain(en['close.confirm.title']);
    expect(text()).toContain(en['close.confirm.body']);
    expect(document.activeElement?.textContent).toBe(en['confirm.cancel']);
    const ok = [...dialog()!.querySelectorAll('button')].find((b) => b.textContent === en['close.confirm.ok'])!;
    click(ok);
    await settle();
    expect(standIn.names('confirm_quit')).toEqual(['confirm_quit']);
  });

  it.each([
    [{ [QUIT_REASON_CODE_KEY]: 'committing', reason: 'x' }, en['close.blocked.reason.committing']],
    [{ [QUIT_REASON_CODE_KEY]: 'finishing' }, en['close.blocked.reason.finishing']],
    [{ [QUIT_REASON_CODE_KEY]: 'other-process' }, en['close.blocked.reason.otherProcess']],
    [{}, en['close.blocked.body']],
    [null, en['close.blocked.body']],
    [{ [QUIT_REASON_CODE_KEY]: 'mystery', reason: 'Custom reason text' }, 'Custom reason text'],
    [{ [QUIT_REASON_CODE_KEY]: 'mystery', reason: '   ' }, en['close.blocked.body']],
    // Codes that name what every object inherits are unknown codes too.
    [{ [QUIT_REASON_CODE_KEY]: '__proto__' }, en['close.blocked.body']],
    [{ [QUIT_REASON_CODE_KEY]: 'constructor', reason: 'Own reason' }, 'Own reason'],
    [{ [QUIT_REASON_CODE_KEY]: 'toString' }, en['close.blocked.body']],
    [{ [QUIT_REASON_CODE_KEY]: 'hasOwnProperty' }, en['close.blocked.body']],
  ])('quit-blocked %j shows %s', async (payload, expected) => {
    await mount();
    act(() => standIn.emit('app://quit-blocked', payload));
    expect(text()).toContain(en['close.blocked.title']);
    expect(dialog()!.querySelector('p')!.textContent).toBe(expected);
    expect(document.activeElement?.textContent).toBe(en['close.blocked.ok']);
  });

  it('reads the quit decision under reasonCode', () => {
    expect(readQuitBlocked({ reasonCode: 'committing', reason: 'r' })).toEqual({ reasonCode: 'committing', reason: 'r' });
    expect(readQuitBlocked({ reason_code: 'committing' })).toEqual({ reasonCode: 'busy', reason: null });
  });

  it('Escape closes the blocked form; the next confirm-quit opens the confirmation form', async () => {
    await mount();
    act(() => standIn.emit('app://quit-blocked', { [QUIT_REASON_CODE_KEY]: 'committing' }));
    press(dialog()!, 'Escape');
    await settle();
    expect(dialog()).toBeNull();
    act(() => standIn.emit('app://confirm-quit'));
    expect(text()).toContain(en['close.confirm.title']);
    expect(dialog()!.closest('.quit-scrim')).not.toBeNull();
  });

  it('a window tvq:confirm-quit opens it too', async () => {
    await mount();
    act(() => {
      window.dispatchEvent(new Event('tvq:confirm-quit'));
    });
    expect(text()).toContain(en['close.confirm.title']);
  });
});
