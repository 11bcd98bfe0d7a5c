import { describe, it, expect, beforeEach, afterEach, vi } from 'vitest';
import { act, StrictMode } from 'react';
import { standIn } from './support/standin';
import { freshPage, mockMediaQueries } from './support/page';
import { render, click, press, settle, type Rendered } from './support/render';
import { I18nProvider } from '../src/i18n/I18nProvider';
import { RIGHTS_CONTACT, ThemesScreen } from '../src/skins/ThemesScreen';
import { DEFAULT_SETTINGS, type AppSettings } from '../src/managerApi';

type Json = Record<string, unknown>;

let view: Rendered | null = null;
let backs = 0;
let handled = 0;
let installed: Json[] = [];
let saved: AppSettings;

function skin(id: string, over: Json = {}, meta: Json = {}): Json {
  return {
    id,
    name: `Skin ${id}`,
    description: '',
    colors: {},
    preview: null,
    meta: { version: '1.0.0', author: 'ann', codexVerified: null, appearance: null, license: null, tags: [], ...meta },
    origin: 'store',
    ...over,
  };
}

function entry(id: string, over: Json = {}): Json {
  return {
    id,
    themeId: null,
    name: `Entry ${id}`,
    description: '',
    version: '1.0.0',
    author: 'bo',
    tags: [],
    preview: `previews/${id}.png`,
    category: null,
    colors: {},
    installable: true,
    rightsStatus: 'redistributable',
    ...over,
  };
}

function status(over: Json = {}): Json {
  return {
    supported: true,
    activeTheme: null,
    daemon: null,
    cdpReady: true,
    nativeBackupPresent: false,
    storeDir: '/home/u/skins',
    recoveryRequired: false,
    ...over,
  };
}

beforeEach(() => {
  freshPage();
  mockMediaQueries();
  vi.useFakeTimers({ toFake: ['setInterval', 'clearInterval'] });
  backs = 0;
  handled = 0;
  installed = [];
  saved = { ...DEFAULT_SETTINGS, skinGroups: [] };
  standIn.answer('codex_theme_list', () => installed);
  standIn.answer('codex_theme_status', status());
  standIn.answer('codex_theme_catalog', []);
  standIn.answer('get_settings', () => saved);
  standIn.answer('set_settings', (args: { settings: AppSettings }) => (saved = args.settings));
  standIn.answer('codex_theme_delete', (args: { themeRef: string }) => {
    installed = installed.filter((s) => s.id !== args.themeRef);
    return null;
  });
});

afterEach(() => {
  view?.unmount();
  view = null;
  vi.useRealTimers();
  vi.restoreAllMocks();
});

function screen(pending: string | null = null) {
  return (
    <StrictMode>
      <I18nProvider>
        <ThemesScreen onBack={() => (backs += 1)} pendingInstallId={pending} onPendingInstallHandled={() => (handled += 1)} />
      </I18nProvider>
    </StrictMode>
  );
}

async function mount(pending: string | null = null) {
  view = render(screen(pending));
  await settle();
  await settle();
}

async function rerender(pending: string | null) {
  act(() => view!.root.render(screen(pending)));
  await settle();
  await settle();
}

const button = (text: string, scope: ParentNode = document) =>
  [...scope.querySelectorAll<HTMLButtonElement>('button')].find((b) => b.textContent?.trim() === text);
const dialog = () => document.querySelector<HTMLElement>('[role="dialog"]');
const shownIds = () => [...document.querySelectorAll<HTMLElement>('.screen-body [data-skin]')].map((el) => el.dataset.skin);
const entryEl = (id: string) => document.querySelector<HTMLElement>(`.screen-body [data-skin="${id}"]`)!;
const primaryOf = (id: string) => entryEl(id).querySelector<HTMLButtonElement>('[data-action="primary"]');
const bannerTexts = () => [...document.querySelectorAll('.themes-banners .banner-body')].map((el) => el.textContent);
const errorText = () => document.querySelector('.themes-banners .banner--err .banner-body')?.textContent ?? null;
const commands = (prefix = 'codex_theme_') => standIn.calls.map((c) => c.cmd).filter((c) => c.startsWith(prefix));
// What the user's actions sent: everything but the reads a screen makes on its own.
const READS = new Set(['codex_theme_status', 'codex_theme_list', 'codex_theme_catalog', 'codex_theme_preview', 'codex_theme_catalog_preview', 'get_settings']);
const actions = () => standIn.calls.map((c) => c.cmd).filter((c) => !READS.has(c));
const backButton = () => document.querySelector<HTMLButtonElement>('.nav-back')!;
const manageButton = () => document.querySelector<HTMLButtonElement>('[data-action="manage"]')!;
const pagerNumbers = () => [...document.querySelectorAll('.skin-pager > *')].map((el) => el.textContent);

