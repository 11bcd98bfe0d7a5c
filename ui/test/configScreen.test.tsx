import { describe, it, expect, beforeEach, afterEach, vi } from 'vitest';
import { standIn } from './support/standin';
import { configWorld } from './support/configWorld';
import { freshPage, mockMediaQueries } from './support/page';
import { click, press, settle } from './support/render';
import {
  EN,
  ZH,
  $,
  $$,
  banners,
  button,
  buttonsNamed,
  clickAndSettle,
  closeButton,
  closeConfig,
  dialog,
  inDialog,
  input,
  item,
  openConfig,
  type,
} from './support/configScreen';
import { translate } from '../src/i18n/languages';

// A fake stands in the routing panel's slot (the panel has tests of its own,
// routingPanel.test.tsx); here it only proves the screen hands it what it needs.
vi.mock('../src/config/slots', () => ({
  RoutingPanelSlot: ({ onStatus }: { onStatus: (s: unknown) => void }) => (
    <div data-slot="routing-panel">
      <button type="button" onClick={() => onStatus({ enabled: false, installed: true, version: '1.2.0', modelCount: 3, routes: [] })}>
        routing: disabled
      </button>
      <button type="button" onClick={() => onStatus({ enabled: true, installed: true, version: '1.2.0', modelCount: 3, routes: [{ locked: true, defaultModel: 'routed-model' }] })}>
        routing: enabled
      </button>
    </div>
  ),
}));

beforeEach(() => {
  freshPage();
  mockMediaQueries();
});

afterEach(() => {
  closeConfig();
  vi.restoreAllMocks();
});

const open = openConfig;

describe('loading', () => {
  it('shows the loading banner, loads once, then asks for the routing status and ignores its rejection', async () => {
    await open('single', { hold: ['codex_config_get'] });
    expect(banners()).toEqual([EN.loading]);
    expect($('.cfg-overview')).toBeNull();
    standIn.release('codex_config_get');
    await settle();
    await settle();
    expect(standIn.names()).toEqual(['codex_config_get', 'quorix_status']);
    expect(banners()).toEqual([]);
    expect($('.cfg-overview h2')!.textContent).toBe(EN.singleMode);
    expect($('.cfg-path-line')!.textContent).toBe(`${EN.currentPath}：Codex → acme`);
  });

  it('a rejected load leaves only the error banner', async () => {
    standIn.fail('codex_config_get', { code: 'io', message: 'config.toml 无法读取' });
    await open('single');
    expect(banners()).toEqual(['config.toml 无法读取']);
    expect($('.cfg-overview')).toBeNull();
    expect($('[role="radiogroup"]')).toBeNull();
    expect(standIn.names()).not.toContain('quorix_status');
  });

  it.each([
    ['zh-CN', ZH],
    ['zh-TW', ZH],
    ['fr', EN],
    ['ar', EN],
  ] as const)('in %s the copy table is the right one and the header follows the main tables', async (lang, copy) => {
    await open('single', { lang });
    expect($('.navbar-title')!.textContent).toBe(translate(lang, 'nav.config'));
    expect($$('.cfg-tabs [role="radio"]').map((r) => r.textContent)).toEqual([copy.connections, copy.behavior, `${copy.tools} (2)`, copy.advanced]);
    expect($('.cfg-path-line')!.textContent).toBe(`${copy.currentPath}：Codex → acme`);
  });
});

