// The settings probe in Chromium against Codex-shaped pages whose modules come
// from a loopback server that logs every request.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { createServer } from 'node:http';
import { readFileSync } from 'node:fs';
import path from 'node:path';
import { launchBrowser } from '../../../ui/test-browser/harness.mjs';
import { runtimeDir, waitFor } from './harness.mjs';
import { codexPage, homeRegion } from './fixture.mjs';

const PROBE = readFileSync(path.join(runtimeDir, 'settings-probe.js'), 'utf8');
const dataDir = path.resolve(runtimeDir, '..', 'tests', 'data');
// Also read by the engine's own tests as script outcomes.
const ANSWERS = JSON.parse(readFileSync(path.join(dataDir, 'settings-probe-answers.json'), 'utf8'));
const URL_CASES = JSON.parse(readFileSync(path.join(dataDir, 'cdp-ws-urls.json'), 'utf8'));

// The probe's value is a promise: evaluated as the skin runtime does, by value
// once it settles.
async function evaluate(page, expression) {
  const session = await page.context().newCDPSession(page);
  try {
    const { result, exceptionDetails } = await session.send('Runtime.evaluate', { expression, returnByValue: true, awaitPromise: true });
    if (exceptionDetails) throw new Error(`evaluation failed: ${exceptionDetails.exception?.description ?? exceptionDetails.text}`);
    return result.value;
  } finally {
    await session.detach();
  }
}

// The way the engine fills the placeholder.
const probeFor = (adapter) => PROBE.split('__TVQ_PREFERRED_ADAPTER__').join(adapter);

// Codex's minified accessors, written out by hand (apart from the probe's
// patterns on purpose). `quotes` picks the write's and the read's quote.
function settingsModule(tag, { writeQuote = '"', readQuote = '"', blankAfterComma = false, exportClause = true, extra = '' } = {}) {
  const w = writeQuote;
  const r = readQuote;
  return [
    extra,
    `const calls=(window.__fixtureCalls??=[]);const store=(window.__fixtureStore??=new Map());`,
    `async function o(c,m){calls.push([${JSON.stringify(tag)},c,m.params]);if(c==="set-setting"){store.set(m.params.key,m.params.value);return{}}return{value:store.get(m.params.key)}}`,
    `async function n(e,t){await o(${w}set-setting${w},${blankAfterComma ? ' ' : ''}{params:{key:e.key,value:t}})}`,
    `async function m(e){return(await o(${r}get-setting${r},{params:{key:e.key}})).value??e.default}`,
    `function x(){return 1}`,
    exportClause ? `export{n as s,m as g,x as h};` : `export default x;`,
    '',
  ].join('\n');
}

const MAIN_BUNDLE = (mentions) =>
  `const chunks=${JSON.stringify(mentions)};window.__mainLoaded=true;\n` +
  `const link=document.createElement("link");link.rel="modulepreload";link.href="./legacy-settings.js";\n` +
  // The link's events fire once the module is in the page's module map; its
  // resource entry can appear earlier, when an import would still go out.
  `const settled=()=>{window.__preloadSettled=true};link.addEventListener("load",settled);link.addEventListener("error",settled);document.head.append(link);\n` +
  `export{chunks};\n`;

/** A loopback site of module files; `files` maps a path to a body or {body, fetchStatus, scriptStatus, cutOff}. */
async function serveSite(files) {
  const log = [];
  const server = createServer((request, response) => {
    const pathname = new URL(request.url ?? '/', 'http://127.0.0.1').pathname;
    const dest = request.headers['sec-fetch-dest'] ?? '';
    // The browser asks for the icon on its own, at a time of its choosing;
    // only the page's and the probe's requests are under test.
    if (pathname !== '/favicon.ico') log.push({ path: pathname, dest });
    const file = files[pathname];
    if (file === undefined) {
      response.writeHead(404, { 'content-type': 'text/plain' }).end('not found');
      return;
    }
    const spec = typeof file === 'string' ? { body: file } : file;
    if (spec.cutOff) {
      // Headers and part of the body, then the connection drops: the
      // response arrives, its text never does (a reset before the headers
      // would be retried by the browser).
      response.writeHead(200, { 'content-type': 'text/javascript', 'content-length': '1000', 'cache-control': 'no-store' });
      response.write('export const x = 1;');
      setTimeout(() => request.socket.destroy(), 20);
      return;
    }
    const html = pathname.endsWith('.html');
    const status = (dest === 'script' ? spec.scriptStatus : spec.fetchStatus) ?? 200;
    response.writeHead(status, {
      'content-type': html ? 'text/html; charset=utf-8' : 'text/javascript; charset=utf-8',
      'cache-control': 'no-store',
    });
    response.end(spec.body);
  });
  await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
  const origin = `http://127.0.0.1:${server.address().port}`;
  return {
    origin,
    log,
    /** The paths requested since the last call, as [path, dest]. */
    take() {
      return log.splice(0).map((entry) => `${entry.dest} ${entry.path}`);
    },
    close() {
      server.closeAllConnections();
      return new Promise((resolve) => server.close(resolve));
    },
  };
}