async function act3000() {
  await act(async () => {
    vi.advanceTimersByTime(3000);
  });
  await settle();
}

function type(input: HTMLInputElement, value: string) {
  act(() => {
    const setter = Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, 'value')!.set!;
    setter.call(input, value);
    input.dispatchEvent(new Event('input', { bubbles: true }));
  });
}

async function storeTab() {
  click(button('Store')!);
  await settle();
}

describe('loading', () => {
  it('reads the list, the status and the settings together, and again on tvq:settings-changed', async () => {
    installed = [skin('a')];
    saved = { ...saved, codexThemeDir: '/dev/themes' };
    await mount();
    expect(shownIds()).toEqual(['a']);
    expect(document.querySelector('[data-store-dir]')?.textContent).toBe('/home/u/skins');
    expect(document.querySelector<HTMLInputElement>('.themes-devdir input')!.value).toBe('/dev/themes');
    const lists = standIn.names('codex_theme_list').length;
    installed = [skin('a'), skin('b')];
    act(() => {
      window.dispatchEvent(new CustomEvent('tvq:settings-changed'));
    });
    await settle();
    expect(standIn.names('codex_theme_list').length).toBe(lists + 1);
    expect(shownIds()).toEqual(['a', 'b']);
  });

  it('a failed load shows the rejection and still counts as loaded', async () => {
    standIn.fail('codex_theme_list', { code: 'io', message: 'store unreadable' });
    await mount();
    expect(errorText()).toBe('store unreadable');
    expect(document.querySelector('.themes-empty h2')?.textContent).toBe('No themes yet');
  });

  it('polls the status every 3 s while shown, ignores a failed poll and stops on leaving', async () => {
    installed = [skin('a')];
    await mount();
    const before = standIn.names('codex_theme_status').length;
    standIn.answer('codex_theme_status', status({ activeTheme: 'a', daemon: { themeId: 'a', lastError: null } }));
    await act3000();
    expect(standIn.names('codex_theme_status').length).toBe(before + 1);
    expect(bannerTexts()).toEqual(['Current theme: Skin a']);
    standIn.fail('codex_theme_status', { code: 'io', message: 'poll failed' }, 1);
    await act3000();
    expect(errorText()).toBeNull();
    expect(bannerTexts()).toEqual(['Current theme: Skin a']);
    view!.unmount();
    view = null;
    const after = standIn.names('codex_theme_status').length;
    await act3000();
    expect(standIn.names('codex_theme_status').length).toBe(after);
  });

  it('the catalogue loads on opening and on Refresh; a failure shows the offline banner and keeps the list', async () => {
    standIn.answer('codex_theme_catalog', [entry('ver_a')]);
    await mount();
    await storeTab();
    expect(shownIds()).toEqual(['ver_a']);
    const loads = standIn.names('codex_theme_catalog').length;
    standIn.hold('codex_theme_catalog');
    standIn.fail('codex_theme_catalog', { code: 'network', message: 'offline' }, 1);
    click(button('Refresh')!);
    await settle();
    const refresh = document.querySelector<HTMLButtonElement>('[data-action="refresh"]')!;
    expect(refresh.disabled).toBe(true);
    expect(refresh.querySelector('.is-spinning')).not.toBeNull();
    standIn.release('codex_theme_catalog');
    await settle();
    expect(standIn.names('codex_theme_catalog').length).toBe(loads + 1);
    expect(document.body.textContent).toContain('Skin library unavailable (offline or restricted network).');
    expect(shownIds()).toEqual(['ver_a']);
    expect(refresh.disabled).toBe(false);
  });

  it('shows the store notice with the rights contact', async () => {
    await mount();
    await storeTab();
    const notice = document.querySelector('.themes-store-notice')!.textContent!;
    expect(notice).toBe(
      `Sorvane 社区资源：主题免费提供，不代表放弃版权；实际使用和再分发范围以原作者许可证为准。如有权利问题，请发送邮件至${RIGHTS_CONTACT}联系下架。`,
    );
    expect(RIGHTS_CONTACT).toMatch(/^[^\s@]+@[^\s@]+$/);
  });

  it.each([
    ['store tab before the catalogue arrives', true, null, 'Loading the store…', 'No skins match.'],
    ['store tab with an empty catalogue', true, [], 'No themes yet', null],
    ['installed tab with nothing installed', false, [], 'No themes yet', null],
  ])('%s', async (_name, store, catalog, shown, noResults) => {
    if (catalog === null) standIn.hold('codex_theme_catalog');
    else standIn.answer('codex_theme_catalog', catalog);
    await mount();
    if (store) await storeTab();
    expect(document.querySelector('.screen-body')!.textContent).toContain(shown);
    expect(document.querySelector('.themes-no-results')?.textContent ?? null).toBe(noResults);
  });
});

