import { describe, it, expect, beforeEach, afterEach, vi } from 'vitest';
import { standIn } from './support/standin';
import { configWorld } from './support/configWorld';
import { freshPage, mockMediaQueries } from './support/page';
import { click, settle } from './support/render';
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
  openConfig,
  type,
} from './support/configScreen';

beforeEach(() => {
  freshPage();
  mockMediaQueries();
});

afterEach(() => {
  closeConfig();
  vi.restoreAllMocks();
});

const tab = (index: 2 | 3) => click($$('.cfg-tabs [role="radio"]')[index]);
const rows = () => $$('[data-card="mcp"] .cfg-mcp-row');
const row = (name: string) => $(`[data-mcp="${name}"]`)!;
const rowSwitch = (name: string) => row(name).querySelector<HTMLButtonElement>('[role="switch"]')!;
const title = () => dialog()!.querySelector('.cfg-dialog-title')!.textContent;
const eyebrow = () => dialog()!.querySelector('.cfg-dialog-heading .cfg-eyebrow')!.textContent;
const editor = () => dialog()!.querySelector<HTMLTextAreaElement>('textarea[aria-label="config.toml"]')!;
const upserts = () => standIn.callsOf('codex_config_upsert_mcp').map((c) => c.args.input);
const diagnostics = (name: string) => $(`[data-card="diagnostics"] [data-item="${name}"] dd`)!;

async function openTools(scenario: Parameters<typeof openConfig>[0] = 'single', options: Parameters<typeof openConfig>[1] = {}) {
  await openConfig(scenario, options);
  tab(2);
}

describe('MCP card', () => {
  it('lists the servers in the file’s order with transport, command line and the sensitive tag', async () => {
    await openTools('single', {
      overrides: {
        snapshot: {
          mcpServers: [
            { name: 'zeta', enabled: true, transport: 'stdio', command: 'uvx', args: ['', 'serve', ''], url: null, hasSensitiveValues: false },
            { name: 'alpha', enabled: false, transport: 'http', command: null, args: [], url: 'https://a.test/mcp', hasSensitiveValues: true },
          ],
        },
      },
    });
    const card = $('[data-card="mcp"]')!;
    expect(card.getAttribute('aria-label')).toBe(EN.mcpServers);
    expect(card.querySelector('h3')!.textContent).toBe('2');
    expect(card.querySelector('.cfg-muted')!.textContent).toBe(EN.mcpHint);
    expect(rows().map((r) => [r.querySelector('.cfg-transport-badge')!.textContent, r.querySelector('.cfg-mcp-name')!.textContent, r.querySelector('.cfg-mcp-line')!.textContent])).toEqual([
      ['stdio', 'zeta', 'uvx serve'],
      ['http', 'alpha', 'https://a.test/mcp'],
    ]);
    expect(row('zeta').querySelector('.tag')).toBeNull();
    expect(row('alpha').querySelector('.tag')!.textContent).toBe(EN.sensitive);
    expect(rowSwitch('zeta').getAttribute('aria-label')).toBe(`${EN.enabled} zeta`);
    expect(rowSwitch('alpha').getAttribute('aria-checked')).toBe('false');
    expect(row('alpha').querySelector('[aria-label]:not([role])')!.getAttribute('aria-label')).toBe(`${EN.delete} alpha`);
    expect(button(EN.addMcp).disabled).toBe(false);
  });

  it('an empty list shows its box; a parse error disables adding', async () => {
    await openTools('empty');
    expect($('[data-card="mcp"] .cfg-empty')!.textContent).toBe(EN.emptyMcp);
    expect(rows()).toEqual([]);
    closeConfig();
    await openTools('parseError');
    expect(button(EN.addMcp).disabled).toBe(true);
  });

  it('the switch sends the server as the file holds it with the new state; the locked rule holds while it runs', async () => {
    await openTools('single', {
      overrides: { snapshot: { mcpServers: [{ name: 'ctx', enabled: true, transport: 'stdio', command: 'npx', args: [' -y ', ''], url: null, hasSensitiveValues: false }] } },
    });
    standIn.hold('codex_config_upsert_mcp');
    click(rowSwitch('ctx'));
    await settle();
    expect(upserts()).toEqual([{ originalName: 'ctx', name: 'ctx', enabled: false, transport: 'stdio', command: 'npx', args: [' -y ', ''], url: null }]);
    expect(rowSwitch('ctx').disabled).toBe(true);
    // Openers stay usable while locked; the dialog's commands do not.
    click(button(EN.configureImage));
    expect(inDialog(EN.saveImageApiKey).disabled).toBe(true);
    click(closeButton());
    standIn.release('codex_config_upsert_mcp');
    await settle();
    await settle();
    expect(rowSwitch('ctx').getAttribute('aria-checked')).toBe('false');
    expect(banners()).toEqual([EN.mcpSaved]);
  });

  it('a rejected switch shows the file’s state again and the message', async () => {
    await openTools('single');
    standIn.fail('codex_config_upsert_mcp', { code: 'engine', message: 'config.toml 被锁定' });
    await clickAndSettle(rowSwitch('search'));
    expect(upserts()[0]).toMatchObject({ originalName: 'search', enabled: true, transport: 'http', command: null, args: [], url: 'https://mcp.test/sse' });
    expect(rowSwitch('search').getAttribute('aria-checked')).toBe('false');
    expect(banners()).toEqual(['config.toml 被锁定']);
  });
});

