import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { serveDist, launchBrowser, openApp, calls, screenshot, WINDOWS_AGENT, releaseHeld as release, openSettings } from './harness.mjs';

let server;
let browser;
let windowsBrowser;

before(async () => {
  [server, browser, windowsBrowser] = await Promise.all([serveDist(), launchBrowser(), launchBrowser({ userAgent: WINDOWS_AGENT })]);
});

after(async () => {
  await browser?.close();
  await windowsBrowser?.close();
  await server?.close();
});

const HEALTHY = {
  settingsStatus: 'ok',
  provenanceStatus: 'ok',
  unknownSource: null,
  detail: null,
  settingsBackupAvailable: true,
  provenanceBackupAvailable: true,
};

// Seeds storage and scripts the stand-in before the page's own scripts run.
function prepare({ theme = 'dark', lang = 'en', settings = {}, health = HEALTHY, hold = [] } = {}) {
  return (p) =>
    p.addInitScript(
      ([theme, lang, settings, health, hold]) => {
        localStorage.clear();
        localStorage.setItem('tvq.theme', theme);
        localStorage.setItem('tvq.lang', lang);
        const s = window.__TVQ_STANDIN__;
        let stored = settings;
        s.answer('get_settings', () => ({ ...stored }));
        s.answer('set_settings', (args) => (stored = args.settings));
        s.answer('get_autostart', false);
        s.answer('get_config_health', health);
        s.answer('win_default_install_root', '%LOCALAPPDATA%\\Programs\\Codex');
        for (const cmd of hold) s.hold(cmd);
      },
      [theme, lang, settings, health, hold],
    );
}

const banners = (page) => page.$$eval('.settings-banners .banner-body', (els) => els.map((e) => e.textContent));
const hydrated = (page) => page.waitForSelector('.settings-body:not([inert])');
const settled = (page) => page.waitForTimeout(350);

for (const theme of ['dark', 'light']) {
  test(`settings form in ${theme}: loading, the form, saving, done`, async () => {
    const { page, problems } = await openApp(browser, server.url, { beforeGoto: prepare({ theme, hold: ['get_settings'] }) });
    await openSettings(page);
    assert.deepEqual(await banners(page), ['Loading settings…']);
    await screenshot(page, `settings-loading-${theme}`);
    await release(page, 'get_settings');
    await hydrated(page);
    await settled(page);
    await screenshot(page, `settings-form-${theme}`);
    await page.evaluate(() => document.querySelector('.settings-body').scrollTo(0, 99999));
    await settled(page);
    await screenshot(page, `settings-form-end-${theme}`);

    await page.evaluate(() => window.__TVQ_STANDIN__.hold('set_settings'));
    await page.getByRole('switch', { name: 'Ask before updating' }).click();
    await page.waitForSelector('.banner--info >> text=Saving…');
    await page.evaluate(() => document.querySelector('.settings-body').scrollTo(0, 0));
    await screenshot(page, `settings-saving-${theme}`);
    await release(page, 'set_settings');
    await page.waitForFunction(() => document.querySelectorAll('.settings-banners .banner').length === 0);
    const [saved] = await calls(page, 'set_settings');
    assert.equal(saved.args.settings.askBefore, false);
    assert.deepEqual(problems, []);
    await page.close();
  });
}

test('the save error shows the native refusal with Retry; the custom-source hint; the custom interval', async () => {
  const { page } = await openApp(browser, server.url, { beforeGoto: prepare() });
  await openSettings(page);
  await hydrated(page);

  await page.click('[data-choice="custom"]');
  assert.deepEqual(await banners(page), ['Enter a valid https URL to save this source']);
  assert.equal((await calls(page, 'set_settings')).length, 0);
  await settled(page);
  await screenshot(page, 'settings-custom-source-hint');

  await page.evaluate(() => window.__TVQ_STANDIN__.fail('set_settings', { code: 'internal_error', message: 'custom update source must use https' }, 1));
  await page.fill('input[type="url"]', 'http://plain.example/codex');
  await page.locator('input[type="url"]').blur();
  await page.waitForSelector('.banner--err >> text=Retry');
  assert.deepEqual(await banners(page), ["Couldn't save settings: custom update source must use https"]);
  await screenshot(page, 'settings-save-error');
  await page.getByRole('button', { name: 'Retry' }).click();
  await page.waitForFunction(() => document.querySelectorAll('.settings-banners .banner').length === 0);
  assert.deepEqual((await calls(page, 'set_settings')).map((c) => c.args.settings.customUrl), ['http://plain.example/codex', 'http://plain.example/codex']);

  const custom = page.locator('.interval-panel [role="radio"]', { hasText: 'Custom' });
  await custom.click();
  await page.fill('.interval-field >> nth=1 >> input', '0');
  await page.fill('.interval-field >> nth=2 >> input', '30');
  await page.waitForFunction(() => document.querySelector('.interval-panel .tag').textContent === 'Every 1m 30s');
  await page.locator('.interval-panel').scrollIntoViewIfNeeded();
  await settled(page);
  await screenshot(page, 'settings-custom-interval');
  const last = (await calls(page, 'set_settings')).at(-1);
  assert.equal(last.args.settings.periodicCheckIntervalSeconds, 90);
  await page.close();
});