describe('filters and paging', () => {
  it('13 skins give two card pages and one list page; the view is stored', async () => {
    installed = Array.from({ length: 13 }, (_, i) => skin(`s${String(i).padStart(2, '0')}`));
    await mount();
    expect(shownIds()).toHaveLength(12);
    expect(pagerNumbers()).toEqual(['‹', '1', '2', '›']);
    click(button('2')!);
    expect(shownIds()).toEqual(['s12']);
    click(document.querySelector('[data-view-mode="list"]')!);
    expect(shownIds()).toHaveLength(13);
    expect(document.querySelector('.skin-pager')).toBeNull();
    expect(localStorage.getItem('tvq.skins.view')).toBe('list');
  });

  it('a storage failure when storing the view is ignored, and an unknown stored value reads as card', async () => {
    localStorage.setItem('tvq.skins.view', 'tiles');
    installed = [skin('a')];
    await mount();
    expect(document.querySelector('.skin-grid')).not.toBeNull();
    vi.spyOn(Storage.prototype, 'setItem').mockImplementation(() => {
      throw new Error('quota');
    });
    click(document.querySelector('[data-view-mode="list"]')!);
    expect(document.querySelector('.skin-list')).not.toBeNull();
  });

  it.each([
    ['two words, each in some field', 'ann dark', ['a']],
    ['a word found nowhere', 'ann light', []],
    ['a tag and the id', 'NEON b', ['b']],
    ['blank', '   ', ['a', 'b', 'c']],
  ])('search: %s', async (_name, query, expected) => {
    installed = [skin('a', {}, { appearance: 'dark' }), skin('b', {}, { tags: ['neon'] }), skin('c', {}, { author: 'cy' })];
    await mount();
    type(document.querySelector<HTMLInputElement>('.themes-search input')!, query);
    expect(shownIds()).toEqual(expected);
  });

  it('a development-folder skin hides the store skin of its id, shows Dev and cannot be deleted', async () => {
    installed = [skin('twin', { origin: 'dev', name: 'Dev twin' }), skin('twin', { name: 'Store twin' }), skin('other')];
    await mount();
    expect(shownIds()).toEqual(['twin', 'other']);
    expect(entryEl('twin').textContent).toContain('Dev twin');
    expect(entryEl('twin').querySelector('.skin-badge--dev')?.textContent).toBe('Dev');
    expect(entryEl('twin').querySelector('[data-action="delete"]')).toBeNull();
    expect(entryEl('other').querySelector('[data-action="delete"]')).not.toBeNull();
  });

  it.each([
    ['the same version', '1.0.0', 'Installed', null],
    ['another version', '0.9.0', null, 'Update to v1.0.0'],
    ['nothing', null, null, 'Install'],
  ])('a catalogue entry installed at %s', async (_name, version, badge, label) => {
    if (version) installed = [skin('theme-x', {}, { version })];
    standIn.answer('codex_theme_catalog', [entry('ver_x', { themeId: 'theme-x' })]);
    await mount();
    await storeTab();
    expect(entryEl('ver_x').querySelector('.skin-badge--installed')?.textContent ?? null).toBe(badge);
    expect(primaryOf('ver_x')?.textContent ?? null).toBe(label);
  });

  it('category chips keep the fixed order with Other; tags are sorted by code units and filter', async () => {
    standIn.answer('codex_theme_catalog', [
      entry('ver_1', { category: 'games', tags: ['b', 'a'] }),
      entry('ver_2', { category: 'mystery', tags: ['Z'] }),
      entry('ver_3', { category: 'games', tags: ['c'] }),
    ]);
    await mount();
    await storeTab();
    const chips = (row: string) => [...document.querySelectorAll(`.${row} .skin-chip`)].map((c) => c.textContent);
    expect(chips('themes-categories')).toEqual(['All', 'Games', 'Other']);
    expect(chips('themes-tags')).toEqual(['Z', 'a', 'b', 'c']);
    click(document.querySelector('[data-chip="games"]')!);
    expect(shownIds()).toEqual(['ver_1', 'ver_3']);
    expect(chips('themes-tags')).toEqual(['a', 'b', 'c']);
    click(document.querySelector('[data-chip="c"]')!);
    expect(shownIds()).toEqual(['ver_3']);
    click(document.querySelector('[data-chip="other"]')!);
    expect(shownIds()).toEqual(['ver_2']);
  });

  it('any input change returns to the first page', async () => {
    installed = Array.from({ length: 30 }, (_, i) => skin(`s${String(i).padStart(2, '0')}`));
    await mount();
    click(button('3')!);
    expect(shownIds()[0]).toBe('s24');
    type(document.querySelector<HTMLInputElement>('.themes-search input')!, 's');
    expect(shownIds()[0]).toBe('s00');
  });
});

