import { describe, it, expect, beforeEach, afterEach, vi } from 'vitest';
import { act, StrictMode } from 'react';
import { standIn } from './support/standin';
import { freshPage, mockMediaQueries } from './support/page';
import { render, click, settle, type Rendered } from './support/render';
import { ThemeProvider } from '../src/theme';
import { I18nProvider } from '../src/i18n/I18nProvider';
import { SettingsScreen } from '../src/screens/SettingsScreen';
import { DEFAULT_SETTINGS, type AppSettings } from '../src/managerApi';

let view: Rendered | null = null;
let stored: AppSettings;

const HEALTHY = {
  settingsStatus: 'ok',
  provenanceStatus: 'ok',
  unknownSource: null,
  detail: null,
  settingsBackupAvailable: true,
  provenanceBackupAvailable: false,
};

beforeEach(() => {
  freshPage();
  stored = { ...DEFAULT_SETTINGS };
  standIn.answer('get_settings', () => stored);
  standIn.answer('set_settings', (args: { settings: AppSettings }) => (stored = args.settings));
  standIn.answer('get_autostart', false);
  standIn.answer('get_config_health', HEALTHY);
  mockMediaQueries();
});

afterEach(() => {
  view?.unmount();
  view = null;
  vi.restoreAllMocks();
});

async function mount() {
  view = render(
    <StrictMode>
      <ThemeProvider>
        <I18nProvider>
          <SettingsScreen onBack={() => {}} onOpenAbout={() => {}} onOpenUninstall={() => {}} onOpenConfig={() => {}} onOpenThemes={() => {}} />
        </I18nProvider>
      </ThemeProvider>
    </StrictMode>,
  );
  await settle();
  await settle();
}

const button = (text: string) => [...document.querySelectorAll('button')].find((b) => b.textContent?.trim() === text) as HTMLButtonElement;
const switchOf = (title: string) =>
  [...document.querySelectorAll('.settings-row')].find((r) => r.querySelector('.settings-row-title')?.textContent === title)!.querySelector('[role="switch"]')!;
const bannerTexts = () => [...document.querySelectorAll('.settings-banners .banner-body')].map((b) => b.textContent);
const inDialog = (text: string) => [...document.querySelectorAll('[role="dialog"] button')].find((b) => b.textContent === text) as HTMLButtonElement;

