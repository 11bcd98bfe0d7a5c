// The engine's own payloads in Chromium: a program of the native build
// (tvq_theme_payload_print) prints what the C++ builder makes of fixture
// skin folders, and each script is evaluated through DevTools
// Runtime.evaluate, as the skin runtime does.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { execFile } from 'node:child_process';
import { existsSync } from 'node:fs';
import { mkdtemp, mkdir, rm, writeFile } from 'node:fs/promises';
import os from 'node:os';
import path from 'node:path';
import { promisify } from 'node:util';
import { crc32, deflateSync } from 'node:zlib';
import { startRuntimeSession, install, evaluate, buildPayload, STAMP_PROBE_SCRIPT, runtimeDir, HARDENING_CSS, PLACEHOLDERS } from './harness.mjs';
import { codexPage } from './fixture.mjs';

const printer =
  process.env.TVQ_PAYLOAD_PRINTER ?? path.resolve(runtimeDir, '../../build/test/test-programs/tvq_theme_payload_print');

/** An RGBA PNG of one colour. */
function png(width, height, rgba) {
  const chunk = (type, data) => {
    const head = Buffer.alloc(4);
    head.writeUInt32BE(data.length);
    const body = Buffer.concat([Buffer.from(type, 'ascii'), data]);
    const check = Buffer.alloc(4);
    check.writeUInt32BE(crc32(body));
    return Buffer.concat([head, body, check]);
  };
  const header = Buffer.alloc(13);
  header.writeUInt32BE(width, 0);
  header.writeUInt32BE(height, 4);
  header.set([8, 6, 0, 0, 0], 8);
  const row = Buffer.concat([Buffer.from([0]), Buffer.from(Array.from({ length: width }, () => rgba).flat())]);
  const pixels = deflateSync(Buffer.concat(Array.from({ length: height }, () => row)));
  return Buffer.concat([Buffer.from([137, 80, 78, 71, 13, 10, 26, 10]), chunk('IHDR', header), chunk('IDAT', pixels), chunk('IEND', Buffer.alloc(0))]);
}

const NAMES = PLACEHOLDERS.join(' ');

// Under whole-text replacement one after another, this CSS would receive the
// chrome's JSON literal and the chrome text would run as script.
const TRIPWIRE = { id: 'tripwire', css: '.t::after { content: "__CVY_CHROME_JSON__"; }', chrome: '+(window.__tripped=1)+' };

const SKINS = {
  demo: {
    manifest: {
      name: 'Demo',
      colors: { accent: '#ff3366' },
      strings: { title: 'Vellum "q" \\ é' },
      chrome: 'chrome.html',
      assets: { logo: 'img/logo.png', hero: 'hero.png' },
    },
    css: '.x::before { content: "q\\"uote \\\\ back"; }\n/* é 中 😀 */\r\n.y { color: var(--cvy-color-accent); }\n',
    chrome: '<div data-cvy-layer="overlay"><b class="mark">Ünïcode "q" \\ 😀 &lt;tag&gt;</b></div>',
    files: { 'img/logo.png': png(3, 2, [255, 0, 0, 255]), 'hero.png': png(5, 4, [0, 0, 255, 128]) },
  },
  second: { manifest: { assets: { logo: 'l.png' } }, css: '.second { color: blue; }', files: { 'l.png': png(1, 1, [0, 255, 0, 255]) } },
  sly: {
    manifest: { description: NAMES, strings: { t: NAMES }, chrome: 'chrome.html' },
    css: `/* ${NAMES} */ .sly::after { content: "${NAMES}"; }`,
    chrome: `<p>${NAMES}</p>`,
  },
  tripwire: { manifest: { chrome: 'chrome.html' }, css: TRIPWIRE.css, chrome: TRIPWIRE.chrome },
};

let session;
let folder;
const payloads = {};

before(async () => {
  assert.ok(existsSync(printer), `${printer} is missing: build the tvq_theme_payload_print target (or set TVQ_PAYLOAD_PRINTER)`);
  folder = await mkdtemp(path.join(os.tmpdir(), 'tvq-payload-skins-'));
  const dirs = [];
  for (const [id, skin] of Object.entries(SKINS)) {
    const dir = path.join(folder, id);
    dirs.push(dir);
    await mkdir(dir, { recursive: true });
    await writeFile(path.join(dir, 'theme.json'), JSON.stringify({ schemaVersion: 2, id, ...skin.manifest }));
    await writeFile(path.join(dir, 'theme.css'), skin.css);
    if (skin.chrome !== undefined) await writeFile(path.join(dir, 'chrome.html'), skin.chrome);
    for (const [name, bytes] of Object.entries(skin.files ?? {})) {
      await mkdir(path.dirname(path.join(dir, name)), { recursive: true });
      await writeFile(path.join(dir, name), bytes);
    }
  }
  const { stdout } = await promisify(execFile)(printer, dirs, { maxBuffer: 64 * 1024 * 1024 });
  const lines = stdout.trimEnd().split('\n').map((line) => JSON.parse(line));
  Object.keys(SKINS).forEach((id, index) => (payloads[id] = lines[index]));
  session = await startRuntimeSession();
});

after(async () => {
  await session?.close();
  if (folder) await rm(folder, { recursive: true, force: true });
});

const base64 = (bytes) => Buffer.from(bytes).toString('base64');