describe('the busy runner', () => {
  it('with cdpReady false: the restart label, back disabled and every other action refused, saying so, while it runs', async () => {
    installed = [skin('a'), skin('b')];
    standIn.answer('codex_theme_status', status({ cdpReady: false }));
    await mount();
    expect(primaryOf('a')!.textContent).toBe('Try on (restarts Codex)');
    standIn.hold('codex_theme_try_on_restart');
    click(primaryOf('a')!);
    await settle();
    expect(primaryOf('a')!.textContent).toBe('Trying on…');
    expect(backButton().disabled).toBe(true);
    expect(primaryOf('b')!.disabled).toBe(true);
    const disabled = (selector: string) => document.querySelector<HTMLButtonElement>(selector)!.disabled;
    expect(disabled('.skin-import')).toBe(true);
    expect(disabled('[data-action="change-store"]')).toBe(true);
    expect(disabled('[data-action="new-group"]')).toBe(true);
    expect(disabled('[data-action="manage"]')).toBe(false);
    expect(disabled('[data-action="details"]')).toBe(false);
    expect(disabled('[data-view-mode="list"]')).toBe(false);
    // Requests that reach the runner anyway are refused with a reason the
    // user sees; the running action goes on untouched.
    standIn.emit('window://file-drop', { paths: ['/tmp/x.codexskin'] });
    await settle();
    expect(errorText()).toBe('Another operation is already running. Try again in a moment.');
    click(document.querySelector<HTMLButtonElement>('.themes-banners .banner--err .banner-close')!);
    await settle();
    expect(errorText()).toBeNull();
    press(document.querySelector('.themes-devdir input')!, 'Enter');
    await settle();
    expect(errorText()).toBe('Another operation is already running. Try again in a moment.');
    standIn.release('codex_theme_try_on_restart');
    await settle();
    expect(commands()).not.toContain('codex_theme_import_path');
    expect(standIn.names('set_settings')).toEqual([]);
    expect(standIn.callsOf('codex_theme_try_on_restart').map((c) => c.args)).toEqual([{ themeRef: 'a' }]);
    expect(backButton().disabled).toBe(false);
    // The refusal stays until the user closes it or asks again.
    expect(errorText()).toBe('Another operation is already running. Try again in a moment.');
    standIn.emit('window://file-drop', { paths: ['/tmp/x.codexskin'] });
    await settle();
    expect(standIn.callsOf('codex_theme_import_path').map((c) => c.args)).toEqual([{ path: '/tmp/x.codexskin' }]);
    expect(errorText()).toBeNull();
  });

  it('on an unsupported platform, Try on is disabled on the card and in the detail dialog', async () => {
    installed = [skin('a')];
    standIn.answer('codex_theme_status', status({ supported: false }));
    await mount();
    expect(primaryOf('a')!.disabled).toBe(true);
    click(entryEl('a').querySelector('[data-action="details"]')!);
    expect(button('Try on', dialog()!)!.disabled).toBe(true);
  });

  it('with cdpReady true the try-on keeps the back button usable and a load follows', async () => {
    installed = [skin('a')];
    await mount();
    standIn.hold('codex_theme_try_on');
    click(primaryOf('a')!);
    await settle();
    expect(backButton().disabled).toBe(false);
    const lists = standIn.names('codex_theme_list').length;
    standIn.release('codex_theme_try_on');
    await settle();
    expect(standIn.names('codex_theme_list').length).toBe(lists + 1);
  });

  it('a rejection shows its message (else its code) and no load follows', async () => {
    installed = [skin('a'), skin('b')];
    await mount();
    const lists = standIn.names('codex_theme_list').length;
    standIn.fail('codex_theme_try_on', { code: 'cdp_unreachable', message: '' }, 1);
    click(primaryOf('a')!);
    await settle();
    expect(errorText()).toBe('cdp_unreachable');
    expect(standIn.names('codex_theme_list').length).toBe(lists);
    click(document.querySelector('.banner--err .banner-close')!);
    expect(errorText()).toBeNull();
  });

  it.each([
    ['unsupported', status({ supported: false }), ['Theming is not supported on this platform yet.'], []],
    [
      'tried on',
      status({ activeTheme: 'a', daemon: { themeId: 'b', lastError: null } }),
      ['Trying on Skin b'],
      [['Keep', 'codex_theme_keep', { themeRef: 'b' }], ['Revert', 'codex_theme_cancel', {}]],
    ],
    [
      'injected with a backup',
      status({ activeTheme: 'a', daemon: { themeId: 'a', lastError: null }, nativeBackupPresent: true }),
      ['Current theme: Skin a'],
      [['Pause injection', 'codex_theme_off', { full: false }], ['Restore native appearance', 'codex_theme_off', { full: true }]],
    ],
    [
      'paused',
      status({ activeTheme: 'gone', daemon: null }),
      ['gone is kept; injection is paused for this session (native palette still active)'],
      [['Enable', 'codex_theme_apply', { themeRef: 'gone' }]],
    ],
    [
      'keeper error with recovery',
      status({ daemon: { themeId: null, lastError: 'port closed' }, recoveryRequired: true }),
      ['Theme keeper reported: port closed', "The last native theme operation didn't finish; native theming is paused — restart the manager to attempt automatic recovery"],
      [],
    ],
  ])('banners when %s', async (_name, answer, texts, actions) => {
    installed = [skin('a'), skin('b')];
    standIn.answer('codex_theme_status', answer);
    await mount();
    expect(bannerTexts()).toEqual(texts);
    for (const [label, cmd, args] of actions as [string, string, Json][]) {
      standIn.clear();
      click(button(label, document.querySelector('.themes-banners')!)!);
      await settle();
      expect(standIn.callsOf(cmd).map((c) => c.args)).toEqual([args]);
    }
  });

  it('Enable reads "Trying on…" while it runs; a closed keeper error stays closed', async () => {
    standIn.answer('codex_theme_status', status({ activeTheme: 'a', daemon: null }));
    installed = [skin('a')];
    await mount();
    standIn.hold('codex_theme_apply');
    click(button('Enable')!);
    await settle();
    expect(button('Trying on…')?.disabled).toBe(true);
    standIn.release('codex_theme_apply');
    await settle();
    standIn.answer('codex_theme_status', status({ daemon: { themeId: null, lastError: 'lost' } }));
    await act3000();
    click(document.querySelector('.banner--warn .banner-close')!);
    await act3000();
    expect(bannerTexts()).toEqual([]);
  });
});