describe('overview', () => {
  it.each([
    ['empty', EN.notConfigured, EN.notConfigured, 'Codex → —', '—', EN.missing, EN.noBackup],
    ['single', EN.singleMode, EN.available, 'Codex → acme', 'gpt-5.6-sol', EN.configured, EN.noBackup],
    ['backup', EN.singleMode, EN.available, 'Codex → acme', 'gpt-5.6-sol', EN.configured, EN.backupReady],
    ['quorix', EN.multiMode, EN.available, 'Codex → Quorix → Provider', 'gpt-5.6-sol', EN.configured, EN.noBackup],
    ['parseError', EN.notConfigured, EN.connectionError, 'Codex → —', '—', EN.missing, EN.noBackup],
  ] as const)('%s: mode, badge, path and summaries', async (scenario, heading, badge, path, model, credentials, backup) => {
    await open(scenario);
    expect($('.cfg-overview h2')!.textContent).toBe(heading);
    expect($('.cfg-overview .cfg-badge')!.textContent).toBe(badge);
    expect($('.cfg-path-line .mono')!.textContent).toBe(path);
    expect(item('.cfg-overview', 'model')).toBe(model);
    expect(item('.cfg-overview', 'credentials')).toBe(credentials);
    expect(item('.cfg-overview', 'backup')).toBe(backup);
  });

  it('counts enabled MCP servers over all of them', async () => {
    await open('single');
    expect(item('.cfg-overview', 'mcp')).toBe('1/ 2');
  });

  it('a parse error disables the provider openers but not the rows, and its button opens the raw editor on Advanced', async () => {
    await open('parseError');
    expect(button(EN.manageSingle).disabled).toBe(true);
    expect(button(EN.addProvider).disabled).toBe(true);
    click($('[data-provider="zorv"]')!);
    expect(dialog()!.querySelector('.cfg-dialog-title')!.textContent).toBe(EN.configureConnection);
    click(closeButton());
    await clickAndSettle(button(EN.discard));
    click(button(EN.invalid));
    expect($('.cfg-tabs [aria-checked="true"]')!.textContent).toBe(EN.advanced);
    expect(dialog()!.querySelector('.cfg-dialog-title')!.textContent).toBe(EN.editRaw);
  });
});

describe('connection modes', () => {
  it('the content returns to the top when the tab or the mode changes', async () => {
    await open('single');
    const body = $('.screen-body')!;
    body.scrollTop = 240;
    click($$('.cfg-tabs [role="radio"]')[1]);
    expect(body.scrollTop).toBe(0);
    click($$('.cfg-tabs [role="radio"]')[0]);
    body.scrollTop = 240;
    click($('[data-mode="multi"]')!);
    expect(body.scrollTop).toBe(0);
  });

  it('a quorix snapshot opens in multi with "—" on the single card; switching to single stays', async () => {
    await open('quorix');
    expect($('[data-mode="multi"]')!.getAttribute('aria-pressed')).toBe('true');
    expect($('[data-mode="multi"] .cfg-mode-line')!.textContent).toBe('Quorix 0.9.1 · 7 models');
    expect($('[data-slot="routing-panel"]')).not.toBeNull();
    click($('[data-mode="single"]')!);
    expect($('[data-card="connection"] h3')!.textContent).toBe(EN.notConfigured);
    for (const name of ['provider', 'model', 'baseUrl']) expect(item('[data-card="connection"]', name)).toBe('—');
    expect($('[data-mode="single"] .cfg-mode-line')!.textContent).toBe(EN.notConfigured);
    click($$('.cfg-tabs [role="radio"]')[1]);
    click($$('.cfg-tabs [role="radio"]')[0]);
    expect($('[data-mode="single"]')!.getAttribute('aria-pressed')).toBe('true');
  });

  it('the routing panel’s status replaces the screen’s; an enabled one switches to multi and its locked route names the model', async () => {
    await open('single');
    click($('[data-mode="multi"]')!);
    click(button('routing: disabled'));
    expect($('.cfg-overview h2')!.textContent).toBe(EN.singleMode);
    expect($('[data-mode="multi"] .cfg-mode-line')!.textContent).toBe('Quorix 1.2.0 · 3 models');
    click($('[data-mode="single"]')!);
    expect($('[data-mode="single"]')!.getAttribute('aria-pressed')).toBe('true');
    click($('[data-mode="multi"]')!);
    click(button('routing: enabled'));
    expect($('.cfg-overview h2')!.textContent).toBe(EN.multiMode);
    expect(item('.cfg-overview', 'model')).toBe('routed-model');
  });
});