describe('MCP dialog', () => {
  it('a new server: titles, three argument lines, the transport round trip, and what is sent', async () => {
    await openTools('single');
    click(button(EN.addMcp));
    expect([eyebrow(), title()]).toEqual([EN.newMcp, EN.newMcp]);
    expect(dialog()!.querySelector('.cfg-dialog--wide')).not.toBeNull();
    expect(input(EN.name).placeholder).toBe(EN.namePlaceholder);
    expect(inDialog(EN.saveMcp).disabled).toBe(true);
    type(input(EN.name), 'docs ');
    expect(title()).toBe('docs ');
    type(input(EN.command), ' uvx ');
    type(input(EN.args), 'serve\n\n  --port 9 ');
    click(dialog()!.querySelectorAll<HTMLElement>('.cfg-transport [role="radio"]')[1]);
    expect(input(EN.url).placeholder).toBe('https://example.com/mcp');
    expect(inDialog(EN.saveMcp).disabled).toBe(true);
    click(dialog()!.querySelectorAll<HTMLElement>('.cfg-transport [role="radio"]')[0]);
    expect(input(EN.command).value).toBe(' uvx ');
    expect(input(EN.args).value).toBe('serve\n\n  --port 9 ');
    await clickAndSettle(inDialog(EN.saveMcp));
    expect(upserts()).toEqual([{ originalName: null, name: 'docs', enabled: true, transport: 'stdio', command: 'uvx', args: ['serve', '--port 9'], url: null }]);
    expect(dialog()).toBeNull();
    expect(banners()).toEqual([EN.mcpSaved]);
    expect(rows().map((r) => r.querySelector('.cfg-mcp-line')!.textContent)).toEqual(['npx -y context7', 'https://mcp.test/sse', 'uvx serve --port 9']);
  });

  it('saved as http it sends no command and no arguments, though the form kept them', async () => {
    await openTools('single');
    click(button(EN.addMcp));
    type(input(EN.name), 'remote');
    type(input(EN.command), 'npx');
    type(input(EN.args), 'a\nb');
    click(dialog()!.querySelectorAll<HTMLElement>('.cfg-transport [role="radio"]')[1]);
    type(input(EN.url), ' https://r.test/mcp ');
    await clickAndSettle(inDialog(EN.saveMcp));
    expect(upserts()).toEqual([{ originalName: null, name: 'remote', enabled: true, transport: 'http', command: null, args: [], url: 'https://r.test/mcp' }]);
  });

  it('editing: a trailing blank is no change, a rename sends the old name, a taken name keeps the dialog', async () => {
    await openTools('single');
    click(row('context7').querySelector('.cfg-mcp-open')!);
    expect([eyebrow(), title()]).toEqual([EN.editMcp, 'context7']);
    expect(input(EN.args).value).toBe('-y\ncontext7');
    expect($('[data-note="sensitive-kept"]')).toBeNull();
    type(input(EN.name), 'context7 ');
    expect(inDialog(EN.saveMcp).disabled).toBe(true);
    click(closeButton());
    expect($('[data-confirm]')).toBeNull();

    click(row('context7').querySelector('.cfg-mcp-open')!);
    type(input(EN.name), 'search');
    standIn.fail('codex_config_upsert_mcp', { code: 'engine', message: 'MCP 名称已存在：search' }, 1);
    await clickAndSettle(inDialog(EN.saveMcp));
    expect(banners()).toEqual(['MCP 名称已存在：search']);
    expect(input(EN.name).value).toBe('search');
    type(input(EN.name), 'context8');
    await clickAndSettle(inDialog(EN.saveMcp));
    expect(upserts()[1]).toMatchObject({ originalName: 'context7', name: 'context8', command: 'npx', args: ['-y', 'context7'] });
    expect(rows().map((r) => r.dataset.mcp)).toEqual(['context8', 'search']);
  });

  it('a server with sensitive values says they are kept; discarding rebuilds the form from the file', async () => {
    await openTools('single', { lang: 'zh-CN' });
    click(row('search').querySelector('.cfg-mcp-open')!);
    expect($('[data-note="sensitive-kept"]')!.textContent).toBe(ZH.sensitiveKept);
    type(input(ZH.url), 'https://changed.test');
    click(closeButton());
    expect($('[data-confirm="discard"]')).not.toBeNull();
    click(button(ZH.keepEditing));
    expect(input(ZH.url).value).toBe('https://changed.test');
    click(closeButton());
    click(button(ZH.discard));
    click(row('search').querySelector('.cfg-mcp-open')!);
    expect(input(ZH.url).value).toBe('https://mcp.test/sse');
    expect(standIn.names()).not.toContain('codex_config_upsert_mcp');
  });
});

