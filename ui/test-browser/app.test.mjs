import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { serveDist, launchBrowser, openApp, calls } from './harness.mjs';

let server;
let browser;

before(async () => {
  server = await serveDist();
  browser = await launchBrowser();
});

after(async () => {
  await browser?.close();
  await server?.close();
});

const booted = (page) => page.waitForSelector('.app-root');
const setReadiness = (page, generation, token) =>
  page.evaluate(([g, t]) => window.__TVQ_STANDIN__.setReadiness(g, t), [generation, token]);
const emit = (page, event, payload) => page.evaluate(([e, p]) => window.__TVQ_STANDIN__.emit(e, p), [event, payload]);

// Records which key presses got past the guards to a window listener.
async function recordKeys(page) {
  await page.evaluate(() => {
    window.__keysSeen = [];
    window.addEventListener('keydown', (e) => {
      if (['Control', 'Shift', 'Alt', 'Meta'].includes(e.key)) return;
      window.__keysSeen.push(`${e.ctrlKey ? 'Ctrl+' : ''}${e.key}`);
    });
    window.__loadMark = Math.random();
  });
}
const keysSeen = (page) => page.evaluate(() => window.__keysSeen);

test('boots under the production CSP and marks the page', async () => {
  const { page, problems } = await openApp(browser, server.url);
  await booted(page);
  const attrs = await page.evaluate(() => {
    const h = document.documentElement;
    return [h.dataset.platform, h.dataset.theme, h.lang, h.dir];
  });
  assert.deepEqual(attrs, ['other', 'dark', 'en', 'ltr']);
  assert.equal(await page.textContent('.topbar-name'), 'Tessarin');
  assert.deepEqual(problems, []);
  await page.close();
});

test('readiness: frontend_ready only once the quit listeners are live, retried with backoff', async () => {
  const { page, problems } = await openApp(browser, server.url, {
    beforeGoto: (p) =>
      p.addInitScript(() => {
        const s = window.__TVQ_STANDIN__;
        s.fail('frontend_ready', 'stale frontend readiness token', 2);
        // The shell delivers its queued quit request the moment it accepts the answer.
        s.answer('frontend_ready', () => {
          s.emit('app://confirm-quit', null);
          return null;
        });
      }),
  });
  await booted(page);
  await setReadiness(page, 4, 'tok-4');
  await page.waitForSelector('[role="dialog"]', { timeout: 15000 });
  const ready = await calls(page, 'frontend_ready');
  assert.equal(ready.length, 3);
  assert.deepEqual(ready[0].args, { lang: 'en', generation: 4, token: 'tok-4' });
  // The exact delays are the unit tests' (fake timers); here the real page
  // must wait at least the backoff, and a loaded machine may fire a timer late.
  const gaps = [ready[1].at - ready[0].at, ready[2].at - ready[1].at];
  assert.ok(gaps[0] >= 240 && gaps[0] < 3000, `first retry after ${gaps[0]} ms`);
  assert.ok(gaps[1] >= 490 && gaps[1] < 3000, `second retry after ${gaps[1]} ms`);
  const logged = (await calls(page, 'log_frontend_error')).map((c) => c.args.payload.kind);
  assert.deepEqual(logged, ['native-shell-ready']);
  assert.match(await page.textContent('[role="dialog"] h2'), /Close the manager\?/);
  assert.deepEqual(problems.filter((p) => !p.includes('handshake failed')), []);
  await page.close();
});

test('quit dialog: confirmation form confirms, blocked form reads reasonCode, Tab stays inside', async () => {
  const { page } = await openApp(browser, server.url);
  await booted(page);
  await setReadiness(page, 1, 't');
  await page.waitForFunction(() => window.__TVQ_STANDIN__.calls.some((c) => c.cmd === 'frontend_ready'));

  await emit(page, 'app://confirm-quit', null);
  const dialog = page.locator('[role="dialog"]');
  await dialog.waitFor();
  assert.equal(await page.evaluate(() => document.activeElement.textContent), 'Cancel');
  for (let i = 0; i < 5; i += 1) {
    await page.keyboard.press('Tab');
    assert.ok(await page.evaluate(() => !!document.activeElement.closest('[role="dialog"]')), 'focus left the dialog');
  }
  await page.getByRole('button', { name: 'Close', exact: true }).last().click();
  await page.waitForFunction(() => window.__TVQ_STANDIN__.calls.some((c) => c.cmd === 'confirm_quit'));

  await emit(page, 'app://quit-blocked', { decision: 'block', phase: 'applying', reasonCode: 'other-process', reason: 'x', kind: null });
  await page.waitForSelector('[data-quit-form="blocked"]');
  assert.equal(
    await page.textContent('[role="dialog"] p'),
    'Another manager instance is busy. Please wait before closing.',
  );
  await page.keyboard.press('Escape');
  await page.waitForSelector('[role="dialog"]', { state: 'detached' });

  await emit(page, 'app://quit-blocked', { reasonCode: 'committing' });
  await page.waitForSelector('[data-quit-form="blocked"]');
  assert.match(await page.textContent('[role="dialog"] p'), /critical file replace/);
  await page.getByRole('button', { name: 'OK' }).click();
  await page.waitForSelector('[role="dialog"]', { state: 'detached' });

  await emit(page, 'app://confirm-quit', null);
  await page.waitForSelector('[data-quit-form="confirm"]');
  await page.close();
});