// The relay address the stand-in back end reports (config-world.js).
const RELAY = 'https://relay.build.test/v1';

describe('provider list and dialog', () => {
  it('lists the relay first, once, with its tag, then the file’s own entries', async () => {
    await open('quorix', { overrides: { snapshot: { providers: [{ id: 'zorv', name: 'old', baseUrl: 'x', wireApi: 'chat' }, { id: 'quorix', name: 'Q', baseUrl: 'y', wireApi: 'responses' }, { id: 'acme', name: '', baseUrl: '', wireApi: '' }] } } });
    click($('[data-mode="single"]')!);
    expect($$('.cfg-provider-row').map((r) => r.dataset.provider)).toEqual(['zorv', 'acme']);
    expect($('[data-provider="zorv"] .tag')!.textContent).toBe(EN.recommended);
    expect($('[data-provider="zorv"] .cfg-provider-line')!.textContent).toBe(`zorv · ${RELAY}`);
    expect($('[data-provider="acme"] .cfg-provider-line')!.textContent).toBe(`acme · ${EN.automatic}`);
    expect($('[data-card="providers"] h3')!.textContent).toBe('2');
  });

  it('the relay entry carries the address the back end reports, not one of its own', async () => {
    await open('single', { overrides: { snapshot: { relayApiBase: 'https://relay.other.test/v1' } } });
    expect($('[data-provider="zorv"] .cfg-provider-line')!.textContent).toBe('zorv · https://relay.other.test/v1');
    click($('[data-provider="zorv"]')!);
    expect(input(EN.baseUrl).value).toBe('https://relay.other.test/v1');
  });

  it('a row opens step 2 with its entry; Next stays disabled for a blank base URL', async () => {
    await open('single');
    click($('[data-provider="zorv"]')!);
    expect(dialog()!.querySelector('.cfg-eyebrow')!.textContent).toBe(`${EN.step} 2 / 3`);
    expect(input(EN.provider).value).toBe('zorv');
    expect(input(EN.baseUrl).value).toBe(RELAY);
    const key = input(EN.apiKey);
    expect([key.type, key.getAttribute('autocomplete'), key.getAttribute('spellcheck'), key.value]).toEqual(['password', 'new-password', 'false', '']);
    expect(key.placeholder).toBe(`${EN.configured} · ${EN.apiKeyHint}`);
    type(input(EN.baseUrl), '   ');
    expect(inDialog(EN.next).disabled).toBe(true);
    type(input(EN.baseUrl), 'https://x.test/v1');
    expect(inDialog(EN.next).disabled).toBe(false);
  });

  it('"new" opens step 1 with the add card active; a card fills provider and base URL and stays', async () => {
    await open('single');
    click(button(EN.addProvider));
    expect(dialog()!.querySelector('.cfg-dialog-title')!.textContent).toBe(EN.chooseProvider);
    expect(dialog()!.querySelector('.cfg-choice.is-active')!.getAttribute('data-provider')).toBe('');
    click(dialog()!.querySelector('[data-provider="acme"]')!);
    expect(dialog()!.querySelector('.cfg-choice.is-active')!.getAttribute('data-provider')).toBe('acme');
    click(inDialog(EN.next));
    expect(input(EN.baseUrl).value).toBe('https://llm.acme.test/v1');
  });

  it('fetching models turns the model into a select until the base URL changes', async () => {
    await open('single', { overrides: { snapshot: { model: 'house-model' } } });
    click($('[data-provider="acme"]')!);
    click(inDialog(EN.next));
    expect(input(EN.model).tagName).toBe('INPUT');
    await clickAndSettle(inDialog(EN.fetchModels));
    expect(standIn.callsOf('codex_config_fetch_models').map((c) => c.args)).toEqual([{ baseUrl: 'https://llm.acme.test/v1' }]);
    expect(banners()).toEqual(['Fetched 3 models']);
    const select = input(EN.model);
    expect(select.tagName).toBe('SELECT');
    expect([...select.querySelectorAll('option')].map((o) => o.value)).toEqual(['house-model', ...configWorld.MODELS]);
    click(inDialog(EN.previous));
    type(input(EN.baseUrl), 'https://llm.acme.test/v2');
    click(inDialog(EN.next));
    expect(input(EN.model).tagName).toBe('INPUT');
  });

  it('a failed fetch keeps the list and shows the message', async () => {
    await open('single');
    click($('[data-provider="acme"]')!);
    click(inDialog(EN.next));
    standIn.fail('codex_config_fetch_models', { code: 'http_status', message: 'HTTP 401' }, 1);
    await clickAndSettle(inDialog(EN.fetchModels));
    expect(banners()).toEqual(['HTTP 401']);
    expect(input(EN.model).tagName).toBe('INPUT');
  });

  it.each([
    ['without a key', 'single', '', ['codex_config_save_basic'], EN.providerSaved],
    ['with a key', 'single', '  sk-new  ', ['codex_config_save_basic', 'codex_config_set_api_key'], EN.providerSaved],
    ['while Codex runs', 'running', '', ['codex_config_save_basic'], EN.savedRunning],
  ] as const)('saving %s sends the whole untrimmed form, then the key as typed', async (_name, scenario, key, sent, text) => {
    await open(scenario);
    click($('[data-provider="acme"]')!);
    type(input(EN.provider), ' acme ');
    type(input(EN.apiKey), key);
    click(inDialog(EN.next));
    type(input(EN.model), 'gpt-5.6-mini ');
    standIn.clear();
    await clickAndSettle(inDialog(EN.saveAndEnable));
    expect(standIn.names()).toEqual(sent);
    expect(standIn.callsOf('codex_config_save_basic')[0].args).toEqual({
      input: {
        model: 'gpt-5.6-mini ',
        provider: ' acme ',
        baseUrl: 'https://llm.acme.test/v1',
        reasoningEffort: 'high',
        personality: '',
        approvalPolicy: '',
        sandboxMode: '',
        disableResponseStorage: false,
        goalMode: false,
        imageGenerationCompatibility: false,
      },
    });
    if (key) expect(standIn.callsOf('codex_config_set_api_key')[0].args).toEqual({ apiKey: key });
    expect(banners()).toEqual([text]);
    expect(dialog()).toBeNull();
    expect(item('[data-card="connection"]', 'model')).toBe('gpt-5.6-mini');
  });

  it('a rejected key save keeps the dialog, the typed values and the earlier snapshot', async () => {
    await open('single');
    click($('[data-provider="acme"]')!);
    type(input(EN.apiKey), 'sk-typo');
    click(inDialog(EN.next));
    type(input(EN.model), 'gpt-5.6-mini');
    standIn.fail('codex_config_set_api_key', { code: 'write_failed', message: 'auth.json 写入失败' }, 1);
    await clickAndSettle(inDialog(EN.saveAndEnable));
    expect(banners()).toEqual(['auth.json 写入失败']);
    expect(input(EN.model).value).toBe('gpt-5.6-mini');
    click(inDialog(EN.previous));
    expect(input(EN.apiKey).value).toBe('sk-typo');
    expect(item('[data-card="connection"]', 'model')).toBe('gpt-5.6-sol');
  });

  it('closing a changed provider dialog asks; Discard returns the form and the next opening starts clean', async () => {
    await open('single');
    click($('[data-provider="acme"]')!);
    type(input(EN.baseUrl), 'https://other.test/v1');
    press(dialog()!, 'Escape');
    expect($('[data-confirm="discard"]')).not.toBeNull();
    click(button(EN.keepEditing));
    expect(input(EN.baseUrl).value).toBe('https://other.test/v1');
    click(closeButton());
    await clickAndSettle(button(EN.discard));
    expect(dialog()).toBeNull();
    click(button(EN.editConnection));
    expect(input(EN.baseUrl).value).toBe('https://llm.acme.test/v1');
  });
});