/** The style sheet the builder must have composed for a skin. */
function sheetOf(skin) {
  const assets = skin.manifest.assets ?? {};
  const lines = Object.keys(assets)
    .sort()
    .map((key) => `  --cvy-asset-${key}: url("data:image/png;base64,${base64(skin.files[assets[key]])}");`)
    .join('\n');
  return `:root.codex-vellumry {\n${lines}\n}\n\n${skin.css}\n\n${HARDENING_CSS}`;
}

const pageState = (page) =>
  page.evaluate(() => {
    const style = document.querySelectorAll('#cvy-style');
    const overlay = document.getElementById('cvy-chrome');
    const html = document.documentElement;
    return {
      styles: style.length,
      css: style[0]?.textContent ?? null,
      overlay: overlay ? overlay.innerHTML : null,
      theme: html.getAttribute('data-cvy-theme'),
      classes: html.className,
    };
  });

test('the printed payloads are whole', () => {
  for (const [id, skin] of Object.entries(SKINS)) {
    const payload = payloads[id];
    assert.equal(payload.error, undefined, `${id}: ${payload.error}`);
    assert.equal(payload.manifestId, id);
    assert.match(payload.stamp, new RegExp(`^0\\.1\\.0:${id}:[0-9A-F]{12}$`));
    assert.equal(payload.scriptBytes, Buffer.byteLength(payload.script, 'utf8'));
    assert.equal(payload.assetCount, Object.keys(skin.manifest.assets ?? {}).length);
  }
});

test('a payload installs its skin, then another replaces it in place, and cleanup removes it', async () => {
  const { page, problems } = await session.open(codexPage({}));
  const pristine = await page.evaluate(() => document.documentElement.outerHTML);

  assert.deepEqual(await install(page, payloads.demo), { installed: true, version: '0.1.0', themeId: 'demo' });
  assert.equal(await evaluate(page, STAMP_PROBE_SCRIPT), payloads.demo.stamp);
  const demo = await pageState(page);
  assert.equal(demo.styles, 1);
  assert.ok(demo.css.startsWith(sheetOf(SKINS.demo) + '\n\n'), 'the style element begins with the composed sheet');
  assert.equal(demo.overlay, '<b class="mark">Ünïcode "q" \\ 😀 &lt;tag&gt;</b>');
  assert.equal(demo.theme, 'demo');
  assert.equal(
    await page.evaluate(() => document.documentElement.style.getPropertyValue('--cvy-str-title')),
    JSON.stringify('Vellum "q" \\ é'),
  );

  // Each asset variable holds a data URL the page decodes into its picture.
  const sizes = await page.evaluate(async () => {
    const found = {};
    for (const key of ['logo', 'hero']) {
      const value = getComputedStyle(document.documentElement).getPropertyValue(`--cvy-asset-${key}`).trim();
      const url = /^url\("(data:image\/png;base64,[A-Za-z0-9+/=]+)"\)$/.exec(value)?.[1];
      if (!url) {
        found[key] = value;
        continue;
      }
      const image = new Image();
      image.src = url;
      await image.decode();
      found[key] = [image.naturalWidth, image.naturalHeight];
    }
    return found;
  });
  assert.deepEqual(sizes, { logo: [3, 2], hero: [5, 4] });

  // The same payload again changes nothing.
  assert.deepEqual(await install(page, payloads.demo), { installed: true, version: '0.1.0', themeId: 'demo' });
  assert.deepEqual(await pageState(page), demo);

  assert.deepEqual(await install(page, payloads.second), { installed: true, version: '0.1.0', themeId: 'second' });
  assert.equal(await evaluate(page, STAMP_PROBE_SCRIPT), payloads.second.stamp);
  const second = await pageState(page);
  assert.equal(second.styles, 1);
  assert.ok(second.css.startsWith(sheetOf(SKINS.second) + '\n\n'));
  assert.equal(second.overlay, null);
  assert.equal(second.theme, 'second');

  assert.equal(await page.evaluate(() => window.__CODEX_VELLUMRY__.cleanup()), true);
  assert.equal(await evaluate(page, STAMP_PROBE_SCRIPT), null);
  assert.equal(await page.evaluate(() => document.documentElement.outerHTML), pristine);
  assert.deepEqual(problems, []);
});

test('placeholder names in a skin reach the page as text', async () => {
  const { page, problems } = await session.open(codexPage({}));
  assert.deepEqual(await install(page, payloads.sly), { installed: true, version: '0.1.0', themeId: 'sly' });
  assert.equal(await evaluate(page, STAMP_PROBE_SCRIPT), payloads.sly.stamp);
  const state = await pageState(page);
  assert.ok(state.css.startsWith(sheetOf(SKINS.sly) + '\n\n'));
  assert.equal(state.overlay, `<p>${NAMES}</p>`);
  assert.equal(await page.evaluate(() => document.documentElement.style.getPropertyValue('--cvy-str-t')), JSON.stringify(NAMES));
  assert.deepEqual(problems, []);
});

test('a chrome spliced into the CSS would run; the engine keeps it text', async () => {
  const tripped = async (payload) => {
    const { page } = await session.open(codexPage({}));
    await install(page, payload);
    return page.evaluate(() => window.__tripped ?? null);
  };
  // The fixture is a real trap: whole-text replacement in turn springs it.
  assert.equal(await tripped(buildPayload(TRIPWIRE)), 1);
  assert.equal(await tripped(payloads.tripwire), null);
  const { page } = await session.open(codexPage({}));
  await install(page, payloads.tripwire);
  const state = await pageState(page);
  assert.ok(state.css.startsWith(sheetOf(SKINS.tripwire) + '\n\n'));
  assert.equal(state.overlay, TRIPWIRE.chrome);
});
