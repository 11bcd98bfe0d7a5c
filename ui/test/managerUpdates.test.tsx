import { describe, it, expect, beforeEach, afterEach, vi } from 'vitest';
import { readFileSync } from 'node:fs';
import { fileURLToPath } from 'node:url';
import { act, StrictMode } from 'react';
import { standIn } from './support/standin';
import { freshPage, mockMediaQueries } from './support/page';
import { render, click, press, type Rendered } from './support/render';
import { I18nProvider } from '../src/i18n/I18nProvider';
import { ManagerUpdatePrompt } from '../src/about/ManagerUpdatePrompt';
import { AboutScreen } from '../src/about/AboutScreen';
import { RUNNING_VERSION, isVersionAtLeast } from '../src/about/version';
import { REPOSITORY_URL } from '../src/about/links';
import { DEFAULT_SETTINGS, SETTINGS_CHANGED_EVENT, type AppSettings } from '../src/managerApi';

const PENDING = 'tvq.manager.update.pending';
const SKIPPED = 'tvq.manager.update.skipped';
const DISMISSED = 'tvq.manager.update.dismissed';
const CHANGED_OFFER = '管理器更新内容已变化，请重新检查后再确认。';

let view: Rendered | null = null;
let settings: AppSettings;

const offer = (version = '0.6.0', body: string | null = 'Faster starts.') => ({ version, currentVersion: '0.5.9', body });
const checks = () => standIn.callsOf('manager_check_update').length;
const dialog = () => document.querySelector<HTMLElement>('[role="dialog"]');
const dialogButton = (text: string) =>
  [...(dialog()?.querySelectorAll('button') ?? [])].find((b) => b.textContent === text) as HTMLButtonElement | undefined;
const toastText = () => document.querySelector('[data-toast] p')?.textContent ?? null;

async function flush(ms = 0) {
  await act(async () => {
    await vi.advanceTimersByTimeAsync(ms);
  });
}

async function mountPrompt() {
  view = render(
    <StrictMode>
      <I18nProvider>
        <ManagerUpdatePrompt>
          <main />
        </ManagerUpdatePrompt>
      </I18nProvider>
    </StrictMode>,
  );
  await flush();
}

async function mountAbout() {
  view = render(
    <StrictMode>
      <I18nProvider>
        <AboutScreen onBack={() => {}} />
      </I18nProvider>
    </StrictMode>,
  );
  await flush();
}

function useSettings(patch: Partial<AppSettings>) {
  settings = { ...DEFAULT_SETTINGS, ...patch };
}

beforeEach(() => {
  vi.useFakeTimers({ now: 1_000_000 });
  freshPage();
  sessionStorage.clear();
  mockMediaQueries();
  useSettings({});
  standIn.answer('get_settings', () => settings);
  standIn.answer('manager_check_update', null);
});

afterEach(() => {
  view?.unmount();
  view = null;
  vi.useRealTimers();
  vi.restoreAllMocks();
});

describe('version order', () => {
  it.each([
    ['0.5.10', '0.5.9', true],
    ['0.5.9', '0.5.10', false],
    ['0.5.9', '0.5.9', true],
    ['v0.5.9', '0.5.9', true],
    ['0.5.9', 'V0.5.9', true],
    ['0.5', '0.5.0', true],
    ['0.5.0', '0.5.1', false],
    ['0.5.9-beta.1', '0.5.9', true],
    ['0.5.9', '0.5.9+build.7', true],
    ['0.6.0', '0.5.99', true],
    ['1.x.0', '1.0.0', true],
    ['1.0.0', '1.x.1', false],
    ['', '0.0.0', true],
  ])('%s is at least %s: %s', (a, b, expected) => {
    expect(isVersionAtLeast(a, b)).toBe(expected);
  });

  it('the page, the package, CMake and the native side run the same version', () => {
    const read = (path: string) => readFileSync(fileURLToPath(new URL(path, import.meta.url)), 'utf8');
    expect(RUNNING_VERSION).toBe('0.5.9');
    expect(read('../../src/app/shell/app_config.h')).toContain(`inline constexpr std::string_view version = "${RUNNING_VERSION}";`);
    expect(read('../../CMakeLists.txt')).toMatch(new RegExp(`project\\(tessarin VERSION ${RUNNING_VERSION.replace(/\./g, '\\.')} `));
  });
});