const page = (body) => codexPage({ content: homeRegion() + body });
const withPort = (answer, origin) => JSON.parse(JSON.stringify(answer).split(origin).join('http://127.0.0.1:PORT'));

let browser;
let tab;

before(async () => {
  browser = await launchBrowser();
  tab = await browser.context.newPage();
});

after(async () => {
  await browser?.close();
});

async function openSite(files, { waitForPath } = {}) {
  const site = await serveSite(files);
  await tab.goto(`${site.origin}/app/index.html`);
  await waitFor(tab, () => window.__mainLoaded === true);
  if (waitForPath) {
    await waitFor(tab, (wanted) => performance.getEntriesByType('resource').some((entry) => entry.name.endsWith(wanted)), { arg: waitForPath });
    if (waitForPath === '/legacy-settings.js') await waitFor(tab, () => window.__preloadSettled === true);
  }
  site.take();
  return site;
}

// A 26.715-style chunk only mentioned by the main bundle, a 26.707-style
// module preloaded by it.
const FOUND_SITE = {
  '/app/index.html': page('<script type="module" src="./main.js"></script>'),
  '/app/main.js': MAIN_BUNDLE(['./setting-storage-Ab_1.js']),
  '/app/setting-storage-Ab_1.js': settingsModule('chunk', { writeQuote: '`', readQuote: "'" }),
  '/app/legacy-settings.js': settingsModule('legacy', { writeQuote: '"', readQuote: '`', extra: 'export const legacy=1;' }),
};

test('26.715 preferred: the chunk is found, cached, and its functions are Codex’s', async (t) => {
  const site = await openSite(FOUND_SITE, { waitForPath: '/legacy-settings.js' });
  t.after(() => site.close());

  const first = await evaluate(tab, probeFor('26.715'));
  assert.deepEqual(withPort(first, site.origin), ANSWERS.foundNow);
  // Only the main bundle (to find the chunk) and the chunk; the preloaded
  // 26.707 module is never read.
  assert.deepEqual(site.take(), ['empty /app/main.js', 'empty /app/setting-storage-Ab_1.js', 'script /app/setting-storage-Ab_1.js']);

  const second = await evaluate(tab, probeFor('26.707'));
  assert.deepEqual(withPort(second, site.origin), ANSWERS.cached);
  assert.deepEqual(site.take(), []);

  const used = await evaluate(
    tab,
    `(async () => {
      const settings = window.__tvqThemeSettingsV1;
      await settings.write({ key: 'appearanceTheme', default: 'system' }, 'dark');
      return {
        theme: await settings.read({ key: 'appearanceTheme', default: 'system' }),
        unset: await settings.read({ key: 'appearanceDarkCodeThemeId', default: 'fallback' }),
        adapter: settings.adapter,
        calls: window.__fixtureCalls,
      };
    })()`,
  );
  assert.deepEqual(used, {
    theme: 'dark',
    unset: 'fallback',
    adapter: '26.715',
    calls: [
      ['chunk', 'set-setting', { key: 'appearanceTheme', value: 'dark' }],
      ['chunk', 'get-setting', { key: 'appearanceTheme' }],
      ['chunk', 'get-setting', { key: 'appearanceDarkCodeThemeId' }],
    ],
  });
});

