// The routing panel in the built page under the production CSP, on a scripted
// routing component: the road from install to a signed-in account and its
// routes, every state and dialog drawn in the compact and the expanded window.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { serveDist, launchBrowser, calls, screenshot, releaseHeld, waitForText } from './harness.mjs';
import { openConfig, loaded, settled, clickText } from './configPage.mjs';

let server;
let browser;

before(async () => {
  [server, browser] = await Promise.all([serveDist(), launchBrowser({ reducedMotion: 'reduce' })]);
});

after(async () => {
  await browser?.close();
  await server?.close();
});

const T = {
  detecting: '正在检测 Quorix 和本机配置…',
  missing: '尚未安装 Quorix；点击主按钮即可开始安装。',
  installed: '已检测到 Quorix；可以继续连接供应商或管理模型。',
  signIn: '浏览器登录并连接',
  signedIn: 'ZORVAPI 已授权，账户与模型状态已同步。',
  remove: '移除',
  confirmRemove: '确认移除',
  advanced: '高级设置',
  addCustom: '添加自定义路由',
  saveAndSync: '保存并同步模型',
  saved: '模型路由已保存并同步；请重启 Codex。',
};

const hold = (page, cmd) => page.evaluate((c) => window.__TVQ_STANDIN__.hold(c), cmd);
const failOnce = (page, cmd, error) => page.evaluate(([c, e]) => window.__TVQ_STANDIN__.fail(c, e, 1), [cmd, error]);
const notice = (page, text) => waitForText(page, '.qx-notice', text);

// The whole panel, which is taller than the window: the window grows for the picture.
async function panelShot(page, name) {
  const size = page.viewportSize();
  const extra = await page.$eval('.cfg-body', (b) => b.scrollHeight - b.clientHeight);
  await page.setViewportSize({ width: size.width, height: size.height + Math.max(0, extra) });
  await page.$eval('.cfg-body', (b) => (b.scrollTop = 0));
  await screenshot(page, name);
  await page.setViewportSize(size);
}
const sheet = (page) => page.locator('[role="dialog"]');

async function showPanel(page) {
  await loaded(page);
  if (!(await page.$('.qx-panel'))) await page.click('[data-mode="multi"]');
  await page.waitForSelector('.qx-panel');
}

/** The dialog sits in the middle of the window, whatever the mode. */
async function assertCentred(page) {
  const box = await sheet(page).boundingBox();
  const view = page.viewportSize();
  assert.ok(Math.abs(box.x + box.width / 2 - view.width / 2) < 4, `dialog not centred across: ${JSON.stringify(box)}`);
  assert.ok(Math.abs(box.y + box.height / 2 - view.height / 2) < 24, `dialog not centred down: ${JSON.stringify(box)}`);
}

async function closeSheet(page) {
  await page.keyboard.press('Escape');
  await page.waitForSelector('[role="dialog"]', { state: 'detached' });
}