describe('settings screen', () => {
  it('loads, becomes usable, and lists the groups in order without the Windows group here', async () => {
    standIn.hold('get_settings');
    await mount();
    expect(bannerTexts()).toEqual(['Loading settings…']);
    expect(document.querySelector('.settings-body')!.hasAttribute('inert')).toBe(true);
    standIn.release('get_settings');
    await settle();
    expect(document.querySelector('.settings-body')!.hasAttribute('inert')).toBe(false);
    expect([...document.querySelectorAll('.settings-group-title')].map((h) => h.textContent)).toEqual([
      'Update source',
      'Update reminders',
      'General',
      'Appearance',
      'Network',
      'More',
    ]);
    expect([...document.querySelectorAll('[data-choice]')].map((r) => r.getAttribute('data-choice'))).toEqual(['auto', 'mirror', 'official', 'custom']);
    expect(standIn.names()).not.toContain('win_default_install_root');
  });

  it('Custom with no address sends nothing and asks for one; leaving the empty field saves Automatic', async () => {
    stored = { ...stored, source: 'mirror' };
    await mount();
    standIn.clear();
    click(document.querySelector('[data-choice="custom"]')!);
    await settle();
    expect(standIn.names('set_settings')).toEqual([]);
    expect(bannerTexts()).toEqual(['Enter a valid https URL to save this source']);
    const field = document.querySelector<HTMLInputElement>('input[type="url"]')!;
    expect(field.getAttribute('aria-invalid')).toBe('true');
    act(() => {
      field.focus();
      field.blur();
    });
    await settle();
    expect(standIn.callsOf('set_settings').map((c) => (c.args.settings as AppSettings).source)).toEqual(['auto']);
  });

  it('start at login springs back without a message when the native side refuses', async () => {
    standIn.fail('set_autostart', { code: 'internal_error', message: 'cannot write autostart entry' });
    await mount();
    const toggle = switchOf('Start at login');
    click(toggle);
    expect(toggle.getAttribute('aria-checked')).toBe('true');
    await settle();
    expect(switchOf('Start at login').getAttribute('aria-checked')).toBe('false');
    expect(standIn.callsOf('set_autostart').map((c) => c.args)).toEqual([{ enabled: true }]);
    expect(bannerTexts()).toEqual([]);
  });

  it.each([
    [3600, 'Every 1 hour', false],
    [5400, 'Every 1h 30m', true],
  ])('interval %d shows %s, fields shown: %s', async (seconds, tag, fields) => {
    stored = { ...stored, periodicCheckIntervalSeconds: seconds };
    await mount();
    expect(document.querySelector('.interval-panel .tag')!.textContent).toBe(tag);
    expect(document.querySelectorAll('.interval-field input').length).toBe(fields ? 3 : 0);
    const checkedSegment = document.querySelector('.interval-panel [role="radio"][aria-checked="true"]')!.textContent;
    expect(checkedSegment).toBe(fields ? 'Custom' : '1 hour');
  });

  it.each([
    ['restore', 'settings', 'Restore previous version', 'Restore the previous App settings?', 'restore_config_backup'],
    ['reset', 'provenance', 'Clear management records', 'Reset Codex management records?', 'reset_config'],
  ])('a confirmed %s of %s asks, repairs, rechecks and reloads, then says so', async (kind, which, label, title, command) => {
    await mount();
    click(document.querySelector('.settings-link[aria-expanded]')!);
    click(document.querySelector(`button[data-repair="${kind}:${which}"]`)!);
    const dialog = document.querySelector('[role="dialog"]')!;
    expect(dialog.querySelector('h2')!.textContent).toBe(title);
    expect(document.activeElement?.textContent).toBe('Cancel');
    if (which === 'provenance') expect(dialog.querySelector('p')!.textContent).toContain('“Start managing”');
    expect(document.querySelector('.settings-body')!.hasAttribute('inert')).toBe(true);
    standIn.answer(command, HEALTHY);
    standIn.clear();
    click(inDialog(label));
    await settle();
    await settle();
    expect(standIn.names()).toEqual([command, 'get_config_health', 'get_settings']);
    expect(standIn.calls[0].args).toEqual({ which });
    expect(bannerTexts()).toEqual(['Done and checked']);
  });

  it('a failed repair shows the rejection and refreshes the health once more', async () => {
    await mount();
    click(document.querySelector('.settings-link[aria-expanded]')!);
    click(document.querySelector('button[data-repair="reset:settings"]')!);
    standIn.fail('reset_config', { code: 'operation_busy', message: 'another operation is running' });
    standIn.clear();
    click(inDialog('Restore default settings'));
    await settle();
    await settle();
    expect(standIn.names()).toEqual(['reset_config', 'get_config_health']);
    expect(bannerTexts()).toEqual(['another operation is running']);
    expect(button('Restore default settings').disabled).toBe(false);
  });

  it('a health that needs attention raises the warning and marks the item', async () => {
    standIn.answer('get_config_health', { ...HEALTHY, settingsStatus: 'corrupt', detail: 'settings.json: expected value at line 1 column 1' });
    await mount();
    expect(bannerTexts()).toEqual(['Some settings need attention. Open Repair & recovery under More.']);
    click(document.querySelector('.settings-link[aria-expanded]')!);
    expect(document.querySelector('[data-store="settings"] .tag')!.textContent).toBe('Needs repair');
    expect(document.querySelector('[data-store="provenance"]')!.textContent).toContain('Nothing available to restore');
    expect(document.querySelector<HTMLButtonElement>('button[data-repair="restore:provenance"]')!.disabled).toBe(true);
  });

  it.each([
    ['en', 'An unrecognized update source was corrected: ', 'Detail: '],
    ['zh-TW', '已修正無法辨識的更新來源：', '詳細資料：'],
    ['ja', '認識できない更新元を修正しました：', '詳細：'],
    ['fr', 'Une source de mise à jour non reconnue a été corrigée\u00a0: ', 'Détail\u00a0: '],
  ])('%s writes the repair notes with its own colon, the values kept whole', async (lang, sourceLead, detailLead) => {
    localStorage.setItem('tvq.lang', lang);
    const detail = 'settings.json: {value} at line 1';
    standIn.answer('get_config_health', { ...HEALTHY, settingsStatus: 'recovered', unknownSource: 'https://x.test/{label}', detail });
    await mount();
    click(document.querySelector('.settings-link[aria-expanded]')!);
    const notes = [...document.querySelectorAll('.repair-note')];
    expect(notes.map((n) => n.textContent)).toEqual([`${sourceLead}https://x.test/{label}`, `${detailLead}${detail}`]);
    expect(notes[0].querySelector('.mono')!.textContent).toBe('https://x.test/{label}');
  });
});
