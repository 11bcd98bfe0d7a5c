// Skin miniatures in cards and rows and the detail dialog in both scenes, under
// the production CSP with the stand-in answering the skin commands.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { deflateSync, crc32 } from 'node:zlib';
import { serveDist, launchBrowser, openApp, calls, screenshot, buildGallery } from './harness.mjs';

let gallery;
let server;
let browser;

before(async () => {
  gallery = await buildGallery();
  [server, browser] = await Promise.all([
    serveDist(gallery.dir),
    launchBrowser({ viewport: { width: 1240, height: 820 }, reducedMotion: 'reduce' }),
  ]);
});

after(async () => {
  await browser?.close();
  await server?.close();
  await gallery?.remove();
});

/** A small RGB picture as the loaders answer it. */
function pngDataUrl(width, height, pixel) {
  const raw = Buffer.alloc((width * 3 + 1) * height);
  for (let y = 0; y < height; y += 1) {
    for (let x = 0; x < width; x += 1) {
      const at = y * (width * 3 + 1) + 1 + x * 3;
      pixel(x / width, y / height).forEach((v, i) => (raw[at + i] = Math.max(0, Math.min(255, Math.round(v)))));
    }
  }
  const chunk = (type, data) => {
    const body = Buffer.concat([Buffer.from(type, 'ascii'), data]);
    const head = Buffer.alloc(4);
    head.writeUInt32BE(data.length);
    const tail = Buffer.alloc(4);
    tail.writeUInt32BE(crc32(body));
    return Buffer.concat([head, body, tail]);
  };
  const header = Buffer.alloc(13);
  header.writeUInt32BE(width, 0);
  header.writeUInt32BE(height, 4);
  header.set([8, 2, 0, 0, 0], 8);
  const file = Buffer.concat([
    Buffer.from([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a]),
    chunk('IHDR', header),
    chunk('IDAT', deflateSync(raw)),
    chunk('IEND', Buffer.alloc(0)),
  ]);
  return `data:image/png;base64,${file.toString('base64')}`;
}

const PICTURES = {
  graphite: pngDataUrl(240, 150, (x, y) => [40 + 60 * x, 48 + 50 * y, 58 + 40 * x * y]),
  aurora: pngDataUrl(240, 150, (x, y) => [10 + 30 * y, 60 + 170 * Math.sin(x * 6 + y * 3) ** 2 * (1 - y), 80 + 110 * y]),
  sakura: pngDataUrl(240, 150, (x, y) => [250 - 20 * y, 200 - 60 * x, 215 - 30 * y]),
};
const HOSTILE_ANSWER = 'data:image/png;base64,AAAA"); background-image: url("/pwned-by-preview.png';
const HOSTILE_NAME = '<img src=/pwned-by-name.png onerror="window.__pwned=1">';

const meta = (version) => ({ version, author: 'mia', codexVerified: '26.1', appearance: 'dark', tags: ['calm'], license: 'MIT', previews: [] });
const INSTALLED = [
  {
    id: 'paper',
    name: 'Paper (development)',
    description: 'No picture, colours only',
    dir: '/dev/paper',
    hasNativeTheme: false,
    colors: { background: '#f7f4ee', panel: '#ebe6dc', text: '#2b2a27', accent: '#c2410c' },
    preview: null,
    meta: meta('0.1.0'),
    origin: 'dev',
  },
  {
    id: 'graphite',
    name: 'Graphite',
    description: 'Grey panels, teal accent',
    dir: '/store/graphite',
    hasNativeTheme: true,
    colors: { background: '#1b1d21', panel: '#262a30', text: '#e8eaed', accent: '#2dd4bf' },
    preview: '/store/graphite/preview.png',
    meta: meta('1.0.0'),
    origin: 'store',
  },
];

const catalogEntry = (id, fields) => ({
  id,
  themeId: null,
  name: id,
  description: '',
  version: '1.0.0',
  author: 'lin',
  appearance: 'dark',
  license: 'CC-BY-4.0',
  tags: [],
  codexVerified: '26.2',
  bytes: 0,
  sha256: '',
  pack: '',
  preview: `previews/${id}.png`,
  category: null,
  colors: {},
  art: null,
  previewStyle: null,
  rightsStatus: null,
  installable: true,
  source: null,
  sourceUrl: null,
  sourcePackageUrl: null,
  sourceBase: '',
  ...fields,
});