describe('behaviour', () => {
  it('edits left when the discard question is only closed do not reach the next save', async () => {
    await open('single');
    click(button(EN.addProvider));
    press(dialog()!, 'Escape');
    press($('[data-confirm="discard"]')!, 'Escape');
    expect(dialog()).toBeNull();
    click($$('.cfg-tabs [role="radio"]')[1]);
    click(button(EN.editBehavior));
    type(dialog()!.querySelector<HTMLSelectElement>('select[data-field="personality"]')!, 'friendly');
    await clickAndSettle(inDialog(EN.saveBehavior));
    expect(standIn.callsOf('codex_config_save_basic')[0].args).toMatchObject({
      input: { provider: 'acme', baseUrl: 'https://llm.acme.test/v1', personality: 'friendly' },
    });
  });

  it('offers the options with the automatic choice; the danger note shows at once in the dialog and on the tab only after saving', async () => {
    await open('single');
    click($$('.cfg-tabs [role="radio"]')[1]);
    expect(item('[data-tab="behavior"]', 'reasoning')).toBe('high');
    expect(item('[data-tab="behavior"]', 'personality')).toBe(EN.automatic);
    click(button(EN.editBehavior));
    const select = (field: string) => dialog()!.querySelector<HTMLSelectElement>(`select[data-field="${field}"]`)!;
    expect([...select('reasoningEffort').options].map((o) => [o.value, o.textContent])).toEqual([
      ['', EN.automatic],
      ['minimal', 'Minimal'],
      ['low', 'Low'],
      ['medium', 'Medium'],
      ['high', 'High'],
      ['xhigh', 'XHigh'],
    ]);
    expect(inDialog(EN.saveBehavior).disabled).toBe(true);
    type(select('approvalPolicy'), 'never');
    type(select('sandboxMode'), 'danger-full-access');
    click(dialog()!.querySelector('[data-field="goalMode"] [role="switch"]')!);
    expect(dialog()!.querySelector('.cfg-danger')!.textContent).toBe(EN.dangerousCombination);
    expect($('[data-tab="behavior"] .cfg-danger')).toBeNull();
    await clickAndSettle(inDialog(EN.saveBehavior));
    expect(standIn.callsOf('codex_config_save_basic')[0].args).toMatchObject({
      input: { provider: 'acme', model: 'gpt-5.6-sol', approvalPolicy: 'never', sandboxMode: 'danger-full-access', goalMode: true },
    });
    expect(banners()).toEqual([EN.behaviorSaved]);
    expect($('[data-tab="behavior"] .cfg-danger')).not.toBeNull();
    expect(item('[data-tab="behavior"]', 'goalMode')).toBe(EN.enabled);
  });

  it('a second press on Edit behavior while the dialog is open keeps what was chosen', async () => {
    await open('single');
    click($$('.cfg-tabs [role="radio"]')[1]);
    click(button(EN.editBehavior));
    type(dialog()!.querySelector<HTMLSelectElement>('select[data-field="reasoningEffort"]')!, 'low');
    click(button(EN.editBehavior));
    await settle();
    expect(dialog()!.querySelector<HTMLSelectElement>('select[data-field="reasoningEffort"]')!.value).toBe('low');
    await clickAndSettle(inDialog(EN.saveBehavior));
    expect(standIn.callsOf('codex_config_save_basic')[0].args).toMatchObject({ input: { reasoningEffort: 'low' } });
  });

  it('Keep editing reopens with the changes; Discard closes and returns the values from the opening', async () => {
    await open('single');
    click($$('.cfg-tabs [role="radio"]')[1]);
    click(button(EN.editBehavior));
    const reasoning = () => dialog()!.querySelector<HTMLSelectElement>('select[data-field="reasoningEffort"]')!;
    type(reasoning(), 'low');
    click(inDialog(EN.cancel));
    expect(dialog()!.querySelector('[data-confirm="discard"]')).not.toBeNull();
    click(button(EN.keepEditing));
    await settle();
    expect(reasoning().value).toBe('low');
    click(inDialog(EN.cancel));
    await clickAndSettle(button(EN.discard));
    expect($('[data-dialog]')).toBeNull();
    click(button(EN.editBehavior));
    expect(reasoning().value).toBe('high');
    click(inDialog(EN.cancel));
    expect($('[data-confirm]')).toBeNull();
  });
});

