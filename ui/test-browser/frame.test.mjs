import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { serveDist, launchBrowser, openApp, calls, screenshot, buildGallery } from './harness.mjs';

let server;
let gallery;
let galleryServer;
let browser;

before(async () => {
  gallery = await buildGallery();
  [server, galleryServer, browser] = await Promise.all([serveDist(), serveDist(gallery.dir), launchBrowser()]);
});

after(async () => {
  await browser?.close();
  await server?.close();
  await galleryServer?.close();
  await gallery?.remove();
});

const booted = (page) => page.waitForSelector('.app-root [data-view="home"]');
const emit = (page, event, payload) => page.evaluate(([e, p]) => window.__TVQ_STANDIN__.emit(e, p), [event, payload]);
const withStorage = (entries) => (p) =>
  p.addInitScript((pairs) => {
    if (sessionStorage.getItem('tvq.test.seeded')) return;
    sessionStorage.setItem('tvq.test.seeded', '1');
    localStorage.clear();
    for (const [k, v] of pairs) localStorage.setItem(k, v);
  }, Object.entries(entries));

// Expands as the user does; the stand-in answers as the native side would, and
// the viewport takes the answered size as the real window would.
async function expand(page) {
  await page.click('.win-btn--expand');
  await page.waitForFunction(() => document.documentElement.dataset.windowMode === 'expanded');
  const [answer] = (await calls(page, 'set_window_mode')).slice(-1);
  const size = answer.args.mode === 'expanded' ? { width: 1240, height: 820 } : { width: 400, height: 640 };
  await page.setViewportSize(size);
  await page.waitForSelector('.rail');
  await page.waitForFunction(() => !document.documentElement.hasAttribute('data-window-mode-switching'));
  await page.waitForTimeout(450); // the rail's slide-in
}

for (const theme of ['dark', 'light']) {
  test(`frame in ${theme}: compact home, expand with the rail, a navigation-bar screen, back to home`, async () => {
    const { page, problems } = await openApp(browser, server.url, { beforeGoto: withStorage({ 'tvq.theme': theme, 'tvq.lang': 'en' }) });
    await booted(page);
    await page.waitForTimeout(200);
    await screenshot(page, `compact-home-${theme}`);
    assert.equal(await page.$('.rail'), null);

    await expand(page);
    const [setMode] = await calls(page, 'set_window_mode');
    assert.deepEqual(setMode.args, { mode: 'expanded' });
    assert.equal(await page.evaluate(() => localStorage.getItem('tvq.windowSize.expanded.v2')), '{"width":1240,"height":820}');
    assert.equal(await page.evaluate(() => document.activeElement.dataset.rail), 'home');
    assert.deepEqual(
      await page.$$eval('.rail-nav .rail-item', (items) => items.map((i) => [i.textContent, i.getAttribute('aria-current')])),
      [
        ['Home', 'page'],
        ['Skins', null],
        ['Codex configuration', null],
        ['Settings', null],
      ],
    );
    assert.equal(await page.$('.win-btn--expand'), null);
    assert.ok(await page.$('.win-btn--maximize'));
    await screenshot(page, `expanded-rail-${theme}`);

    await page.click('[data-rail="settings"]');
    await page.waitForSelector('[data-view="settings"] .navbar');
    assert.equal(await page.textContent('.navbar-title'), 'Settings');
    await page.waitForFunction(() => document.activeElement?.classList.contains('nav-back'));
    await page.getByRole('button', { name: 'About' }).click();
    await page.waitForSelector('[data-view="about"]');
    assert.equal(await page.getAttribute('[data-rail="settings"]', 'aria-current'), 'page');
    await screenshot(page, `navbar-screen-expanded-${theme}`);
    await page.click('.nav-back');
    await page.waitForSelector('[data-view="settings"]');
    await page.click('.nav-back');
    await page.waitForFunction(() => !document.querySelector('[data-view="home"]').hidden);
    assert.equal(await page.$('[data-view="settings"]'), null);

    await page.click('.rail-collapse');
    await page.waitForFunction(() => document.documentElement.dataset.windowMode === 'compact');
    await page.setViewportSize({ width: 400, height: 640 });
    await page.waitForSelector('.rail', { state: 'detached' });
    assert.deepEqual((await calls(page, 'set_window_mode')).map((c) => c.args), [{ mode: 'expanded' }, { mode: 'compact' }]);
    assert.deepEqual(problems, []);
    await page.close();
  });
}

test('a navigation-bar screen in compact mode, and the drag regions sit only on the bars', async () => {
  const { page } = await openApp(browser, server.url, { beforeGoto: withStorage({ 'tvq.lang': 'en' }) });
  await booted(page);
  await emit(page, 'deep-link://new-url', ['zorvcodex://skin/install?id=ver_00112233445566778899']);
  await page.waitForSelector('[data-view="themes"] .navbar');
  await page.waitForTimeout(200);
  await screenshot(page, 'navbar-screen-compact');
  const dragged = await page.$$eval('[data-app-drag]', (els) => els.map((e) => e.tagName.toLowerCase() + '.' + e.className));
  assert.ok(dragged.every((d) => !d.startsWith('button')), dragged.join());
  assert.ok(dragged.includes('header.navbar') && dragged.includes('h1.navbar-title'), dragged.join());
  await page.close();
});