test('the language dialog opens on the current language and switches', async () => {
  const { page } = await openApp(browser, server.url, { beforeGoto: prepare() });
  await openSettings(page);
  await hydrated(page);
  await page.getByRole('button', { name: /^Language/ }).click();
  await page.waitForSelector('[role="dialog"] input[type="radio"]');
  await settled(page);
  assert.equal(await page.evaluate(() => document.activeElement.value), 'en');
  assert.equal(await page.$eval('.settings-body', (el) => el.inert), true);
  await screenshot(page, 'settings-language-dialog');
  await page.click('[role="dialog"] .language-option [lang="de"]');
  await page.waitForSelector('[role="dialog"]', { state: 'detached' });
  assert.equal(await page.evaluate(() => [document.documentElement.lang, localStorage.getItem('tvq.lang')].join()), 'de,de');
  assert.equal((await calls(page, 'set_settings')).length, 0);
  await page.close();
});

test('a corrupt item, both confirmations, and a repair ending on Done and checked', async () => {
  const corrupt = { ...HEALTHY, settingsStatus: 'corrupt', detail: 'settings.json: expected value at line 1 column 1' };
  const { page } = await openApp(browser, server.url, { beforeGoto: prepare({ health: corrupt }) });
  await page.evaluate(() => undefined);
  await openSettings(page);
  await hydrated(page);
  assert.deepEqual(await banners(page), ['Some settings need attention. Open Repair & recovery under More.']);
  await page.click('.settings-link[aria-expanded]');
  await page.locator('.repair-panel').scrollIntoViewIfNeeded();
  await settled(page);
  await screenshot(page, 'settings-repair-corrupt');

  await page.click('button[data-repair="restore:settings"]');
  await page.waitForSelector('[role="dialog"] h2 >> text=Restore the previous App settings?');
  assert.equal(await page.evaluate(() => document.activeElement.textContent), 'Cancel');
  await settled(page);
  await screenshot(page, 'settings-confirm-restore');
  await page.keyboard.press('Escape');
  await page.waitForSelector('[role="dialog"]', { state: 'detached' });

  await page.click('button[data-repair="reset:provenance"]');
  await page.waitForSelector('[role="dialog"] h2 >> text=Reset Codex management records?');
  await settled(page);
  await screenshot(page, 'settings-confirm-reset');
  await page.keyboard.press('Escape');
  await page.waitForSelector('[role="dialog"]', { state: 'detached' });

  await page.evaluate((h) => {
    window.__TVQ_STANDIN__.answer('reset_config', h);
    window.__TVQ_STANDIN__.answer('get_config_health', h);
  }, HEALTHY);
  await page.click('button[data-repair="reset:settings"]');
  await page.click('[role="dialog"] button.danger');
  await page.waitForSelector('.banner--ok >> text=Done and checked');
  await page.evaluate(() => document.querySelector('.settings-body').scrollTo(0, 0));
  await settled(page);
  await screenshot(page, 'settings-done-and-checked');
  await page.close();
});

for (const theme of ['dark', 'light']) {
  test(`Windows form in ${theme}: no Official source, the install location of the portable method`, async () => {
    const settings = { windowsInstallMode: 'portable', installRoot: 'D:\\Tools\\Codex' };
    const { page, problems } = await openApp(windowsBrowser, server.url, { beforeGoto: prepare({ theme, settings }) });
    await openSettings(page);
    await hydrated(page);
    assert.equal(await page.evaluate(() => document.documentElement.dataset.platform), 'windows');
    assert.deepEqual(await page.$$eval('[role="radiogroup"][aria-label="Update source"] [data-choice]', (els) => els.map((e) => e.dataset.choice)), [
      'auto',
      'mirror',
      'custom',
    ]);
    await page.locator('.install-root-row').scrollIntoViewIfNeeded();
    await settled(page);
    await screenshot(page, `settings-windows-${theme}`);
    assert.match(await page.textContent('.install-root-row'), /Custom/);

    await page.evaluate(() => {
      const s = window.__TVQ_STANDIN__;
      s.answer('win_pick_install_dir', 'E:\\Apps');
      s.answer('win_set_install_root', (args) => ({ windowsInstallMode: 'portable', installRoot: args.path + '\\Codex' }));
    });
    await page.click('.install-root-path');
    await page.waitForSelector('.install-root-path >> text=E:\\Apps\\Codex');
    // The Settings screen's own calls, after those of the home view behind it.
    const all = (await calls(page)).map((c) => c.cmd);
    const names = all.slice(all.indexOf('get_config_health')).filter((c) => c.startsWith('win_'));
    assert.deepEqual(names, ['win_default_install_root', 'win_pick_install_dir', 'win_set_install_root']);
    assert.deepEqual(problems, []);
    await page.close();
  });
}