describe('image generation', () => {
  it('the card shows the key state, the base URL and the model with their fallbacks', async () => {
    await openTools('single', { overrides: { snapshot: { imageGenerationModel: '' } } });
    const card = $('[data-card="image"]')!;
    expect(card.querySelector('.cfg-eyebrow')!.textContent).toBe(EN.imageTool);
    expect(card.querySelector('h3')!.textContent).toBe(EN.missing);
    expect(card.querySelector('.cfg-badge')!.textContent).toBe(EN.notConfigured);
    expect(card.querySelector('[data-item="imageBaseUrl"] dd')!.textContent).toBe('—');
    expect(card.querySelector('[data-item="imageModel"] dd')!.textContent).toBe('gpt-image-2');
    closeConfig();
    await openTools('single', { overrides: { snapshot: { imageGenerationApiKeyConfigured: true, imageGenerationModel: 'flux-pro', imageGenerationBaseUrl: 'https://img.test/v1' } } });
    expect($('[data-card="image"] h3')!.textContent).toBe(EN.configured);
    expect($('[data-card="image"] .cfg-badge')!.textContent).toBe(EN.available);
    expect($('[data-card="image"] [data-item="imageBaseUrl"] dd')!.textContent).toBe('https://img.test/v1');
    expect($('[data-card="image"] [data-item="imageModel"] dd')!.textContent).toBe('flux-pro');
  });

  it('saving needs a typed key, sends the values as typed, and only then can models be fetched', async () => {
    await openTools('single', { overrides: { snapshot: { imageGenerationBaseUrl: 'https://img.test/v1' } } });
    click(button(EN.configureImage));
    expect([eyebrow(), title()]).toEqual([EN.imageTool, EN.configureImage]);
    expect(input(EN.imageBaseUrl).value).toBe('https://img.test/v1');
    expect(input(EN.imageModel).value).toBe('gpt-image-2');
    expect(input(EN.imageApiKey).type).toBe('password');
    expect(input(EN.imageApiKey).autocomplete).toBe('new-password');
    expect(inDialog(EN.fetchImageModels).disabled).toBe(true);
    expect(buttonsNamed(EN.deleteImageApiKey)).toEqual([]);
    type(input(EN.imageModel), 'flux-pro');
    expect(inDialog(EN.saveImageApiKey).disabled).toBe(true);
    type(input(EN.imageApiKey), ' img-typed ');
    await clickAndSettle(inDialog(EN.saveImageApiKey));
    expect(standIn.callsOf('codex_config_set_image_generation_api_key')[0].args).toEqual({ apiKey: ' img-typed ', baseUrl: 'https://img.test/v1', model: 'flux-pro' });
    expect(dialog()).toBeNull();
    expect(banners()).toEqual([EN.imageSaved]);

    click(button(EN.configureImage));
    expect(input(EN.imageApiKey).value).toBe('');
    expect(input(EN.imageModel).value).toBe('flux-pro');
    expect(inDialog(EN.fetchImageModels).disabled).toBe(false);
    await clickAndSettle(inDialog(EN.fetchImageModels));
    expect(standIn.callsOf('codex_config_fetch_image_models')[0].args).toEqual({});
    expect(banners()).toEqual([EN.modelsFetched.replace('{count}', '2')]);
    const select = input(EN.imageModel);
    expect(select.tagName).toBe('SELECT');
    expect([...select.options].map((o) => o.value)).toEqual(configWorld.IMAGE_MODELS);
    type(select, 'gpt-image-1');
    expect(inDialog(EN.saveImageApiKey).disabled).toBe(true);
  });

  it('the select puts the current model first when the list lacks it; a rejected fetch keeps the list', async () => {
    await openTools('single', { overrides: { snapshot: { imageGenerationApiKeyConfigured: true, imageGenerationModel: 'my-model', imageGenerationBaseUrl: 'https://img.test/v1' } } });
    click(button(EN.configureImage));
    await clickAndSettle(inDialog(EN.fetchImageModels));
    expect([...input(EN.imageModel).options].map((o) => o.value)).toEqual(['my-model', ...configWorld.IMAGE_MODELS]);
    standIn.fail('codex_config_fetch_image_models', { code: 'engine', message: 'HTTP 401' }, 1);
    await clickAndSettle(inDialog(EN.fetchImageModels));
    expect(banners()).toEqual(['HTTP 401']);
    expect(input(EN.imageModel).tagName).toBe('SELECT');
  });

  it('discarding returns model and base URL, clears the key and the fetched list', async () => {
    await openTools('single', { overrides: { snapshot: { imageGenerationApiKeyConfigured: true, imageGenerationBaseUrl: 'https://img.test/v1' } } });
    click(button(EN.configureImage));
    await clickAndSettle(inDialog(EN.fetchImageModels));
    type(input(EN.imageModel), 'flux-pro');
    type(input(EN.imageBaseUrl), 'https://other.test/v1');
    type(input(EN.imageApiKey), 'img-typed');
    click(button(EN.cancel, dialog()!));
    click(button(EN.discard));
    expect(dialog()).toBeNull();
    click(button(EN.configureImage));
    expect(input(EN.imageModel).tagName).toBe('INPUT');
    expect(input(EN.imageModel).value).toBe('gpt-image-2');
    expect(input(EN.imageBaseUrl).value).toBe('https://img.test/v1');
    expect(input(EN.imageApiKey).value).toBe('');
    click(closeButton());
    expect($('[data-confirm]')).toBeNull();
  });

  it('deleting the key closes the dialog; Cancel reopens it as it was; confirming deletes', async () => {
    await openTools('single', { overrides: { snapshot: { imageGenerationApiKeyConfigured: true, imageGenerationBaseUrl: 'https://img.test/v1' } } });
    click(button(EN.configureImage));
    type(input(EN.imageModel), 'kept-model');
    click(inDialog(EN.deleteImageApiKey));
    expect($('[data-confirm="delete-image-key"] p')!.textContent).toBe(EN.confirmDeleteImageKey);
    click(button(EN.cancel));
    expect(input(EN.imageModel).value).toBe('kept-model');
    click(inDialog(EN.deleteImageApiKey));
    await clickAndSettle(button(EN.deleteImageApiKey, $('[data-confirm]')!));
    expect(standIn.names()).toContain('codex_config_delete_image_generation_api_key');
    expect(banners()).toEqual([EN.saved]);
    expect($('[data-card="image"] h3')!.textContent).toBe(EN.missing);
  });
});