const CATALOG = [
  catalogEntry('aurora', {
    themeId: 'aurora',
    name: 'Aurora',
    description: 'Northern lights behind glass panels',
    version: '2.0.0',
    tags: ['sky', 'night'],
    bytes: 3145728,
    category: 'stars',
    colors: { background: '#0b1020', panel: '#141b33', text: '#e6f1ff', accent: '#34d399' },
    art: { focusX: 0.3, focusY: 0.6, safeArea: null, taskMode: null },
    previewStyle: { opacity: 0.85, blur: 0, radius: 14, borderAlpha: 0.2, shadow: 'standard', parts: [], hover: false, focusVisible: false },
    rightsStatus: 'redistributable',
    source: 'Pixel Hall',
    sourceUrl: 'https://example.org/aurora',
  }),
  catalogEntry('sakura', {
    themeId: 'graphite',
    name: 'Sakura',
    appearance: 'light',
    colors: { background: '#fff5f7', panel: '#ffe4ea', text: '#3b1d26', accent: 'rgb(219, 39, 119)' },
    previewStyle: { opacity: 1, blur: 2, radius: 18, borderAlpha: 0.1, shadow: 'none', parts: [], hover: false, focusVisible: false },
    rightsStatus: 'source-direct',
  }),
  catalogEntry('hostile', { name: HOSTILE_NAME, description: '<script>window.__pwned=1</script>', sourceUrl: 'javascript:window.__pwned=1' }),
];

function scriptSkins([theme, installed, catalog, pictures, hostileAnswer]) {
  localStorage.clear();
  localStorage.setItem('tvq.theme', theme);
  localStorage.setItem('tvq.lang', 'en');
  const standIn = window.__TVQ_STANDIN__;
  standIn.answer('codex_theme_list', installed);
  standIn.answer('codex_theme_catalog', catalog);
  standIn.answer('codex_theme_preview', ({ themeRef }) => pictures[themeRef] ?? null);
  standIn.answer('codex_theme_catalog_preview', ({ preview }) =>
    preview === 'previews/hostile.png' ? hostileAnswer : pictures[preview.replace(/^previews\/|\.png$/g, '')],
  );
}

const backgrounds = (page, selector) =>
  page.$$eval(selector, (els) => Object.fromEntries(els.map((el) => [el.dataset.skin, el.querySelector('.skin-preview').style.getPropertyValue('--preview-bg').slice(0, 27)])));