test('26.707 preferred: the loaded modules are searched first', async (t) => {
  const site = await openSite(FOUND_SITE, { waitForPath: '/legacy-settings.js' });
  t.after(() => site.close());
  const answer = await evaluate(tab, probeFor('26.707'));
  assert.deepEqual(answer, { ok: true, cached: false, adapter: '26.707', url: `${site.origin}/app/legacy-settings.js`, checked: 2 });
  // The preloaded module is imported from the page's module map.
  assert.deepEqual(site.take(), ['empty /app/main.js', 'empty /app/legacy-settings.js']);
  const legacy = await evaluate(tab, `window.__tvqThemeSettingsV1.write({ key: 'appearanceTheme' }, 'light').then(() => window.__fixtureCalls)`);
  assert.deepEqual(legacy, [['legacy', 'set-setting', { key: 'appearanceTheme', value: 'light' }]]);
});

// Nothing matches: a blank too many, a chunk without an export clause, a
// chunk with only the read function and one whose body never arrives.
const EMPTY_SITE = {
  '/app/index.html': page(
    '<script type="module" src="./main.js"></script>' +
      '<script type="module">fetch("./setting-storage-Old_2.js").then((r) => r.text());</script>',
  ),
  '/app/main.js': MAIN_BUNDLE(['./setting-storage-Ab_1.js', 'setting-storage-Gone.js', './setting-storage-Ab_1.js']),
  '/app/legacy-settings.js': settingsModule('legacy', { blankAfterComma: true }),
  '/app/setting-storage-Old_2.js': settingsModule('old', { exportClause: false }),
  '/app/setting-storage-Ab_1.js': settingsModule('chunk').replace(/async function n\(e,t\).*\n/, ''),
  '/app/setting-storage-Gone.js': { cutOff: true },
};

test('nothing found: the error names the trial order and the texts read, in both orders', async (t) => {
  const loadedOrder = ['empty /app/main.js', 'empty /app/legacy-settings.js', 'empty /app/setting-storage-Old_2.js'];
  const mentioned = ['empty /app/setting-storage-Ab_1.js', 'empty /app/setting-storage-Gone.js'];
  for (const [adapter, error, requests] of [
    [
      '26.715',
      ANSWERS.notFound.error,
      // The loaded chunk first, then each module's mentions as it is read.
      ['empty /app/setting-storage-Old_2.js', 'empty /app/main.js', ...mentioned, 'empty /app/legacy-settings.js'],
    ],
    ['26.707', 'settings module not found (adapters 26.707, 26.715; 4 chunks scanned)', [...loadedOrder, ...mentioned]],
  ]) {
    const site = await openSite(EMPTY_SITE, { waitForPath: '/setting-storage-Old_2.js' });
    t.after(() => site.close());
    await waitFor(tab, () => performance.getEntriesByType('resource').some((entry) => entry.name.endsWith('/legacy-settings.js')));
    site.take();
    const answer = await evaluate(tab, probeFor(adapter));
    assert.deepEqual(answer, { ok: false, error }, adapter);
    // Each text at most once per run, failures included.
    assert.deepEqual(site.take(), requests, adapter);
    assert.equal(await evaluate(tab, 'window.__tvqThemeSettingsV1 === undefined'), true);
  }
});

test('a body with status 500 still counts; a module whose import fails is skipped', async (t) => {
  const site = await openSite({
    '/app/index.html': page('<script type="module" src="./main.js"></script>'),
    '/app/main.js': MAIN_BUNDLE(['./setting-storage-Broken.js', './setting-storage-Late.js']),
    '/app/legacy-settings.js': 'export const legacy = 1;\n',
    '/app/setting-storage-Broken.js': settingsModule('broken', { extra: 'import "./missing-dependency.js";' }),
    '/app/setting-storage-Late.js': { body: settingsModule('late', { readQuote: '`' }), fetchStatus: 500 },
  }, { waitForPath: '/legacy-settings.js' });
  t.after(() => site.close());
  const answer = await evaluate(tab, probeFor('26.715'));
  assert.deepEqual(answer, { ok: true, cached: false, adapter: '26.715', url: `${site.origin}/app/setting-storage-Late.js`, checked: 3 });
  assert.deepEqual(site.take(), [
    'empty /app/main.js',
    'empty /app/setting-storage-Broken.js',
    'script /app/setting-storage-Broken.js',
    'script /app/missing-dependency.js',
    'empty /app/setting-storage-Late.js',
    'script /app/setting-storage-Late.js',
  ]);
});

test('the DevTools address table normalises as the browser’s URL parser does', () => {
  for (const c of URL_CASES) {
    if (c.invalid) {
      assert.throws(() => new URL(c.url), TypeError, c.url);
    } else {
      assert.equal(new URL(c.url).href, c.normalised, c.url);
    }
  }
});