describe('the update prompt schedule', () => {
  it('checks once 900 ms after mount and then every period, never before the first minute', async () => {
    useSettings({ checkOnStartup: true, periodicCheck: true, periodicCheckIntervalSeconds: 3600 });
    await mountPrompt();
    await flush(899);
    expect(checks()).toBe(0);
    await flush(1);
    expect(checks()).toBe(1);
    await flush(3_599_000);
    expect(checks()).toBe(1);
    await flush(1_000);
    expect(checks()).toBe(2);
  });

  it('with checks on start-up off and an interval under a minute checks every 60 s and not at start', async () => {
    useSettings({ checkOnStartup: false, periodicCheck: true, periodicCheckIntervalSeconds: 30 });
    await mountPrompt();
    await flush(59_999);
    expect(checks()).toBe(0);
    await flush(1);
    expect(checks()).toBe(1);
    await flush(60_000);
    expect(checks()).toBe(2);
  });

  it('a timer firing while a check runs sends no second check', async () => {
    useSettings({ checkOnStartup: true, periodicCheck: true, periodicCheckIntervalSeconds: 60 });
    standIn.hold('manager_check_update');
    await mountPrompt();
    await flush(900);
    expect(checks()).toBe(1);
    await flush(180_000);
    expect(checks()).toBe(1);
    standIn.release('manager_check_update');
    await flush();
    await flush(60_000);
    expect(checks()).toBe(2);
  });

  it('follows changed settings: periodic checks stop and restart with the new period', async () => {
    useSettings({ checkOnStartup: false, periodicCheck: true, periodicCheckIntervalSeconds: 60 });
    await mountPrompt();
    act(() => {
      window.dispatchEvent(new CustomEvent(SETTINGS_CHANGED_EVENT, { detail: { ...settings, periodicCheck: false } }));
    });
    await flush(300_000);
    expect(checks()).toBe(0);
    act(() => {
      window.dispatchEvent(
        new CustomEvent(SETTINGS_CHANGED_EVENT, { detail: { ...settings, periodicCheck: true, periodicCheckIntervalSeconds: 120 } }),
      );
    });
    await flush(119_000);
    expect(checks()).toBe(0);
    await flush(1_000);
    expect(checks()).toBe(1);
  });
});

describe('the started-update record', () => {
  it.each([
    { name: 'valid, this version already runs', stored: JSON.stringify({ version: '0.5.9', startedAt: 5 }), checksAtOnce: 1, kept: false, toast: 'The manager is up to date.' },
    { name: 'valid, an older version than this one', stored: JSON.stringify({ version: 'v0.5.1', startedAt: 5 }), checksAtOnce: 1, kept: false, toast: 'The manager is up to date.' },
    { name: 'valid, the update did not take', stored: JSON.stringify({ version: '0.6.0', startedAt: 5 }), checksAtOnce: 1, kept: true, toast: null },
    { name: 'startedAt as text', stored: JSON.stringify({ version: '0.5.9', startedAt: '5' }), checksAtOnce: 0, kept: true, toast: null },
    { name: 'version not text', stored: JSON.stringify({ version: 59, startedAt: 5 }), checksAtOnce: 0, kept: true, toast: null },
    { name: 'not JSON', stored: '{version: 0.5.9', checksAtOnce: 0, kept: true, toast: null },
  ])('$name', async ({ stored, checksAtOnce, kept, toast }) => {
    useSettings({ checkOnStartup: false, periodicCheck: false });
    localStorage.setItem(PENDING, stored);
    standIn.answer('manager_check_update', offer('0.6.0'));
    await mountPrompt();
    expect(checks()).toBe(checksAtOnce);
    expect(localStorage.getItem(PENDING)).toBe(kept ? stored : null);
    expect(toastText()).toBe(toast);
    // An update that did not take is offered again.
    expect(dialog() !== null).toBe(checksAtOnce > 0);
  });
});