describe('credential dialog and confirmations', () => {
  it('a saved key is applied and the typed key cleared; the switch shows it only while typed', async () => {
    await open('empty');
    click(button(EN.rotateKey));
    expect(dialog()!.querySelector('[data-key-state]')!.textContent).toBe(EN.missing);
    expect(buttonsNamed(EN.deleteApiKey)).toEqual([]);
    const field = input(EN.apiKey);
    expect(document.activeElement).toBe(field);
    expect(dialog()!.querySelector<HTMLButtonElement>('[role="switch"]')!.disabled).toBe(true);
    type(field, 'sk-one');
    click(dialog()!.querySelector('[role="switch"]')!);
    expect(input(EN.apiKey).type).toBe('text');
    await clickAndSettle(inDialog(EN.saveApiKey));
    expect(standIn.callsOf('codex_config_set_api_key')[0].args).toEqual({ apiKey: 'sk-one' });
    expect(banners()).toEqual([EN.apiKeySaved]);
    expect(dialog()).toBeNull();
    click(button(EN.rotateKey));
    expect([input(EN.apiKey).value, input(EN.apiKey).type]).toEqual(['', 'password']);
  });

  it('delete closes the dialog first; Cancel reopens it; a rejection keeps the confirmation; success deletes', async () => {
    await open('single');
    click(button(EN.rotateKey));
    click(inDialog(EN.deleteApiKey));
    expect($('[data-dialog="credential"]')).toBeNull();
    expect($('[data-confirm="delete-api-key"] p')!.textContent).toBe(EN.confirmDeleteApiKey);
    expect(document.activeElement!.textContent).toBe(EN.cancel);
    click(button(EN.cancel));
    expect($('[data-dialog="credential"]')).not.toBeNull();
    click(inDialog(EN.deleteApiKey));
    standIn.fail('codex_config_delete_api_key', { code: 'io', message: 'auth.json busy' }, 1);
    await clickAndSettle(button(EN.deleteApiKey, $('[data-confirm]')!));
    expect(banners()).toEqual(['auth.json busy']);
    expect($('[data-confirm="delete-api-key"]')).not.toBeNull();
    await clickAndSettle(button(EN.deleteApiKey, $('[data-confirm]')!));
    expect(banners()).toEqual([EN.apiKeyDeleted]);
    expect($('[data-confirm]')).toBeNull();
    expect(item('[data-card="connection"]', 'credentials')).toBe(EN.missing);
  });

  it('Escape and the backdrop only close a confirmation', async () => {
    await open('single');
    click(button(EN.rotateKey));
    type(input(EN.apiKey), 'sk-half');
    press(dialog()!, 'Escape');
    press($('[data-confirm]')!, 'Escape');
    expect($('[role="dialog"]')).toBeNull();
    click(button(EN.rotateKey));
    type(input(EN.apiKey), 'sk-half');
    click(closeButton());
    click($('.sheet-scrim')!);
    expect($('[role="dialog"]')).toBeNull();
    expect(standIn.names()).toEqual(['codex_config_get', 'quorix_status']);
  });

  it('the kinds the other tabs ask for: their texts, commands and success texts', async () => {
    await open('backup', { lang: 'zh-CN' });
    click($$('.cfg-tabs [role="radio"]')[2]);
    click($(`[data-card="mcp"] button[aria-label="${ZH.delete} search"]`)!);
    expect($('[data-confirm="delete-mcp"] p')!.textContent).toBe('确认删除 MCP “search”？');
    await clickAndSettle(button(ZH.delete, $('[data-confirm]')!));
    expect(standIn.callsOf('codex_config_delete_mcp')[0].args).toEqual({ name: 'search' });
    expect(banners()).toEqual([ZH.saved]);
    click($$('.cfg-tabs [role="radio"]')[3]);
    click(button(ZH.restore));
    expect($('[data-confirm="restore"] h2')!.textContent).toBe(ZH.restore);
    await clickAndSettle(button(ZH.restore, $('[data-confirm]')!));
    expect(banners()).toEqual([ZH.restored]);
  });
});

