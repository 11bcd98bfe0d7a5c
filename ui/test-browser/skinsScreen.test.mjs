// The Skins screen of the built page, under the production CSP, with the
// stand-in answering the skin commands: card and list view, the store, a drop
// import and the question a web page's skin link asks.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { serveDist, launchBrowser, openApp, calls, screenshot } from './harness.mjs';

let server;
let browser;

before(async () => {
  [server, browser] = await Promise.all([serveDist(), launchBrowser({ viewport: { width: 1240, height: 820 }, reducedMotion: 'reduce' })]);
});

after(async () => {
  await browser?.close();
  await server?.close();
});

const PALETTES = [
  { background: '#1b1d21', panel: '#262a30', text: '#e8eaed', accent: '#2dd4bf' },
  { background: '#0b1020', panel: '#141b33', text: '#e6f1ff', accent: '#34d399' },
  { background: '#fff5f7', panel: '#ffe4ea', text: '#3b1d26', accent: '#db2777' },
  { background: '#f7f4ee', panel: '#ebe6dc', text: '#2b2a27', accent: '#c2410c' },
];
const NAMES = ['Graphite', 'Aurora', 'Sakura', 'Paper', 'Midnight', 'Moss', 'Ember', 'Glacier', 'Dune', 'Lagoon', 'Slate', 'Orchid', 'Copper', 'Fjord'];

const INSTALLED = NAMES.map((name, i) => ({
  id: name.toLowerCase(),
  name,
  description: `${name} panels with a quiet accent`,
  colors: PALETTES[i % PALETTES.length],
  preview: null,
  meta: { version: `1.${i}.0`, author: 'mia', codexVerified: '26.707.1', appearance: i % 3 === 2 ? 'light' : 'dark', license: 'MIT', tags: ['calm'] },
  origin: i === 3 ? 'dev' : 'store',
}));

const LINKED = 'ver_0123456789abcdef0123';
const CATALOG = [
  { id: LINKED, themeId: 'nebula', name: 'Nebula', description: 'Violet clouds', version: '2.0.0', author: 'lin', tags: ['space'], preview: 'previews/nebula.png', category: 'stars', colors: PALETTES[1], installable: true, rightsStatus: 'redistributable', source: 'Pixel Hall' },
  { id: 'ver_11111111111111111111', themeId: 'graphite', name: 'Graphite', description: 'Grey panels', version: '1.0.0', author: 'mia', tags: ['calm'], preview: 'previews/graphite.png', category: 'tech', colors: PALETTES[0], installable: true, rightsStatus: 'source-direct' },
  { id: 'ver_22222222222222222222', themeId: 'koi', name: 'Koi', description: 'Pond and lanterns', version: '1.0.0', author: 'xu', tags: ['water'], preview: 'previews/koi.png', category: 'guofeng', colors: PALETTES[2], installable: true, rightsStatus: 'review-required' },
];