describe('selection and deletion', () => {
  async function manageAll(count: number) {
    installed = Array.from({ length: count }, (_, i) => skin(`s${String(i).padStart(2, '0')}`));
    await mount();
    click(manageButton());
    click(document.querySelector('.themes-select-all input')!);
  }

  it('10 deletes: 8 names and "… 2 more"; a rejection at the third keeps the first two gone and the sheet open', async () => {
    await manageAll(10);
    expect(document.querySelector('.themes-select-count')!.textContent).toBe('10 selected');
    click(button('Delete (10)')!);
    expect(dialog()!.querySelector('h2')!.textContent).toBe('Delete 10 skins?');
    const names = [...dialog()!.querySelectorAll('.skin-delete-names li')].map((li) => li.textContent);
    expect(names).toEqual([...Array.from({ length: 8 }, (_, i) => `Skin s0${i}`), '… 2 more']);
    standIn.clear();
    standIn.hold('codex_theme_delete');
    let calls = 0;
    standIn.answer('codex_theme_delete', (args: { themeRef: string }) => {
      calls += 1;
      if (calls === 3) throw { code: 'io', message: 'busy file' };
      installed = installed.filter((s) => s.id !== args.themeRef);
      return null;
    });
    click(button('Delete', dialog()!)!);
    await settle();
    expect(button('Deleting…', dialog()!)!.disabled).toBe(true);
    expect(button('Cancel', dialog()!)!.disabled).toBe(true);
    press(dialog()!, 'Escape');
    expect(dialog()).not.toBeNull();
    standIn.release('codex_theme_delete');
    await settle();
    await settle();
    expect(standIn.callsOf('codex_theme_delete').map((c) => c.args.themeRef)).toEqual(['s00', 's01', 's02']);
    expect(installed).toHaveLength(8);
    expect(errorText()).toBe('busy file');
    expect(dialog()!.querySelector('h2')!.textContent).toBe('Delete 10 skins?');
    expect(standIn.names('codex_theme_list')).toEqual([]);
  });

  it('after a successful delete the sheet closes, manage mode ends and the focus returns to Manage', async () => {
    await manageAll(2);
    click(button('Delete (2)')!);
    click(button('Delete', dialog()!)!);
    await settle();
    await settle();
    expect(dialog()).toBeNull();
    expect(shownIds()).toEqual([]);
    expect(manageButton().textContent).toBe('Manage');
    expect(document.activeElement).toBe(manageButton());
  });

  it('the selection survives page changes and select-all works on the page', async () => {
    installed = Array.from({ length: 14 }, (_, i) => skin(`s${String(i).padStart(2, '0')}`));
    await mount();
    click(manageButton());
    click(document.querySelector('[data-skin="s00"] .skin-select')!);
    click(button('2')!);
    click(document.querySelector('.themes-select-all input')!);
    expect(document.querySelector('.themes-select-count')!.textContent).toBe('3 selected');
    click(button('1')!);
    expect(document.querySelector<HTMLInputElement>('[data-skin="s00"] .skin-select')!.checked).toBe(true);
    expect(document.querySelector<HTMLInputElement>('.themes-select-all input')!.checked).toBe(false);
  });

  it('the active skin is never offered for deletion', async () => {
    installed = [skin('a'), skin('b')];
    standIn.answer('codex_theme_status', status({ activeTheme: 'a', daemon: { themeId: 'a', lastError: null } }));
    await mount();
    expect(entryEl('a').querySelector('[data-action="delete"]')).toBeNull();
    expect(primaryOf('a')).toBeNull();
    click(manageButton());
    click(document.querySelector('.themes-select-all input')!);
    expect(button('Delete (1)')).toBeDefined();
  });
});

