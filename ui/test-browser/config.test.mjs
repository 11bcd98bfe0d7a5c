// The Codex configuration screen in the built page under the production CSP,
// on a scripted Codex home: reached from Settings in the compact window and
// from the rail in the expanded one, every state, dialog and step drawn in
// English and Chinese.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { serveDist, launchBrowser, calls, screenshot, releaseHeld } from './harness.mjs';
import { openConfig as openConfigPage, banners, loaded, settled, clickText } from './configPage.mjs';

let server;
let browser;
const openConfig = (options) => openConfigPage(browser, server, options);

before(async () => {
  [server, browser] = await Promise.all([serveDist(), launchBrowser({ reducedMotion: 'reduce' })]);
});

after(async () => {
  await browser?.close();
  await server?.close();
});

const COPY = {
  en: {
    behavior: 'Codex behavior',
    edit: 'Edit connection',
    next: 'Next',
    rotate: 'Manage API Key',
    editBehavior: 'Edit behavior',
    cancel: 'Cancel',
    header: 'Codex configuration',
    tools: 'MCP & tools',
    advanced: 'Advanced & recovery',
    validate: 'Validate TOML',
  },
  'zh-CN': {
    behavior: 'Codex 行为',
    edit: '编辑连接',
    next: '下一步',
    rotate: '管理 API Key',
    editBehavior: '编辑行为设置',
    cancel: '取消',
    header: 'Codex 配置管理',
    tools: 'MCP 与工具',
    advanced: '高级与恢复',
    validate: '校验 TOML',
  },
};