for (const theme of ['dark', 'light']) {
  test(`skin cards, rows and the detail dialog in ${theme}`, async () => {
    const requests = [];
    const { page, problems } = await openApp(browser, `${server.url}?skins&expanded`, {
      async beforeGoto(p) {
        p.on('request', (request) => requests.push(request.url()));
        await p.addInitScript(scriptSkins, [theme, INSTALLED, CATALOG, PICTURES, HOSTILE_ANSWER]);
      },
    });
    await page.waitForFunction(
      () => [...document.querySelectorAll('.skin-preview')].filter((el) => el.style.getPropertyValue('--preview-bg').startsWith('url(')).length === 6,
    );
    await page.waitForTimeout(150);

    const png = 'url("data:image/png;base64,';
    const expected = { paper: 'none', graphite: png, aurora: png, sakura: png, hostile: 'none' };
    assert.deepEqual(await backgrounds(page, '.gallery-skin-card'), expected);
    assert.deepEqual(await backgrounds(page, '.gallery-skin-row'), expected);
    assert.equal(await page.$eval('[data-skin="hostile"] .sp-image', (el) => getComputedStyle(el).backgroundImage), 'none');
    assert.match(await page.$eval('[data-skin="aurora"] .sp-image', (el) => getComputedStyle(el).backgroundImage), /^url\("data:image\/png;base64,/);

    // Installed skins load by id (only those with a picture); catalogue skins by path and version.
    assert.deepEqual(
      [...new Set((await calls(page, 'codex_theme_preview')).map((c) => JSON.stringify(c.args)))],
      [JSON.stringify({ themeRef: 'graphite' })],
    );
    const catalogArgs = new Set((await calls(page, 'codex_theme_catalog_preview')).map((c) => JSON.stringify(c.args)));
    for (const id of ['aurora', 'sakura', 'hostile']) {
      const version = id === 'aurora' ? '2.0.0' : '1.0.0';
      assert.ok(catalogArgs.has(JSON.stringify({ preview: `previews/${id}.png`, version })), id);
    }

    // The three sizes: one em is a 64th of the miniature's width.
    const sizes = await page.$$eval('[data-skin="aurora"] .skin-preview', (els) =>
      els.map((el) => [el.getBoundingClientRect().width, parseFloat(getComputedStyle(el.querySelector('.sp-window')).fontSize)]),
    );
    assert.equal(sizes.length, 2);
    for (const [width, em] of sizes) assert.ok(Math.abs(em - width / 64) < 0.05, `${width} → ${em}`);
    assert.equal(Math.round(sizes[1][0]), 120);
    // Aurora's own picture focus and the standard shadow reach the drawing.
    assert.equal(await page.$eval('.gallery-skin-card[data-skin="aurora"] .sp-image', (el) => getComputedStyle(el).backgroundPosition), '30% 60%');
    assert.match(await page.$eval('.gallery-skin-card[data-skin="aurora"] .skin-preview', (el) => getComputedStyle(el).boxShadow), /0px 12px 28px/);
    assert.equal(await page.$eval('.gallery-skin-card[data-skin="sakura"] .skin-preview', (el) => getComputedStyle(el).boxShadow), 'none');

    await screenshot(await page.$('.gallery-skin-cards'), `skin-cards-${theme}`);
    await screenshot(await page.$('.gallery-skin-rows'), `skin-rows-${theme}`);

    await page.click('.gallery-skin-row[data-skin="aurora"] button');
    const dialog = page.locator('[role="dialog"]');
    await dialog.waitFor();
    await page.waitForFunction(() => document.querySelector('[role="dialog"] .skin-preview')?.style.getPropertyValue('--preview-bg').startsWith('url('));
    assert.equal(await page.$eval('[role="dialog"]', (d) => document.getElementById(d.getAttribute('aria-labelledby')).textContent), 'Aurora');
    const box = await dialog.boundingBox();
    assert.ok(Math.abs(box.x + box.width / 2 - 620) < 2 && Math.abs(box.y + box.height / 2 - 410) < 2, 'centred in the expanded window');
    assert.equal(await page.$eval('[role="dialog"] .skin-preview', (el) => el.dataset.scene), 'welcome');
    assert.ok((await dialog.textContent()).includes('3.00 MB'));
    await page.waitForTimeout(100);
    await screenshot(page, `skin-detail-welcome-${theme}`);

    await page.getByRole('radio', { name: '对话页' }).click();
    await page.waitForSelector('[role="dialog"] .skin-preview[data-scene="conversation"]');
    assert.equal(await page.$eval('[role="dialog"] .sp-hint', (el) => el.textContent), '继续对话...');
    await screenshot(page, `skin-detail-conversation-${theme}`);

    await page.keyboard.press('Escape');
    await page.waitForSelector('[role="dialog"]', { state: 'detached' });

    // Hostile texts stay text; a hostile preview answer loads nothing.
    await page.click('.gallery-skin-row[data-skin="hostile"] button');
    await dialog.waitFor();
    assert.equal(await page.$eval('[role="dialog"] h2', (h) => h.textContent), HOSTILE_NAME);
    assert.equal(await page.$$eval('[role="dialog"] img, [role="dialog"] script, [role="dialog"] a', (els) => els.length), 0);
    assert.equal(await page.$eval('[role="dialog"] .skin-preview', (el) => el.style.getPropertyValue('--preview-bg')), 'none');
    await page.getByRole('button', { name: 'Close' }).click();
    await page.waitForSelector('[role="dialog"]', { state: 'detached' });

    assert.equal(await page.evaluate(() => window.__pwned), undefined);
    assert.deepEqual(requests.filter((url) => url.includes('pwned')), []);
    assert.deepEqual(problems, []);
    await page.close();
  });
}

test('the detail dialog rises from the bottom of the compact window and scrolls to its actions', async () => {
  const { page, problems } = await openApp(browser, `${server.url}?skins`, {
    async beforeGoto(p) {
      await p.setViewportSize({ width: 400, height: 640 });
      await p.addInitScript(scriptSkins, ['dark', INSTALLED, CATALOG, PICTURES, HOSTILE_ANSWER]);
    },
  });
  await page.click('.gallery-skin-row[data-skin="graphite"] button');
  await page.waitForFunction(() => document.querySelector('[role="dialog"] .skin-preview')?.style.getPropertyValue('--preview-bg').startsWith('url('));
  const box = await page.locator('[role="dialog"]').boundingBox();
  assert.ok(box.y + box.height > 600 && box.y + box.height <= 640, `bottom at ${box.y + box.height}`);
  // An installed skin: the community source, rights unconfirmed, no size or page.
  const rows = await page.$$eval('[role="dialog"] .skin-detail-row', (els) => els.map((r) => [r.children[0].textContent, r.children[1].textContent]));
  assert.deepEqual(rows.slice(6, 10), [
    ['来源', 'Sorvane 社区'],
    ['再分发', '待授权确认'],
    ['包大小', '—'],
    ['来源页面', '—'],
  ]);
  await page.waitForTimeout(100);
  await screenshot(page, 'skin-detail-compact-dark');
  await page.getByRole('button', { name: 'Close' }).click();
  await page.waitForSelector('[role="dialog"]', { state: 'detached' });
  assert.deepEqual(problems, []);
  await page.close();
});