describe('Advanced tab', () => {
  it('diagnostics of a healthy file; Open folder asks the back end and keeps quiet when it fails', async () => {
    await openConfig('running');
    tab(3);
    const card = $('[data-card="diagnostics"]')!;
    expect(card.querySelector('.cfg-eyebrow')!.textContent).toBe(EN.diagnostics);
    expect(card.querySelector('h3')!.textContent).toBe(EN.valid);
    expect(card.querySelector('.cfg-badge--ok')!.textContent).toBe(EN.valid);
    expect(card.querySelector('.cfg-path')!.textContent).toBe(`${configWorld.HOME}/config.toml`);
    expect(card.querySelector('.cfg-path')!.getAttribute('title')).toBe(`${configWorld.HOME}/config.toml`);
    expect(diagnostics('parseStatus').textContent).toBe(EN.valid);
    expect(diagnostics('codexStatus').textContent).toBe(EN.running);
    expect(diagnostics('backup').textContent).toBe(EN.noBackup);
    expect(button(EN.restore).disabled).toBe(true);
    standIn.fail('open_codex_home', { code: 'io', message: 'no file manager' });
    await clickAndSettle(button(EN.openFolder));
    expect(standIn.names()).toContain('open_codex_home');
    expect(banners()).toEqual([]);
  });

  it('a file that does not parse shows the parser’s text', async () => {
    await openConfig('parseError', { lang: 'zh-TW' });
    tab(3);
    expect($('[data-card="diagnostics"] h3')!.textContent).toBe(ZH.connectionError);
    expect($('[data-card="diagnostics"] .cfg-badge--err')!.textContent).toBe(ZH.invalid);
    expect(diagnostics('parseStatus').textContent).toBe('expected `]` at line 3 column 22');
    expect(diagnostics('codexStatus').textContent).toBe(ZH.stopped);
  });

  it('restore goes through the confirmation and brings the previous file back', async () => {
    await openConfig('backup');
    tab(3);
    expect(diagnostics('backup').textContent).toBe(EN.backupReady);
    click(button(EN.restore));
    expect($('[data-confirm="restore"] p')!.textContent).toBe(EN.confirmRestore);
    await clickAndSettle(button(EN.restore, $('[data-confirm]')!));
    expect(banners()).toEqual([EN.restored]);
    expect($$('.cfg-tabs [role="radio"]')[2].textContent).toBe(`${EN.tools} (0)`);
  });
});