describe('groups', () => {
  const groupChips = () => [...document.querySelectorAll('.themes-groups .skin-chip[data-chip]')].map((c) => [c.textContent, c.getAttribute('aria-pressed')]);

  it('creating: a blank name cannot be submitted; a name saves the whole list and switches the filter', async () => {
    installed = [skin('a'), skin('b', { origin: 'dev' })];
    vi.spyOn(crypto, 'randomUUID').mockReturnValue('11111111-2222-3333-4444-555555555555');
    await mount();
    expect(groupChips()).toEqual([['All', 'true'], ['Installed', 'false'], ['Development folder', 'false']]);
    click(button('+ New group')!);
    const input = dialog()!.querySelector('input')!;
    type(input, '   ');
    expect(button('Create', dialog()!)!.disabled).toBe(true);
    press(input, 'Enter');
    expect(standIn.names('set_settings')).toEqual([]);
    type(input, '  Fav ');
    press(input, 'Enter');
    await settle();
    await settle();
    expect(standIn.callsOf('set_settings').map((c) => (c.args.settings as AppSettings).skinGroups)).toEqual([
      [{ id: '11111111-2222-3333-4444-555555555555', name: 'Fav', skinIds: [] }],
    ]);
    expect(groupChips().at(-1)).toEqual(['Fav 0', 'true']);
    expect(shownIds()).toEqual([]);
    expect(document.activeElement).toBe(manageButton());
  });

  it('add, remove, rename and delete each save the whole list', async () => {
    installed = [skin('a'), skin('b')];
    saved = { ...saved, skinGroups: [{ id: 'g1', name: 'One', skinIds: ['x', 'a'] }, { id: 'g2', name: 'Two', skinIds: [] }] };
    await mount();
    const lastGroups = () => (standIn.callsOf('set_settings').at(-1)!.args.settings as AppSettings).skinGroups;

    click(manageButton());
    click(document.querySelector('.themes-select-all input')!);
    const select = document.querySelector<HTMLSelectElement>('.themes-add-to')!;
    act(() => {
      select.value = 'g1';
      select.dispatchEvent(new Event('change', { bubbles: true }));
    });
    await settle();
    expect(lastGroups()[0].skinIds).toEqual(['x', 'a', 'b']);
    expect(manageButton().textContent).toBe('Manage');

    click(document.querySelector('[data-chip="g1"]')!);
    expect(shownIds()).toEqual(['a', 'b']);
    click(manageButton());
    click(document.querySelector('[data-skin="a"] .skin-select')!);
    click(button('Remove from group')!);
    await settle();
    expect(lastGroups()[0].skinIds).toEqual(['x', 'b']);

    click(manageButton());
    click(button('Rename')!);
    const input = dialog()!.querySelector('input')!;
    expect(input.value).toBe('One');
    type(input, 'Uno');
    click(button('Save', dialog()!)!);
    await settle();
    expect(lastGroups().map((g) => g.name)).toEqual(['Uno', 'Two']);

    click(button('Delete', document.querySelector('.themes-groups')!)!);
    expect(dialog()!.textContent).toContain("Delete the group 'Uno'? The skins are kept.");
    click(button('Delete', dialog()!)!);
    await settle();
    expect(lastGroups()).toEqual([{ id: 'g2', name: 'Two', skinIds: [] }]);
    expect(groupChips()[0]).toEqual(['All', 'true']);
  });
});