function scriptScreen([installed, catalog]) {
  localStorage.clear();
  localStorage.setItem('tvq.lang', 'en');
  localStorage.setItem('tvq.theme', 'dark');
  const standIn = window.__TVQ_STANDIN__;
  let list = installed;
  standIn.answer('codex_theme_list', () => list);
  standIn.answer('codex_theme_status', {
    supported: true,
    activeTheme: 'graphite',
    daemon: { themeId: 'graphite', lastError: null },
    cdpReady: true,
    nativeBackupPresent: true,
    storeDir: '/home/mia/.local/share/tessarin/skins',
    recoveryRequired: false,
  });
  standIn.answer('codex_theme_catalog', catalog);
  standIn.answer('get_settings', { skinGroups: [{ id: 'g1', name: 'Evening', skinIds: ['aurora', 'moss'] }], codexThemeDir: '/home/mia/themes' });
  standIn.answer('codex_theme_import_path', ({ path }) => {
    const id = path.replace(/^.*\//, '').replace(/\.codexskin$/i, '').toLowerCase();
    list = [...list, { ...list[0], id, name: `Imported ${id}`, origin: 'store' }];
    return { id, name: id };
  });
  standIn.answer('codex_theme_install_online', { id: 'nebula', name: 'Nebula' });
}

async function openSkins(pendingLink = false) {
  const { page, problems } = await openApp(browser, server.url, {
    async beforeGoto(p) {
      if (pendingLink) await p.setViewportSize({ width: 400, height: 640 });
      await p.addInitScript(scriptScreen, [INSTALLED, CATALOG]);
    },
  });
  await page.waitForSelector('.app-root [data-view="home"]');
  if (pendingLink) {
    await page.evaluate((url) => window.__TVQ_STANDIN__.emit('deep-link://new-url', [url]), `zorvcodex://skin/install?id=${LINKED}`);
  } else {
    await page.click('.win-btn--expand');
    await page.waitForFunction(() => document.documentElement.dataset.windowMode === 'expanded');
    await page.click('[data-rail="themes"]');
  }
  await page.waitForSelector('[data-view="themes"] .skin-grid, [data-view="themes"] [role="dialog"]');
  return { page, problems };
}

const shownIds = (page) => page.$$eval('[data-view="themes"] .screen-body [data-skin]', (els) => els.map((el) => el.dataset.skin));

test('card and list view of the installed skins, the store, and a drop import', async () => {
  const { page, problems } = await openSkins();
  assert.equal((await shownIds(page)).length, 12);
  assert.equal(await page.$eval('.skin-card.is-active', (el) => el.dataset.skin), 'graphite');
  assert.deepEqual(
    await page.$$eval('.themes-banners .banner-body', (els) => els.map((el) => el.textContent)),
    ['Current theme: Graphite'],
  );
  // Cards sit side by side in the expanded window, and no label runs out of its box.
  const tops = await page.$$eval('.skin-card', (els) => els.slice(0, 3).map((el) => Math.round(el.getBoundingClientRect().top)));
  assert.equal(new Set(tops).size, 1, tops.join());
  const overflowing = await page.$$eval('.skin-card button, .themes-toolbar button', (els) => els.filter((el) => el.scrollWidth > el.clientWidth + 1).map((el) => el.textContent));
  assert.deepEqual(overflowing, []);
  await page.waitForTimeout(100);
  await screenshot(page, 'skins-screen-cards');

  await page.click('[data-view-mode="list"]');
  await page.waitForSelector('.skin-list');
  assert.equal((await shownIds(page)).length, 14);
  assert.equal(await page.$('.skin-pager'), null);
  assert.equal(await page.evaluate(() => localStorage.getItem('tvq.skins.view')), 'list');
  await page.waitForTimeout(100);
  await screenshot(page, 'skins-screen-list');

  // The shell hands dropped files over as window://file-drop; only packages are imported.
  await page.evaluate(() => window.__TVQ_STANDIN__.emit('window://file-drop', { paths: ['/home/mia/Neon.CODEXSKIN', '/home/mia/notes.zip'] }));
  await page.waitForSelector('[data-skin="neon"]');
  assert.deepEqual((await calls(page, 'codex_theme_import_path')).map((c) => c.args), [{ path: '/home/mia/Neon.CODEXSKIN' }]);

  await page.getByRole('radio', { name: 'Store' }).click();
  await page.waitForSelector('.themes-categories');
  assert.deepEqual(await page.$$eval('.themes-categories .skin-chip', (els) => els.map((el) => el.textContent)), ['All', 'Stars', 'Tech Icons', 'Guofeng']);
  await page.click('[data-view-mode="card"]');
  await page.waitForSelector('.skin-grid');
  await page.waitForTimeout(100);
  await screenshot(page, 'skins-screen-store');
  assert.deepEqual(problems, []);
  await page.close();
});

test('a skin link from a web page asks first, then installs and applies', async () => {
  const { page, problems } = await openSkins(true);
  const dialog = page.locator('[role="dialog"]');
  await dialog.waitFor();
  assert.equal(await page.$eval('[role="dialog"] h2', (el) => el.textContent), 'Install a skin from a web page?');
  assert.ok((await dialog.textContent()).includes('Nebula'));
  assert.equal((await calls(page, 'codex_theme_install_online')).length, 0);
  const box = await dialog.boundingBox();
  assert.ok(box.x >= 0 && box.x + box.width <= 400 && box.y + box.height <= 640, JSON.stringify(box));
  await page.waitForTimeout(100);
  await screenshot(page, 'skins-screen-link-question');
  await page.getByRole('button', { name: 'Install and apply' }).click();
  await page.waitForFunction(() => document.querySelector('.themes-search input')?.value === 'Nebula' && document.querySelector('.skin-import:not(:disabled)'));
  assert.deepEqual((await calls(page, 'codex_theme_install_online')).map((c) => c.args), [{ skinId: LINKED }]);
  assert.deepEqual((await calls(page, 'codex_theme_apply')).map((c) => c.args), [{ themeRef: 'nebula' }]);
  assert.deepEqual(problems, []);
  await page.close();
});

test('the compact window keeps the banner, toolbar and cards inside the screen', async () => {
  const { page, problems } = await openApp(browser, server.url, {
    async beforeGoto(p) {
      await p.setViewportSize({ width: 400, height: 640 });
      await p.addInitScript(scriptScreen, [INSTALLED, CATALOG]);
    },
  });
  await page.waitForSelector('.app-root [data-view="home"]');
  // A link to an id the trusted catalogue does not hold opens the screen with the refusal.
  await page.evaluate(() => window.__TVQ_STANDIN__.emit('deep-link://new-url', ['zorvcodex://skin/install?id=ver_99999999999999999999']));
  await page.waitForSelector('[data-view="themes"] .skin-grid');
  await page.waitForSelector('.themes-banners .banner--err');
  assert.equal(await page.$eval('.themes-banners .banner--err .banner-body', (el) => el.textContent), '网页请求安装的 Sorvane 主题不在受信任目录中。');
  const outside = await page.$$eval('.themes-banners *, .themes-toolbar *, .skin-card', (els) =>
    els.filter((el) => { const r = el.getBoundingClientRect(); return r.width > 0 && (r.left < 0 || r.right > 400); }).map((el) => el.className),
  );
  assert.deepEqual(outside, []);
  const [body, actions] = await page.$$eval('.banner--ok .banner-body, .banner--ok .banner-actions', (els) => els.map((el) => el.getBoundingClientRect().toJSON()));
  assert.ok(actions.top >= body.bottom - 1, 'the actions sit under the text');
  await page.waitForTimeout(100);
  await screenshot(page, 'skins-screen-compact');
  assert.deepEqual(problems, []);
  await page.close();
});