describe('raw editor', () => {
  async function openEditor(scenario: Parameters<typeof openConfig>[0] = 'single') {
    await openConfig(scenario);
    tab(3);
    click(button(EN.editRaw));
  }
  const showSwitch = () => dialog()!.querySelector<HTMLButtonElement>('[role="switch"]')!;

  it('opens masked and read-only; Show edits the real text; hiding keeps the edits and blocks Save', async () => {
    await openEditor();
    expect([eyebrow(), title()]).toEqual([EN.advanced, EN.editRaw]);
    expect(editor().value).toBe(configWorld.current().redactedRaw);
    expect(editor().readOnly).toBe(true);
    expect(editor().getAttribute('spellcheck')).toBe('false');
    expect(document.body.textContent + editor().value).not.toContain(configWorld.FILE_KEY);
    expect($('[data-note="hidden"]')!.textContent).toBe(EN.hiddenHint);
    expect(inDialog(EN.saveRaw).disabled).toBe(true);
    click(showSwitch());
    expect(editor().readOnly).toBe(false);
    expect(editor().value).toContain(configWorld.FILE_KEY);
    expect($('[data-note="hidden"]')).toBeNull();
    expect($('[data-note="raw-dirty"]')).toBeNull();
    expect(inDialog(EN.saveRaw).disabled).toBe(true);
    const edited = editor().value + 'approval_policy = "never"\n';
    type(editor(), edited);
    expect($('[data-note="raw-dirty"]')!.textContent).toBe(EN.rawDirty);
    expect(inDialog(EN.saveRaw).disabled).toBe(false);
    click(showSwitch());
    expect(editor().value).not.toContain(configWorld.FILE_KEY);
    expect($('[data-note="raw-dirty"]')).not.toBeNull();
    expect(inDialog(EN.saveRaw).disabled).toBe(true);
    await clickAndSettle(inDialog(EN.validate));
    expect(standIn.callsOf('codex_config_validate')[0].args).toEqual({ raw: edited });
    expect(banners()).toEqual([EN.valid]);
    click(showSwitch());
    expect(editor().value).toBe(edited);
  });

  it('an invalid text puts the parser’s message in the banner, not in the editor; fixed, it saves', async () => {
    await openEditor();
    click(showSwitch());
    const broken = editor().value + '[mcp_servers.docs\n';
    type(editor(), broken);
    await clickAndSettle(inDialog(EN.validate));
    expect(banners()).toEqual(['expected `]` at line 6 column 18']);
    expect(editor().value).toBe(broken);
    await clickAndSettle(inDialog(EN.saveRaw));
    expect(banners()).toEqual(['expected `]` at line 6 column 18']);
    expect(dialog()).not.toBeNull();
    const fixed = broken.replace('[mcp_servers.docs\n', '[mcp_servers.docs]\ncommand = "uvx"\n');
    type(editor(), fixed);
    await clickAndSettle(inDialog(EN.saveRaw));
    expect(standIn.callsOf('codex_config_save_raw').map((c) => c.args.raw)).toEqual([broken, fixed]);
    expect(dialog()).toBeNull();
    expect(banners()).toEqual([EN.saved]);
  });

  it('a validation answer without a text says the file is invalid; a running Codex changes the saved text', async () => {
    await openEditor('running');
    standIn.answer('codex_config_validate', () => ({ valid: false, error: null }));
    await clickAndSettle(inDialog(EN.validate));
    expect(banners()).toEqual([EN.invalid]);
    click(showSwitch());
    type(editor(), 'model = "o9"\n');
    await clickAndSettle(inDialog(EN.saveRaw));
    expect(banners()).toEqual([EN.savedRunning]);
  });

  it('discard returns to the file and hides the secrets; every opening starts hidden', async () => {
    await openEditor();
    click(showSwitch());
    type(editor(), 'changed = 1\n');
    click(closeButton());
    click(button(EN.keepEditing));
    expect(editor().value).toBe('changed = 1\n');
    click(closeButton());
    click(button(EN.discard));
    click(button(EN.editRaw));
    expect(showSwitch().getAttribute('aria-checked')).toBe('false');
    click(showSwitch());
    expect(editor().value).toBe(configWorld.current().raw);
    click(button(EN.cancel, dialog()!));
    click(button(EN.editRaw));
    expect(showSwitch().getAttribute('aria-checked')).toBe('false');
  });

  it('the overview’s repair button opens the editor on the file’s text', async () => {
    await openConfig('parseError');
    click(button(EN.invalid));
    expect(title()).toBe(EN.editRaw);
    expect(editor().value).toBe(configWorld.current().redactedRaw);
    click(showSwitch());
    expect(editor().value).toBe(configWorld.current().raw);
  });
});

describe('secrets', () => {
  it('the image key and the raw text never reach storage or the error log', async () => {
    await openTools('single', { overrides: { snapshot: { imageGenerationBaseUrl: 'https://img.test/v1' } } });
    standIn.fail('codex_config_set_image_generation_api_key', { code: 'io', message: 'disk full' });
    click(button(EN.configureImage));
    type(input(EN.imageApiKey), 'img-typed-secret');
    await clickAndSettle(inDialog(EN.saveImageApiKey));
    click(closeButton());
    click(button(EN.discard));
    tab(3);
    click(button(EN.editRaw));
    click(dialog()!.querySelector<HTMLElement>('[role="switch"]')!);
    type(editor(), 'token = "raw-typed-secret"\n[broken\n');
    await clickAndSettle(inDialog(EN.saveRaw));
    const kept = [...Object.values({ ...localStorage }), ...Object.values({ ...sessionStorage }), ...standIn.callsOf('log_frontend_error').map((c) => JSON.stringify(c.args))].join('\n');
    for (const secret of ['img-typed-secret', 'raw-typed-secret', configWorld.FILE_KEY]) expect(kept).not.toContain(secret);
  });
});