describe('import', () => {
  it('the header button runs the import; a load follows', async () => {
    await mount();
    const lists = standIn.names('codex_theme_list').length;
    click(document.querySelector('.skin-import')!);
    await settle();
    expect(commands()).toContain('codex_theme_import');
    expect(standIn.names('codex_theme_list').length).toBe(lists + 1);
  });

  it.each([
    ['only names ending in .codexskin, any case', ['/a/X.CODEXSKIN', '/a/b.zip', '/a/c.codexskin'], null, ['/a/X.CODEXSKIN', '/a/c.codexskin']],
    ['stopping at the first rejection', ['/a/1.codexskin', '/a/2.codexskin', '/a/3.codexskin'], 2, ['/a/1.codexskin', '/a/2.codexskin']],
    ['nothing without a package', ['/a/b.zip'], null, []],
  ])('a drop imports %s', async (_name, paths, failAt, imported) => {
    let calls = 0;
    standIn.answer('codex_theme_import_path', () => {
      calls += 1;
      if (calls === failAt) throw { code: 'invalid_package', message: 'bad package' };
      return {};
    });
    await mount();
    standIn.emit('window://file-drop', { paths });
    await settle();
    await settle();
    expect(standIn.callsOf('codex_theme_import_path').map((c) => c.args.path)).toEqual(imported);
    expect(errorText()).toBe(failAt ? 'bad package' : null);
  });

  it('a drop after leaving the screen imports nothing, also when the screen left at once', async () => {
    view = render(screen());
    view.unmount();
    view = null;
    await settle();
    await mount();
    view!.unmount();
    view = null;
    await settle();
    standIn.emit('window://file-drop', { paths: ['/a/x.codexskin'] });
    await settle();
    expect(standIn.names('codex_theme_import_path')).toEqual([]);
  });
});

describe('storage and development folder', () => {
  it.each([
    ['a move with skips', { moved: ['a', 'b'], skipped: ['c'] }, 'Migrated 2 skin(s) (1 skipped — already at destination)'],
    ['a move without skips', { moved: ['a'], skipped: [] }, 'Migrated 1 skin(s)'],
    ['a cancelled dialog', null, null],
  ])('Change… after %s', async (_name, answer, note) => {
    standIn.answer('codex_theme_pick_store_dir', answer);
    await mount();
    click(button('Change…')!);
    await settle();
    expect(document.querySelector('.themes-storage [role="status"]')?.textContent ?? null).toBe(note);
  });

  it('Open runs outside the busy runner and its failure shows nothing', async () => {
    installed = [skin('a')];
    standIn.fail('codex_theme_open_store', { code: 'io', message: 'no opener' });
    await mount();
    standIn.hold('codex_theme_try_on');
    click(primaryOf('a')!);
    await settle();
    click(button('Open')!);
    await settle();
    expect(standIn.names('codex_theme_open_store')).toHaveLength(1);
    standIn.release('codex_theme_try_on');
    await settle();
    expect(errorText()).toBeNull();
  });

  it.each([
    ['trimmed by Save', '  /work/themes  ', 'save', '/work/themes'],
    ['null when blank, by Enter', '   ', 'enter', null],
  ])('the development folder is saved %s', async (_name, text, how, expected) => {
    saved = { ...saved, codexThemeDir: '/old' };
    await mount();
    const input = document.querySelector<HTMLInputElement>('.themes-devdir input')!;
    const save = document.querySelector<HTMLButtonElement>('[data-action="save-devdir"]')!;
    expect(save.disabled).toBe(true);
    type(input, text);
    if (how === 'save') click(save);
    else press(input, 'Enter');
    await settle();
    expect(standIn.callsOf('set_settings').map((c) => (c.args.settings as AppSettings).codexThemeDir)).toEqual([expected]);
  });
});