for (const lang of ['en', 'zh-CN']) {
  for (const windowMode of ['compact', 'expanded']) {
    const tag = `${lang === 'en' ? 'en' : 'zh'}-${windowMode}`;
    const c = COPY[lang];

    test(`config screen (${tag}): loading, overview, tabs, every dialog and step`, async () => {
      const { page, problems } = await openConfig({ lang, windowMode, hold: ['codex_config_get'] });
      assert.equal(await page.textContent('.navbar-title'), c.header);
      await page.waitForSelector('.cfg-banners .banner--info');
      await screenshot(page, `config-loading-${tag}`);
      await releaseHeld(page, 'codex_config_get');
      await loaded(page);
      await settled(page);
      assert.deepEqual((await calls(page)).map((x) => x.cmd).filter((n) => n.startsWith('codex_config') || n.startsWith('quorix')), ['codex_config_get', 'quorix_status']);
      await screenshot(page, `config-connections-${tag}`);

      await clickText(page, '.cfg-card button', c.edit);
      await page.waitForSelector('[data-dialog="provider"]');
      await settled(page);
      await screenshot(page, `config-provider-step2-${tag}`);
      await clickText(page, '[role="dialog"] button', c.next);
      await page.click('[data-dialog="provider"] .cfg-model-row .btn');
      await page.waitForSelector('[data-dialog="provider"] select');
      await page.selectOption('[data-dialog="provider"] select', 'gpt-5.6-mini');
      await settled(page);
      await screenshot(page, `config-provider-step3-${tag}`);
      await page.click('[data-dialog="provider"] .cfg-dialog-close');
      await page.waitForSelector('[data-confirm="discard"]');
      await settled(page);
      await screenshot(page, `config-confirm-discard-${tag}`);
      await page.click('[data-confirm="discard"] .btn.danger');
      await page.waitForSelector('[role="dialog"]', { state: 'detached' });

      await page.click('[data-card="providers"] .cfg-card-head .btn');
      await page.waitForSelector('[data-dialog="provider"] .cfg-choice-grid');
      await settled(page);
      await screenshot(page, `config-provider-step1-${tag}`);
      // A new provider starts with the fields cleared, so leaving asks first.
      await page.keyboard.press('Escape');
      await page.waitForSelector('[data-confirm="discard"]');
      await page.keyboard.press('Escape');
      await page.waitForSelector('[role="dialog"]', { state: 'detached' });

      await clickText(page, '.cfg-card button', c.rotate);
      await page.waitForSelector('[data-dialog="credential"]');
      const key = await page.$eval('[data-dialog="credential"] input', (i) => [i.type, i.autocomplete, i.spellcheck]);
      assert.deepEqual(key, ['password', 'new-password', false]);
      await page.fill('[data-dialog="credential"] input', 'sk-browser-secret');
      await settled(page);
      await screenshot(page, `config-credential-${tag}`);
      await page.click('[data-dialog="credential"] .btn.danger');
      await page.waitForSelector('[data-confirm="delete-api-key"]');
      await settled(page);
      await screenshot(page, `config-confirm-delete-key-${tag}`);
      await clickText(page, '[data-confirm] button', c.cancel);
      await page.waitForSelector('[data-dialog="credential"]');
      await page.click('[data-dialog="credential"] .btn.primary');
      await page.waitForSelector('[role="dialog"]', { state: 'detached' });

      await clickText(page, '.cfg-tabs [role="radio"]', c.behavior);
      await clickText(page, '[data-tab="behavior"] button', c.editBehavior);
      await page.waitForSelector('[data-dialog="behavior"]');
      await page.selectOption('[data-dialog="behavior"] select[data-field="approvalPolicy"]', 'never');
      await page.selectOption('[data-dialog="behavior"] select[data-field="sandboxMode"]', 'danger-full-access');
      await page.waitForSelector('[data-dialog="behavior"] .cfg-danger');
      await settled(page);
      await screenshot(page, `config-behavior-dialog-${tag}`);
      await page.click('[data-dialog="behavior"] .btn.primary');
      await page.waitForSelector('[data-tab="behavior"] .cfg-danger');
      await settled(page);
      await screenshot(page, `config-behavior-${tag}`);

      const kept = await page.evaluate(() => JSON.stringify({ ...localStorage }) + JSON.stringify({ ...sessionStorage }));
      assert.ok(!kept.includes('sk-browser-secret') && !kept.includes('sk-file-secret'), 'a key reached storage');
      assert.deepEqual(problems, []);
      await page.close();
    });

    test(`config screen (${tag}): MCP servers, image generation, diagnostics and the raw editor`, async () => {
      const { page, problems } = await openConfig({
        lang,
        windowMode,
        scenario: 'backup',
        overrides: { snapshot: { imageGenerationApiKeyConfigured: true, imageGenerationBaseUrl: 'https://img.example.test/v1', codexRunning: true } },
      });
      await loaded(page);
      const tab = async (text) => {
        await page.click(`.cfg-tabs [role="radio"]:has-text("${text}")`);
        await settled(page);
      };
      await tab(c.tools);
      await page.waitForSelector('[data-card="mcp"] .cfg-mcp-row');
      await screenshot(page, `config-tools-${tag}`);

      await page.click('[data-mcp="search"] .cfg-mcp-open');
      await page.waitForSelector('[data-dialog="mcp"] [data-note="sensitive-kept"]');
      await settled(page);
      await screenshot(page, `config-mcp-edit-${tag}`);
      await page.click('[data-dialog="mcp"] .cfg-dialog-close');
      await page.waitForSelector('[role="dialog"]', { state: 'detached' });
      await page.click('[data-card="mcp"] .cfg-card-head .btn');
      await page.waitForSelector('[data-dialog="mcp"]');
      await page.fill('[data-dialog="mcp"] input >> nth=0', 'docs');
      await page.fill('[data-dialog="mcp"] input >> nth=1', 'uvx');
      await page.fill('[data-dialog="mcp"] textarea', 'serve\n\n  --port 9 ');
      await settled(page);
      await screenshot(page, `config-mcp-new-${tag}`);
      await page.click('[data-dialog="mcp"] .btn.primary');
      await page.waitForSelector('[data-mcp="docs"]');
      const sent = (await calls(page)).filter((x) => x.cmd === 'codex_config_upsert_mcp').map((x) => x.args.input);
      assert.deepEqual(sent, [{ originalName: null, name: 'docs', enabled: true, transport: 'stdio', command: 'uvx', args: ['serve', '--port 9'], url: null }]);

      await page.click('[data-card="image"] .btn.primary');
      await page.waitForSelector('[data-dialog="image"]');
      await page.click('[data-dialog="image"] .cfg-model-row .btn');
      await page.waitForSelector('[data-dialog="image"] select');
      await page.fill('[data-dialog="image"] input[type="password"]', 'img-browser-secret');
      await settled(page);
      await screenshot(page, `config-image-${tag}`);
      await page.click('[data-dialog="image"] .cfg-dialog-close');
      await page.waitForSelector('[data-confirm="discard"]');
      await page.click('[data-confirm="discard"] .btn.danger');
      await page.waitForSelector('[role="dialog"]', { state: 'detached' });

      await tab(c.advanced);
      await page.waitForSelector('[data-card="diagnostics"]');
      await screenshot(page, `config-advanced-${tag}`);
      await page.click('[data-card="diagnostics"] .cfg-card-actions .btn.primary');
      await page.waitForSelector('[data-dialog="raw"] textarea[readonly]');
      const masked = await page.$eval('[data-dialog="raw"] textarea', (t) => [t.value, t.spellcheck, t.getAttribute('aria-label')]);
      assert.ok(masked[0].includes('"********"') && !masked[0].includes('sk-file-secret'), 'the editor opened unmasked');
      assert.deepEqual(masked.slice(1), [false, 'config.toml']);
      await settled(page);
      await screenshot(page, `config-raw-hidden-${tag}`);
      await page.click('[data-dialog="raw"] [role="switch"]');
      await page.waitForSelector('[data-dialog="raw"] textarea:not([readonly])');
      await page.fill('[data-dialog="raw"] textarea', (await page.inputValue('[data-dialog="raw"] textarea')) + '[broken\n');
      await clickText(page, '[data-dialog="raw"] button', c.validate);
      await page.waitForSelector('.cfg-banners .banner--err');
      await settled(page);
      await screenshot(page, `config-raw-shown-${tag}`);
      await page.keyboard.press('Escape');
      await page.waitForSelector('[data-confirm="discard"]');
      await page.click('[data-confirm="discard"] .btn.danger');
      await page.waitForSelector('[role="dialog"]', { state: 'detached' });
      await page.click('[data-card="diagnostics"] .cfg-card-actions .btn:not(.primary)');
      await page.waitForSelector('[data-confirm="restore"]');
      await settled(page);
      await screenshot(page, `config-confirm-restore-${tag}`);
      await page.click('[data-confirm="restore"] .btn.primary');
      await page.waitForSelector('[role="dialog"]', { state: 'detached' });
      assert.equal((await banners(page)).length, 1);

      const kept = await page.evaluate(() => JSON.stringify({ ...localStorage }) + JSON.stringify({ ...sessionStorage }));
      assert.ok(!kept.includes('img-browser-secret') && !kept.includes('sk-file-secret'), 'a secret reached storage');
      assert.deepEqual(problems, []);
      await page.close();
    });

    test(`config screen (${tag}): parse error, multi-model and a failed load`, async () => {
      let { page, problems } = await openConfig({ lang, windowMode, scenario: 'parseError' });
      await loaded(page);
      await settled(page);
      await screenshot(page, `config-parse-error-${tag}`);
      assert.equal(await page.$eval('.cfg-card-actions .btn.primary', (b) => b.disabled), true);
      await page.click('.cfg-repair');
      await page.waitForSelector('[data-tab="advanced"]');
      await page.waitForSelector('[data-dialog="raw"]');
      assert.deepEqual(problems, []);
      await page.close();

      ({ page, problems } = await openConfig({ lang, windowMode, scenario: 'quorix' }));
      await loaded(page);
      await page.waitForSelector('[data-mode="multi"][aria-pressed="true"]');
      await settled(page);
      await screenshot(page, `config-multi-${tag}`);
      assert.deepEqual(problems, []);
      await page.close();

      ({ page, problems } = await openConfig({ lang, windowMode, fail: { codex_config_get: { code: 'io', message: '<b>config.toml</b> unreadable' } } }));
      await page.waitForSelector('.cfg-banners .banner--err');
      assert.deepEqual(await banners(page), ['<b>config.toml</b> unreadable']);
      assert.equal(await page.$('.cfg-overview'), null);
      await screenshot(page, `config-load-error-${tag}`);
      await page.close();
    });
  }
}