test('key guards: reload and developer keys are swallowed after boot, zoom reset passes', async () => {
  const { page } = await openApp(browser, server.url);
  await booted(page);
  await recordKeys(page);
  const mark = await page.evaluate(() => window.__loadMark);
  for (const key of ['F5', 'Control+r', 'Control+Shift+I', 'F12', 'Alt+ArrowLeft', 'Control+p']) await page.keyboard.press(key);
  await page.keyboard.press('Control+0');
  await page.keyboard.press('a');
  await page.waitForTimeout(300);
  assert.deepEqual(await keysSeen(page), ['Ctrl+0', 'a']);
  assert.equal(await page.evaluate(() => window.__loadMark), mark, 'the page reloaded');
  await page.close();
});

test('key guards: before the bootstrap finishes the zoom reset is swallowed too', async () => {
  let releaseBootstrap;
  const held = new Promise((resolve) => (releaseBootstrap = resolve));
  const { page } = await openApp(browser, server.url, {
    beforeGoto: (p) =>
      p.route('**/assets/bootstrap-*.js', async (route) => {
        await held;
        await route.continue();
      }),
  });
  await page.waitForFunction(() => document.readyState !== 'loading');
  await recordKeys(page);
  await page.keyboard.press('Control+0');
  await page.keyboard.press('F7');
  await page.keyboard.press('b');
  assert.deepEqual(await keysSeen(page), ['b']);
  releaseBootstrap();
  await booted(page);
  await page.keyboard.press('Control+0');
  await page.keyboard.press('F7');
  assert.deepEqual(await keysSeen(page), ['b', 'Ctrl+0', 'F7']);
  await page.close();
});

test('context menu: kept for text fields, prevented elsewhere', async () => {
  const { page } = await openApp(browser, server.url);
  await booted(page);
  await page.evaluate(() => {
    const input = document.createElement('input');
    input.id = 'probe-input';
    document.querySelector('.topbar').append(input);
    window.__menus = [];
    window.addEventListener('contextmenu', (e) => {
      const hit = e.target.closest('input, button');
      window.__menus.push([hit.id || hit.tagName, e.defaultPrevented]);
    });
  });
  await page.click('#probe-input', { button: 'right' });
  await page.click('.win-btn--close', { button: 'right' });
  assert.deepEqual(await page.evaluate(() => window.__menus), [
    ['probe-input', false],
    ['BUTTON', true],
  ]);
  await page.close();
});

test('a bootstrap that cannot load ends in the static crash screen', async () => {
  const { page } = await openApp(browser, server.url, {
    beforeGoto: (p) => p.route('**/assets/bootstrap-*.js', (route) => route.abort()),
  });
  await page.waitForSelector('main[data-static-crash="true"]');
  assert.equal(await page.textContent('main h1'), 'Tessarin could not start / 管理器界面无法启动');
  const logged = (await calls(page, 'log_frontend_error')).map((c) => c.args.payload.kind);
  assert.deepEqual(logged, ['bootstrap']);
  await page.getByRole('button', { name: 'Quit safely / 安全退出' }).click();
  await page.waitForFunction(() => window.__TVQ_STANDIN__.calls.some((c) => c.cmd === 'confirm_quit'));
  await page.close();
});

test('a stylesheet that cannot load also ends in the static crash screen', async () => {
  const { page } = await openApp(browser, server.url, {
    beforeGoto: (p) => p.route('**/assets/*.css', (route) => route.abort()),
  });
  await page.waitForSelector('main[data-static-crash="true"]');
  assert.equal(await page.$('.app-root'), null);
  await page.close();
});

test('without the desktop bridge the close button asks through tvq:confirm-quit', async () => {
  const { page } = await openApp(browser, server.url, { standIn: false });
  await booted(page);
  await page.click('.win-btn--close');
  await page.waitForSelector('[data-quit-form="confirm"]');
  await page.close();
});