describe('the locked rule and the dialog shell', () => {
  it('while an action runs, every command button is disabled; tabs, modes and openers stay usable', async () => {
    await open('single');
    click($('[data-provider="acme"]')!);
    click(inDialog(EN.next));
    standIn.hold('codex_config_save_basic');
    click(inDialog(EN.saveAndEnable));
    await settle();
    expect(inDialog(EN.saveAndEnable).disabled).toBe(true);
    expect(inDialog(EN.fetchModels).disabled).toBe(true);
    expect(inDialog(EN.saveAndEnable).querySelector('.is-spinning')).not.toBeNull();
    expect(closeButton().disabled).toBe(false);
    click(closeButton());
    click($$('.cfg-tabs [role="radio"]')[1]);
    expect($('[data-tab="behavior"]')).not.toBeNull();
    click(button(EN.editBehavior));
    expect(inDialog(EN.saveBehavior).disabled).toBe(true);
    standIn.release('codex_config_save_basic');
    await settle();
    await settle();
  });

  it('dialogs are modal, labelled by their title, start on their first control, and close with "关闭" in every language', async () => {
    await open('single', { lang: 'fr' });
    click($('[data-provider="acme"]')!);
    const d = dialog()!;
    expect(d.getAttribute('aria-modal')).toBe('true');
    expect(document.getElementById(d.getAttribute('aria-labelledby')!)!.textContent).toBe(EN.configureConnection);
    expect(document.activeElement).toBe(input(EN.provider));
    expect(d.querySelector('.cfg-dialog-close')!.getAttribute('aria-label')).toBe('关闭');
  });

  it('keys, the raw text and the snapshot never reach storage or the error log', async () => {
    await open('single');
    click(button(EN.rotateKey));
    type(input(EN.apiKey), 'sk-typed-secret');
    await clickAndSettle(inDialog(EN.saveApiKey));
    standIn.fail('codex_config_save_basic', { code: 'io', message: 'disk full' });
    click($('[data-provider="acme"]')!);
    type(input(EN.apiKey), 'sk-second-secret');
    click(inDialog(EN.next));
    await clickAndSettle(inDialog(EN.saveAndEnable));
    const kept = [...Object.values({ ...localStorage }), ...Object.values({ ...sessionStorage }), ...standIn.callsOf('log_frontend_error').map((c) => JSON.stringify(c.args))].join('\n');
    for (const secret of ['sk-typed-secret', 'sk-second-secret', configWorld.FILE_KEY, 'model_providers']) expect(kept).not.toContain(secret);
  });

  it('back-end texts are drawn as text', async () => {
    standIn.fail('codex_config_get', { code: 'io', message: '<img src=x onerror=alert(1)>' });
    await open('single');
    expect(banners()).toEqual(['<img src=x onerror=alert(1)>']);
    expect($('.cfg-banners img')).toBeNull();
  });
});