test('a skin link arriving by deep-link://new-url opens Skins, which asks about the linked skin', async () => {
  const { page } = await openApp(browser, server.url);
  await booted(page);
  await page.evaluate(() => {
    window.__skinLinks = [];
    window.addEventListener('tvq:skin-deep-link', (e) => window.__skinLinks.push(e.detail));
    window.__TVQ_STANDIN__.answer('codex_theme_catalog', [{ id: 'ver_0123456789abcdef0123', name: 'Aurora', version: '1.0.0', preview: 'p.png' }]);
  });
  await emit(page, 'deep-link://new-url', [
    'zorvcodex://skin/install?id=ver_0123456789ABCDEF0123',
    'zorvcodex://theme/install?id=ver_0123456789abcdef0123',
    'zorvcodex://skin/install?id=ver_0123456789abcdef0123',
  ]);
  // The Skins screen asks before the linked catalogue skin is installed.
  await page.waitForSelector('[data-view="themes"] .skin-deep-link-sheet');
  assert.equal(await page.$eval('.skin-deep-link-name', (el) => el.textContent), 'Aurora');
  assert.deepEqual(await page.evaluate(() => window.__skinLinks), ['ver_0123456789abcdef0123']);
  assert.equal(await page.evaluate(() => document.querySelector('[data-view="home"]').hidden), true);
  await page.close();
});

test('the rail is disabled while the navigation lock is held', async () => {
  const { page } = await openApp(browser, galleryServer.url, { beforeGoto: withStorage({ 'tvq.lang': 'en' }) });
  await booted(page);
  await expand(page);
  const disabled = () => page.$$eval('.rail-nav .rail-item', (items) => items.map((i) => i.disabled));
  assert.deepEqual(await disabled(), [false, false, false, false]);
  await page.evaluate(() => {
    window.__releases = [window.__gallery.acquireNavigationLock(), window.__gallery.acquireNavigationLock()];
  });
  assert.deepEqual(await disabled(), [true, true, true, true]);
  await page.click('[data-rail="settings"]', { force: true });
  assert.equal(await page.$('[data-view="settings"]'), null);
  await page.evaluate(() => window.__releases[0]());
  await page.evaluate(() => window.__releases[0]());
  assert.deepEqual(await disabled(), [true, true, true, true]);
  await page.evaluate(() => window.__releases[1]());
  assert.deepEqual(await disabled(), [false, false, false, false]);
  await page.close();
});

test('the rail is dimmed and inert while a sheet is open', async () => {
  const { page } = await openApp(browser, server.url, { beforeGoto: withStorage({ 'tvq.lang': 'en' }) });
  await booted(page);
  await expand(page);
  await emit(page, 'app://confirm-quit', null);
  await page.waitForSelector('[role="dialog"]');
  const rail = await page.$eval('.rail', (el) => [getComputedStyle(el).opacity, getComputedStyle(el).pointerEvents]);
  assert.deepEqual(rail, ['0.55', 'none']);
  await page.close();
});

test('expanded in Arabic mirrors the frame', async () => {
  const { page } = await openApp(browser, server.url, { beforeGoto: withStorage({ 'tvq.lang': 'ar' }) });
  await booted(page);
  assert.equal(await page.evaluate(() => document.documentElement.dir), 'rtl');
  await expand(page);
  const [railX, panelX] = await page.evaluate(() => [
    document.querySelector('.rail').getBoundingClientRect().x,
    document.querySelector('[data-view="home"] .panel').getBoundingClientRect().x,
  ]);
  assert.ok(railX > panelX, `rail at ${railX}, panel at ${panelX}`);
  await screenshot(page, 'expanded-rail-ar');
  await page.close();
});

for (const theme of ['dark', 'light']) {
  test(`shared pieces in ${theme}: banners of each tone and the result bar`, async () => {
    const { page, problems } = await openApp(browser, `${galleryServer.url}?pieces`, {
      beforeGoto: withStorage({ 'tvq.theme': theme, 'tvq.lang': 'en' }),
    });
    await page.waitForSelector('.banner--err');
    await page.waitForTimeout(400);
    for (const tone of ['err', 'ok', 'info']) await screenshot(page.locator(`.banner--${tone}`).first(), `banner-${tone}-${theme}`);
    await screenshot(page.locator('.result-bar').first(), `result-bar-${theme}`);
    await screenshot(page, `pieces-${theme}`);
    const live = await page.$$eval('.banner-body', (els) => els.map((e) => e.getAttribute('aria-live')));
    assert.deepEqual(live, ['assertive', 'polite', 'polite', 'assertive']);
    assert.deepEqual(problems, []);
    await page.close();
  });
}