for (const windowMode of ['compact', 'expanded']) {
  const tag = windowMode;

  test(`routing panel (${tag}): install, browser sign-in, account, routes, removal and save`, async () => {
    const { page, problems } = await openConfig(browser, server, { lang: 'zh-CN', windowMode, routing: { scenario: 'missing' } });
    await loaded(page);
    await hold(page, 'quorix_status');
    await page.click('[data-mode="multi"]');
    await page.waitForSelector('.qx-panel');
    await notice(page, T.detecting);
    await panelShot(page, `routing-detecting-${tag}`);
    await releaseHeld(page, 'quorix_status');
    await notice(page, T.missing);
    await settled(page);
    await panelShot(page, `routing-missing-${tag}`);
    // The glow sits at the end of the line (its place is computed, so a bad formula would drop the whole background).
    assert.match(await page.$eval('.qx-hero', (el) => getComputedStyle(el).backgroundImage), /^radial-gradient\(.*at calc\(85%\) 20%|^radial-gradient\(.*at 85% 20%/);

    await hold(page, 'quorix_install');
    await page.click('.qx-hero-button');
    await page.waitForSelector('.qx-hero-button .is-spinning');
    assert.equal(await page.$('[role="dialog"]'), null);
    await panelShot(page, `routing-installing-${tag}`);
    await releaseHeld(page, 'quorix_install');
    await page.waitForSelector('[data-dialog="routing-relay"]');
    await settled(page);
    await assertCentred(page);
    assert.equal(await page.evaluate(() => document.activeElement?.textContent), T.signIn);
    await screenshot(page, `routing-dialog-relay-${tag}`);

    await failOnce(page, 'quorix_connect_zorv_oauth', { code: 'engine', message: '<b>浏览器授权已超时</b>' });
    await clickText(page, '[role="dialog"] button', T.signIn);
    await page.waitForSelector('[data-dialog="routing-relay"] .banner--err');
    assert.equal(await page.textContent('[data-dialog="routing-relay"] .banner--err .banner-body'), '<b>浏览器授权已超时</b>');
    await settled(page);
    await screenshot(page, `routing-dialog-relay-error-${tag}`);

    await hold(page, 'quorix_connect_zorv_oauth');
    await clickText(page, '[role="dialog"] button', T.signIn);
    await page.waitForSelector('.qx-sign-in .is-spinning');
    await screenshot(page, `routing-dialog-waiting-${tag}`);
    await releaseHeld(page, 'quorix_connect_zorv_oauth');
    await page.waitForSelector('[data-dialog="routing-success"]');
    await settled(page);
    await assertCentred(page);
    await screenshot(page, `routing-dialog-success-${tag}`);
    await closeSheet(page);
    await notice(page, T.signedIn);
    await page.waitForSelector('[data-mode="multi"][aria-pressed="true"] .cfg-dot');
    await settled(page);
    await panelShot(page, `routing-connected-${tag}`);

    await page.click('[data-route="zorv-claude"]');
    await clickText(page, '.qx-model button', T.remove);
    await page.waitForSelector('[data-confirm="remove-model"]');
    await settled(page);
    assert.equal(await page.evaluate(() => document.activeElement?.textContent), '取消');
    await screenshot(page, `routing-remove-${tag}`);
    await clickText(page, '[role="dialog"] button', T.confirmRemove);
    await page.waitForSelector('[role="dialog"]', { state: 'detached' });
    assert.deepEqual((await calls(page, 'quorix_remove_model')).map((c) => c.args), [{ routeId: 'zorv-claude', model: 'claude-opus-5' }]);

    await clickText(page, '.qx-runtime button', T.advanced);
    await page.waitForSelector('.qx-advanced');
    const keys = page.locator('.qx-keys input[type="password"]');
    for (const [i, key] of ['sk-browser-gpt', 'sk-browser-claude', 'sk-browser-grok'].entries()) await keys.nth(i).fill(key);
    await clickText(page, '.qx-keys button', T.addCustom);
    await page.waitForSelector('.qx-advanced [data-custom-route]');
    await settled(page);
    await screenshot(page.locator('.qx-advanced'), `routing-advanced-${tag}`);
    await clickText(page, '.qx-keys button', T.saveAndSync);
    await notice(page, T.saved);
    const saved = (await calls(page, 'quorix_save')).map((c) => c.args.input);
    assert.equal(saved.length, 1);
    assert.equal(saved[0].defaultRoute, 'zorv-gpt/gpt-5.6-sol');
    assert.deepEqual(
      saved[0].routes.map((r) => [r.id, r.enabled, r.apiKey ?? null]),
      [
        ['zorv-gpt', true, 'sk-browser-gpt'],
        ['zorv-claude', true, 'sk-browser-claude'],
        ['zorv-grok', true, 'sk-browser-grok'],
        ['custom-provider', true, null],
      ],
    );
    assert.deepEqual((await calls(page)).map((c) => c.cmd).filter((n) => n === 'quorix_save' || n === 'quorix_sync'), ['quorix_save', 'quorix_sync']);

    const kept = await page.evaluate(() => JSON.stringify({ ...localStorage }) + JSON.stringify({ ...sessionStorage }));
    assert.ok(!kept.includes('sk-browser-'), 'a typed key reached storage');
    assert.deepEqual(problems, []);
    await page.close();
  });

  test(`routing panel (${tag}): the other states and the manual dialog`, async () => {
    for (const scenario of ['stopped', 'ready', 'error', 'signedOut']) {
      const { page, problems } = await openConfig(browser, server, { lang: 'zh-CN', windowMode, routing: { scenario } });
      await showPanel(page);
      await notice(page, T.installed);
      await settled(page);
      await panelShot(page, `routing-${scenario}-${tag}`);
      if (scenario === 'ready') {
        await page.click('[data-method="manual"]');
        await page.waitForSelector('[data-dialog="routing-manual"]');
        await settled(page);
        await assertCentred(page);
        await screenshot(page, `routing-dialog-manual-${tag}`);
        await closeSheet(page);
      }
      assert.deepEqual(problems, []);
      await page.close();
    }
  });
}
