// Serves the built ui/dist on 127.0.0.1 and drives Debian's Chromium headless.
// Nothing is built here: run `npm run build` first.
import { createServer } from 'node:http';
import { readFile, mkdtemp, mkdir, rm } from 'node:fs/promises';
import { existsSync, readFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { chromium } from 'playwright-core';
import { before, after } from 'node:test';

const here = path.dirname(fileURLToPath(import.meta.url));
export const distDir = path.resolve(here, '..', 'dist');
const chromiumPath = process.env.TVQ_CHROMIUM || '/usr/bin/chromium';
const oneCoreLauncher = path.join(here, 'chromium-on-one-core.sh');

// The cores this process may run on ("Cpus_allowed_list": "0-3,6"), or none
// where the system does not say.
function allowedCores() {
  let list;
  try {
    list = readFileSync('/proc/self/status', 'utf8').match(/^Cpus_allowed_list:\s*(\S+)/m)?.[1];
  } catch {
    return [];
  }
  const cores = [];
  for (const part of (list ?? '').split(',')) {
    const [first, last = first] = part.split('-').map(Number);
    if (!Number.isInteger(first) || !Number.isInteger(last)) return [];
    for (let core = first; core <= last; core++) cores.push(core);
  }
  return cores;
}

// Each browser keeps to one core of those allowed, picked per launch from the
// process id (so the run's browsers mostly land apart). Spread over every core, a browser's
// threads made each of its many memory releases interrupt the other cores
// to flush their address caches: a run with a browser per test file on six
// cores counted 933 processor seconds, on one core each 738.
let launches = 0;
function oneCoreOptions() {
  const cores = allowedCores();
  if (cores.length < 2) return {};
  const core = cores[(process.pid + launches++) % cores.length];
  return {
    executablePath: oneCoreLauncher,
    env: { ...process.env, TVQ_CHROMIUM_CORE: String(core), TVQ_CHROMIUM_BINARY: chromiumPath },
  };
}

const types = {
  '.html': 'text/html; charset=utf-8',
  '.js': 'text/javascript; charset=utf-8',
  '.css': 'text/css; charset=utf-8',
  '.png': 'image/png',
  '.svg': 'image/svg+xml',
  '.json': 'application/json',
};

// The production policy of the program, with the page's own origin for the
// asset and IPC sources: the built page must run under it unchanged.
export const PRODUCTION_CSP = [
  "default-src 'self'",
  "script-src 'self'",
  "img-src 'self' data:",
  "style-src 'self' 'unsafe-inline'",
  "font-src 'self'",
  "connect-src 'self'",
  "base-uri 'none'",
  "object-src 'none'",
  "form-action 'none'",
  "frame-ancestors 'none'",
].join('; ');

// Mirrors the shell's asset lookup: unknown paths fall back to the page.
export async function serveDist(root = distDir) {
  if (!existsSync(path.join(root, 'index.html'))) {
    throw new Error(`no build in ${root}: run npm run build first`);
  }
  const server = createServer(async (req, res) => {
    const url = new URL(req.url ?? '/', 'http://127.0.0.1');
    let rel = decodeURIComponent(url.pathname).replace(/\/$/, '') || '/index.html';
    let file = path.resolve(root, '.' + rel);
    if (!file.startsWith(root + path.sep) || !existsSync(file)) file = path.join(root, 'index.html');
    try {
      const body = await readFile(file);
      const headers = { 'content-type': types[path.extname(file)] ?? 'application/octet-stream' };
      if (file.endsWith('.html')) headers['content-security-policy'] = PRODUCTION_CSP;
      res.writeHead(200, headers);
      res.end(body);
    } catch {
      res.writeHead(404).end();
    }
  });
  await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
  const { port } = server.address();
  return {
    url: `http://127.0.0.1:${port}/`,
    close: () => new Promise((resolve) => server.close(resolve)),
  };
}

// Screenshots of the states the tests walk through, for a person to look at.
export const screenshotDir = path.resolve(here, '..', 'screenshots');

export async function screenshot(target, name) {
  await mkdir(screenshotDir, { recursive: true });
  await target.screenshot({ path: path.join(screenshotDir, `${name}.png`), animations: 'disabled' });
}

// The test-only page of test-browser/gallery, built into a fresh folder; or
// the one a whole run built for all its files (test-browser/withGallery.mjs),
// which stays for the run's other files.
export async function buildGallery() {
  const shared = process.env.TVQ_GALLERY_DIR;
  if (shared) return { dir: shared, remove: async () => {} };
  const [{ build }, { default: react }] = await Promise.all([import('vite'), import('@vitejs/plugin-react')]);
  const outDir = await mkdtemp(path.join(tmpdir(), 'tvq-gallery-'));
  await build({
    configFile: false,
    logLevel: 'error',
    root: path.join(here, 'gallery'),
    base: '/',
    plugins: [react()],
    build: { outDir, emptyOutDir: true, target: 'es2022', assetsInlineLimit: 0, modulePreload: { polyfill: false } },
  });
  return { dir: outDir, remove: () => rm(outDir, { recursive: true, force: true }) };
}

export const STANDIN_SCRIPT = path.resolve(here, '..', 'test', 'support', 'standin-bridge.js');
export const OPERATION_LOCK_SCRIPT = path.resolve(here, '..', 'test', 'support', 'operation-lock.js');
export const WINDOWS_WORLD_SCRIPT = path.resolve(here, '..', 'test', 'support', 'windows-world.js');
export const MAC_WORLD_SCRIPT = path.resolve(here, '..', 'test', 'support', 'mac-world.js');

export const WINDOWS_AGENT =
  'Mozilla/5.0 (Windows NT 10.0; Win64; x64) AppleWebKit/537.36 (KHTML, like Gecko) Chrome/120.0.0.0 Safari/537.36';

export const MAC_AGENT =
  'Mozilla/5.0 (Macintosh; Intel Mac OS X 10_15_7) AppleWebKit/537.36 (KHTML, like Gecko) Chrome/120.0.0.0 Safari/537.36';
export const LINUX_AGENT = 'Mozilla/5.0 (X11; Linux x86_64) AppleWebKit/537.36 (KHTML, like Gecko) Chrome/120.0.0.0 Safari/537.36';

const WORLDS = {
  windows: { script: WINDOWS_WORLD_SCRIPT, global: '__TVQ_WINWORLD__' },
  mac: { script: MAC_WORLD_SCRIPT, global: '__TVQ_MACWORLD__' },
};

async function openOnWorld(world, browser, url, { scenario, overrides = {}, hold = [], theme = 'dark', lang = 'en', script, arg } = {}) {
  const { script: worldScript, global } = WORLDS[world];
  return openApp(browser, url, {
    async beforeGoto(page) {
      await page.addInitScript({ path: OPERATION_LOCK_SCRIPT });
      await page.addInitScript({ path: worldScript });
      await page.addInitScript(
        ([global, scenario, overrides, hold, theme, lang]) => {
          localStorage.clear();
          localStorage.setItem('tvq.theme', theme);
          localStorage.setItem('tvq.lang', lang);
          window[global].use(scenario, overrides);
          for (const cmd of hold) window.__TVQ_STANDIN__.hold(cmd);
        },
        [global, scenario, overrides, hold, theme, lang],
      );
      if (script) await page.addInitScript(script, arg ?? null);
    },
  });
}

/**
 * Opens the application on a scripted Windows machine: `scenario` and `overrides`
 * pick it (test/support/windows-world.js), `hold` keeps commands pending, and
 * `script` (a page function of `arg`) runs after the world is set up.
 */
export function openWindowsHome(browser, url, options) {
  return openOnWorld('windows', browser, url, options);
}

/** The same on a scripted macOS machine, or a Linux host (test/support/mac-world.js). */
export function openMacHome(browser, url, options) {
  return openOnWorld('mac', browser, url, options);
}

const DEFAULT_VIEWPORT = { width: 400, height: 640 };

export async function launchBrowser(options = {}) {
  const userDataDir = await mkdtemp(path.join(tmpdir(), 'tvq-chromium-'));
  const context = await chromium.launchPersistentContext(userDataDir, {
    executablePath: chromiumPath,
    ...oneCoreOptions(),
    headless: true,
    locale: 'en-US',
    viewport: DEFAULT_VIEWPORT,
    ...options,
    args: [
      '--headless',
      '--no-sandbox',
      '--disable-gpu',
      '--disable-quic',
      '--no-first-run',
      '--disable-background-networking',
      '--disable-component-update',
      '--disable-sync',
    ],
  });
  const browser = {
    context,
    viewport: options.viewport ?? DEFAULT_VIEWPORT,
    // The tab the last test let go of, ready for the next one.
    spareTab: null,
    async close() {
      browser.spareTab = null;
      await context.close();
      await rm(userDataDir, { recursive: true, force: true });
    },
  };
  return browser;
}

/**
 * A tab for the next test: the one the last test let go of, or a new one.
 * Navigating a tab costs far less than opening one (no new renderer process;
 * the app's scripts compiled already), so `page.close()` on a tab from here
 * hands it back instead: what its test set on it (listeners, init scripts,
 * routes, the window's size, the mouse) is undone and the app unloaded, and
 * the tab's session storage is emptied by the next test's first document
 * before any of its scripts run, so every test starts as on a fresh page.
 * A tab that is never closed, as when its test failed, is never reused.
 */
async function takeTab(browser) {
  let tab = browser.spareTab;
  browser.spareTab = null;
  if (!tab || tab.page.isClosed()) tab = await newReusableTab(browser);
  tab.taken = true;
  const { page } = tab;
  // Animation frames run only in the page in front.
  await page.bringToFront();
  return page;
}

async function newReusableTab(browser) {
  const page = await browser.context.newPage();
  const tab = { page, taken: false };
  const scripts = [];
  const addInitScript = page.addInitScript.bind(page);
  page.addInitScript = async (...args) => {
    const script = await addInitScript(...args);
    scripts.push(script);
    return script;
  };
  const close = page.close.bind(page);
  page.close = async (options) => {
    // A second close of a handed-back tab must not disturb the test that has it now.
    if (page.isClosed() || !tab.taken) return;
    tab.taken = false;
    if (browser.spareTab !== null) return close(options);
    await page.removeAllListeners(undefined, { behavior: 'ignoreErrors' });
    await Promise.all(scripts.splice(0).map((script) => script.dispose()));
    await page.unrouteAll({ behavior: 'ignoreErrors' });
    await page.goto('about:blank');
    await page.mouse.move(-1, -1);
    if (JSON.stringify(page.viewportSize()) !== JSON.stringify(browser.viewport)) await page.setViewportSize(browser.viewport);
    browser.spareTab = tab;
  };
  return tab;
}

/** Opens the app in a tab as fresh as a new page, with the stand-in bridge installed before any page script runs. */
export async function openApp(browser, url, { standIn = true, beforeGoto } = {}) {
  const page = await takeTab(browser);
  // Only for the first document: a reload inside the test keeps the tab's session, as it would.
  const freshSession = await page.addInitScript(() => {
    if (window === window.top) sessionStorage.clear();
  });
  const problems = [];
  page.on('pageerror', (error) => problems.push(`pageerror: ${error.message}`));
  page.on('console', (message) => {
    if (message.type() === 'error') problems.push(`console: ${message.text()}`);
  });
  if (standIn) await page.addInitScript({ path: STANDIN_SCRIPT });
  if (beforeGoto) await beforeGoto(page);
  await page.goto(url);
  await freshSession.dispose();
  return { page, problems };
}

export function calls(page, cmd) {
  return page.evaluate((name) => window.__TVQ_STANDIN__.calls.filter((c) => !name || c.cmd === name), cmd ?? null);
}

/**
 * The served build and a Windows browser (or one of `userAgent`) with reduced motion for one test file;
 * read `suite.server` and `suite.browser` inside the tests.
 */
export function windowsSuite(userAgent = WINDOWS_AGENT) {
  const suite = { server: null, browser: null };
  before(async () => {
    [suite.server, suite.browser] = await Promise.all([serveDist(), launchBrowser({ userAgent, reducedMotion: 'reduce' })]);
  });
  after(async () => {
    await suite.browser?.close();
    await suite.server?.close();
  });
  return suite;
}

export const releaseHeld = (page, cmd) => page.evaluate((c) => window.__TVQ_STANDIN__.release(c), cmd);

/** Waits until an element of `selector` reads exactly `text`. */
export async function waitForText(page, selector, text) {
  await page.waitForFunction(([s, t]) => [...document.querySelectorAll(s)].some((el) => el.textContent === t), [selector, text]);
}

// Reaches Settings as a user does today: expand, the rail's Settings item,
// then back to the compact window, which keeps the screen.
export async function openSettings(page, { compact = true } = {}) {
  await page.waitForSelector('.win-btn--expand');
  await page.click('.win-btn--expand');
  await page.setViewportSize({ width: 1240, height: 820 });
  await page.click('[data-rail="settings"]');
  await page.waitForSelector('[data-view="settings"]');
  if (compact) {
    await page.click('.rail-collapse');
    await page.waitForFunction(() => document.documentElement.dataset.windowMode === 'compact');
    await page.setViewportSize({ width: 400, height: 640 });
  }
  await page.waitForFunction(() => !document.documentElement.hasAttribute('data-window-mode-switching'));
}

/**
 * The page's own language tables and `translate`, compiled from src/i18n, so that a
 * test in any language waits for and compares the texts the page shows.
 */
export async function loadLanguages() {
  const { build } = await import('esbuild');
  const out = await build({
    entryPoints: [path.resolve(here, '..', 'src', 'i18n', 'languages.ts')],
    bundle: true,
    format: 'esm',
    platform: 'neutral',
    write: false,
    logLevel: 'error',
  });
  return import(`data:text/javascript;base64,${Buffer.from(out.outputFiles[0].text).toString('base64')}`);
}