describe('the update prompt', () => {
  async function showOffer(body: string | null = 'Faster starts.') {
    useSettings({ checkOnStartup: true, periodicCheck: true, periodicCheckIntervalSeconds: 60 });
    standIn.answer('manager_check_update', offer('0.6.0', body));
    await mountPrompt();
    await flush(900);
    expect(dialog()).not.toBeNull();
  }

  it('shows the offer centred with the focus on Update, notes and the two versions', async () => {
    await showOffer();
    expect(dialog()!.querySelector('h2')!.textContent).toBe('Update to 0.6.0?');
    expect(dialog()!.textContent).toContain('Faster starts.');
    expect(dialog()!.textContent).toContain('Version 0.5.9 → 0.6.0');
    expect(document.activeElement).toBe(dialogButton('Update'));
    expect(dialog()!.closest('.sheet-centered')).not.toBeNull();
  });

  it('without release notes explains what the update does', async () => {
    await showOffer('  ');
    expect(dialog()!.textContent).toContain('The manager update will download, install, and restart the manager.');
  });

  it('shows release notes as text, markup and all, with their line breaks', async () => {
    const notes = 'First line\n<img src="x" onerror="window.__hit=1"><b>bold</b>';
    await showOffer(notes);
    const body = dialog()!.querySelector('.release-notes')!;
    expect(body.textContent).toBe(notes);
    expect(body.querySelector('img, b')).toBeNull();
  });

  it.each([
    { press: 'Cancel', local: null, session: '0.6.0' },
    { press: 'Escape', local: null, session: '0.6.0' },
    { press: 'scrim', local: null, session: '0.6.0' },
    { press: 'Skip current', local: '0.6.0', session: null },
  ])('$press closes the offer and keeps it away from later checks', async ({ press: how, local, session }) => {
    await showOffer();
    if (how === 'Escape') press(dialog()!, 'Escape');
    else if (how === 'scrim') click(document.querySelector('.sheet-scrim')!);
    else click(dialogButton(how)!);
    await flush();
    expect(dialog()).toBeNull();
    expect(localStorage.getItem(SKIPPED)).toBe(local);
    expect(sessionStorage.getItem(DISMISSED)).toBe(session);
    await flush(60_000);
    expect(checks()).toBe(2);
    expect(dialog()).toBeNull();
    // A different version is a new offer.
    standIn.answer('manager_check_update', offer('0.6.1'));
    await flush(60_000);
    expect(dialog()!.querySelector('h2')!.textContent).toBe('Update to 0.6.1?');
  });

  it('Update records the started update, installs the confirmed offer and restarts', async () => {
    await showOffer();
    standIn.hold('manager_install_update');
    click(dialogButton('Update')!);
    await flush();
    expect(JSON.parse(localStorage.getItem(PENDING)!)).toEqual({ version: '0.6.0', startedAt: Date.now() });
    expect(standIn.callsOf('manager_install_update')[0].args).toEqual({ expectedVersion: '0.6.0', expectedCurrentVersion: '0.5.9' });
    expect(dialogButton('Installing…')!.disabled).toBe(true);
    expect(dialogButton('Cancel')!.disabled).toBe(true);
    press(dialog()!, 'Escape');
    expect(dialog()).not.toBeNull();
    standIn.release('manager_install_update');
    await flush();
    expect(standIn.names()).toContain('process.restart');
    expect(dialog()).toBeNull();
    expect(localStorage.getItem(PENDING)).not.toBeNull();
  });

  it('a refused install drops the record, shows the refusal as sent and keeps the offer', async () => {
    await showOffer();
    standIn.fail('manager_install_update', { code: 'stale_expectation', message: CHANGED_OFFER }, 1);
    click(dialogButton('Update')!);
    await flush();
    expect(localStorage.getItem(PENDING)).toBeNull();
    expect(toastText()).toBe(CHANGED_OFFER);
    expect(standIn.names()).not.toContain('process.restart');
    expect(dialogButton('Update')!.disabled).toBe(false);
    const toast = document.querySelector('[data-toast]')!;
    expect(toast.getAttribute('role')).toBe('status');
    click(toast.querySelector('button[aria-label="Cancel"]')!);
    expect(toastText()).toBeNull();
  });

  it('shows a native refusal holding markup as text', async () => {
    await showOffer();
    standIn.fail('manager_install_update', { code: 'signature', message: 'bad <b>signature</b>' }, 1);
    click(dialogButton('Update')!);
    await flush();
    expect(toastText()).toBe('bad <b>signature</b>');
    expect(document.querySelector('[data-toast] b')).toBeNull();
  });

  it('a failed check is silent', async () => {
    standIn.fail('manager_check_update', { code: 'engine_error', message: 'offline' });
    await mountPrompt();
    await flush(900);
    expect(checks()).toBe(1);
    expect(dialog()).toBeNull();
    expect(toastText()).toBeNull();
  });
});