describe('skin links', () => {
  const LINKED = 'ver_0123456789abcdef0123';

  it('an id the catalogue does not hold gives the trusted-catalogue error and is dropped', async () => {
    standIn.answer('codex_theme_catalog', [entry('ver_ffffffffffffffffffff')]);
    await mount(LINKED);
    expect(errorText()).toBe('网页请求安装的 Sorvane 主题不在受信任目录中。');
    expect(handled).toBeGreaterThan(0);
    expect(dialog()).toBeNull();
  });

  it('Cancel and Escape drop the link without sending any command', async () => {
    standIn.answer('codex_theme_catalog', [entry(LINKED, { name: 'Aurora', source: 'Pixel Hall', rightsStatus: 'source-direct' })]);
    await mount(LINKED);
    expect(dialog()!.querySelector('h2')!.textContent).toBe('Install a skin from a web page?');
    expect(dialog()!.textContent).toContain('Aurora');
    expect(dialog()!.textContent).toContain('Pixel Hall');
    expect(dialog()!.textContent).toContain('Direct link to the source');
    expect(dialog()!.textContent).toContain('Applying it may restart Codex.');
    standIn.clear();
    click(button('Cancel', dialog()!)!);
    expect(handled).toBe(1);
    press(dialog()!, 'Escape');
    expect(handled).toBe(2);
    await settle();
    expect(actions()).toEqual([]);
  });

  const linkRows = () => [...dialog()!.querySelectorAll('.skin-detail-row')].map((row) => [row.querySelector('dt')!.textContent, row.querySelector('dd')!.textContent]);

  it.each([
    ['en', { author: 'lin', rightsStatus: 'redistributable' }, [['Author', '@lin'], ['Source', 'Sorvane community'], ['Redistribution', 'Can be mirrored publicly']]],
    ['zh-TW', { source: 'Pixel Hall', rightsStatus: 'source-direct' }, [['作者', '@bo'], ['來源', 'Pixel Hall'], ['再散布', '來源直接連結']]],
    ['de', { rightsStatus: 'constructor' }, [['Autor', '@bo'], ['Quelle', 'Sorvane-Community'], ['Weitergabe', 'Rechte noch nicht bestätigt']]],
  ])('the question shows its rows in %s', async (lang, fields, rows) => {
    localStorage.setItem('tvq.lang', lang);
    standIn.answer('codex_theme_catalog', [entry(LINKED, { name: 'Aurora', ...fields })]);
    await mount(LINKED);
    expect(linkRows()).toEqual(rows);
  });

  it('confirming installs, applies the answer\'s id and ends on the installed tab searching its name', async () => {
    standIn.answer('codex_theme_catalog', [entry(LINKED, { name: 'Aurora' })]);
    standIn.answer('codex_theme_install_online', () => {
      installed = [skin('aurora', { name: 'Aurora Skin' })];
      return { id: 'aurora', name: 'Aurora Skin' };
    });
    await mount(LINKED);
    standIn.clear();
    standIn.hold('codex_theme_apply');
    click(button('Install and apply', dialog()!)!);
    await settle();
    expect(document.querySelector<HTMLInputElement>('.themes-search input')!.value).toBe('Aurora');
    expect(document.querySelector('.segment[aria-checked="true"], .segment.is-selected, [role="radio"][aria-checked="true"]')?.textContent).toBe('Store');
    standIn.release('codex_theme_apply');
    await settle();
    await settle();
    expect(actions()).toEqual(['codex_theme_install_online', 'codex_theme_apply']);
    expect(standIn.callsOf('codex_theme_install_online')[0].args).toEqual({ skinId: LINKED });
    expect(standIn.callsOf('codex_theme_apply')[0].args).toEqual({ themeRef: 'aurora' });
    expect(document.querySelector<HTMLInputElement>('.themes-search input')!.value).toBe('Aurora Skin');
    expect(shownIds()).toEqual(['aurora']);
    expect(handled).toBe(1);
    expect(document.querySelector('.skin-import')!.hasAttribute('disabled')).toBe(false);
  });

  it('a link that arrives while offline waits for a successful Refresh', async () => {
    standIn.fail('codex_theme_catalog', { code: 'network', message: 'offline' }, 2);
    standIn.answer('codex_theme_catalog', [entry(LINKED)]);
    await mount(LINKED);
    expect(dialog()).toBeNull();
    expect(handled).toBe(0);
    await storeTab();
    click(button('Refresh')!);
    await settle();
    expect(dialog()!.querySelector('h2')!.textContent).toBe('Install a skin from a web page?');
  });

  it('leaving the screen stops the flow; it is asked again on return', async () => {
    standIn.answer('codex_theme_catalog', [entry(LINKED)]);
    standIn.answer('codex_theme_install_online', { id: 'aurora', name: 'Aurora' });
    await mount(LINKED);
    standIn.hold('codex_theme_install_online');
    click(button('Install and apply', dialog()!)!);
    await settle();
    view!.unmount();
    view = null;
    standIn.release('codex_theme_install_online');
    await settle();
    expect(standIn.names('codex_theme_apply')).toEqual([]);
    expect(handled).toBe(0);
    await mount(LINKED);
    expect(dialog()!.querySelector('h2')!.textContent).toBe('Install a skin from a web page?');
  });

  it('a pending link waits while an action runs', async () => {
    installed = [skin('a')];
    standIn.answer('codex_theme_catalog', [entry(LINKED)]);
    await mount();
    standIn.hold('codex_theme_try_on');
    click(primaryOf('a')!);
    await settle();
    await rerender(LINKED);
    expect(dialog()).toBeNull();
    standIn.release('codex_theme_try_on');
    await settle();
    expect(dialog()).not.toBeNull();
  });
});