describe('the About screen', () => {
  const row = (name: string) => document.querySelector<HTMLButtonElement>(`[data-about="${name}"]`)!;
  const line = () => row('check').querySelector('.settings-row-desc')?.textContent ?? null;

  it('shows the name, version and tagline', async () => {
    await mountAbout();
    const hero = document.querySelector('.about-hero')!;
    expect(hero.querySelector('img')!.getAttribute('width')).toBe('60');
    expect(hero.textContent).toBe('TessarinVersion 0.5.9Freely manage your Codex app.');
    expect(row('feedback').textContent).toContain('github.com/zorvdev0/tessarin');
    expect(row('relay').textContent).toContain('api.zorv.dev · Claude Code / Codex / Gemini');
  });

  it.each([
    { name: 'an offer', answer: offer('0.6.0'), fails: false, text: 'Manager version 0.6.0 is available', dialog: true },
    { name: 'no offer', answer: null, fails: false, text: 'The manager is up to date.', dialog: false },
    { name: 'a refused check', answer: null, fails: true, text: 'Could not check for manager updates. Try again later.', dialog: false },
  ])('check with $name', async ({ answer, fails, text, dialog: opens }) => {
    standIn.answer('manager_check_update', answer);
    if (fails) standIn.fail('manager_check_update', { code: 'engine_error', message: 'offline' });
    await mountAbout();
    click(row('check'));
    await flush();
    expect(line()).toBe(text);
    expect(dialog() !== null).toBe(opens);
    expect(document.querySelector('.screen-body')!.hasAttribute('inert')).toBe(opens);
    if (opens) expect(document.activeElement).toBe(dialogButton('Cancel'));
  });

  it('is busy while checking: back and the row are disabled', async () => {
    standIn.hold('manager_check_update');
    await mountAbout();
    click(row('check'));
    await flush();
    expect(row('check').disabled).toBe(true);
    expect(row('check').textContent).toContain('Checking…');
    expect(document.querySelector<HTMLButtonElement>('.nav-back')!.disabled).toBe(true);
    standIn.release('manager_check_update');
    await flush();
    expect(row('check').disabled).toBe(false);
  });

  it('finds skipped and dismissed offers the prompt keeps quiet about, and writes no mark', async () => {
    localStorage.setItem(SKIPPED, '0.6.0');
    sessionStorage.setItem(DISMISSED, '0.6.0');
    standIn.answer('manager_check_update', offer('0.6.0'));
    await mountAbout();
    click(row('check'));
    await flush();
    expect(dialog()!.querySelector('h2')!.textContent).toBe('Update to 0.6.0?');
    expect(dialog()!.textContent).not.toContain('Faster starts.');
    click(dialogButton('Cancel')!);
    await flush();
    expect(dialog()).toBeNull();
    expect(localStorage.getItem(SKIPPED)).toBe('0.6.0');
    expect(sessionStorage.getItem(DISMISSED)).toBe('0.6.0');
    expect(localStorage.getItem(PENDING)).toBeNull();
  });

  it('an install refused for a changed offer reads as re-checked and drops the offer, with no record', async () => {
    standIn.answer('manager_check_update', offer('0.6.0'));
    standIn.fail('manager_install_update', { code: 'stale_expectation', message: CHANGED_OFFER });
    await mountAbout();
    click(row('check'));
    await flush();
    click(dialogButton('Update')!);
    await flush();
    expect(line()).toBe('The installed state changed — re-checked; please confirm again.');
    expect(dialog()).toBeNull();
    expect(localStorage.getItem(PENDING)).toBeNull();
  });

  it('in a plain browser says self-update lives in the desktop app', async () => {
    const handlers = (window as unknown as { webkit: { messageHandlers: Record<string, unknown> } }).webkit.messageHandlers;
    const bridge = handlers.tvq;
    delete handlers.tvq;
    try {
      await mountAbout();
      click(row('check'));
      await flush();
      expect(line()).toBe('Browser preview: manager self-update is available in the desktop app.');
    } finally {
      handlers.tvq = bridge;
    }
  });

  it.each([
    { name: 'copied', diagnostics: true, clipboard: true, text: 'Diagnostics copied to the clipboard.' },
    { name: 'clipboard refused', diagnostics: true, clipboard: false, text: 'Could not copy diagnostics.' },
    { name: 'diagnostics refused', diagnostics: false, clipboard: true, text: 'Could not copy diagnostics.' },
  ])('copy diagnostics: $name', async ({ diagnostics, clipboard, text }) => {
    const writeText = vi.fn(() => (clipboard ? Promise.resolve() : Promise.reject(new Error('denied'))));
    Object.defineProperty(navigator, 'clipboard', { value: { writeText }, configurable: true });
    standIn.answer('get_diagnostics', { appVersion: '0.5.9', os: 'linux', arch: 'x86_64', generatedAtUnix: 0 });
    if (!diagnostics) standIn.fail('get_diagnostics', { code: 'internal_error', message: 'no' });
    await mountAbout();
    click(row('diagnostics'));
    await flush();
    expect(line()).toBe(text);
    if (diagnostics) {
      const report = (writeText.mock.calls[0] as unknown[])[0] as string;
      expect(report).toContain('# Tessarin diagnostics');
      expect(report).toContain('Version: 0.5.9');
      expect(report).not.toContain('## Error');
    }
  });

  it('begins the clipboard write inside the click and hands the report over when it arrives', async () => {
    class Item {
      constructor(readonly data: Record<string, Promise<Blob>>) {}
    }
    const written: string[] = [];
    const write = vi.fn(async (items: Item[]) => {
      written.push(await (await items[0].data['text/plain']).text());
    });
    vi.stubGlobal('ClipboardItem', Item);
    Object.defineProperty(navigator, 'clipboard', { value: { write }, configurable: true });
    try {
      standIn.answer('get_diagnostics', { appVersion: '0.5.9', os: 'linux', arch: 'x86_64', generatedAtUnix: 0 });
      standIn.hold('get_diagnostics');
      await mountAbout();
      click(row('diagnostics'));
      // Still inside the click, long before the native answer.
      expect(write).toHaveBeenCalledTimes(1);
      standIn.release('get_diagnostics');
      await flush();
      expect(written).toHaveLength(1);
      expect(written[0]).toMatch(/^# Tessarin diagnostics\n/);
      expect(line()).toBe('Diagnostics copied to the clipboard.');

      standIn.fail('get_diagnostics', { code: 'internal_error', message: 'no' });
      click(row('diagnostics'));
      await flush();
      expect(line()).toBe('Could not copy diagnostics.');
    } finally {
      vi.unstubAllGlobals();
    }
  });

  it('opens the logs folder and the two pages, and shows a failure to open the folder', async () => {
    await mountAbout();
    click(row('feedback'));
    click(row('relay'));
    click(row('logs'));
    await flush();
    expect(standIn.callsOf('open_url').map((c) => c.args.url)).toEqual([REPOSITORY_URL, 'https://api.zorv.dev']);
    expect(standIn.names('open_logs_dir')).toHaveLength(1);
    expect(line()).toBeNull();
    standIn.fail('open_logs_dir', { code: 'internal_error', message: 'no folder' });
    click(row('logs'));
    await flush();
    expect(line()).toBe('Something didn’t finish. Try again; if it keeps failing, copy diagnostics and send feedback.');
  });
});
