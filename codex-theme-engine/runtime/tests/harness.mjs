// Builds renderer payloads from the runtime's fixed texts, serves Codex-shaped
// pages on 127.0.0.1 and evaluates payloads the way the skin runtime does:
// DevTools Runtime.evaluate with the result by value.
import { createServer } from 'node:http';
import { createHash } from 'node:crypto';
import { readFileSync } from 'node:fs';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { launchBrowser } from '../../../ui/test-browser/harness.mjs';

const here = path.dirname(fileURLToPath(import.meta.url));
export const runtimeDir = path.resolve(here, '..');

export const TEMPLATE = readFileSync(path.join(runtimeDir, 'renderer-runtime.js'), 'utf8');
export const HELPERS_MODULE = readFileSync(path.join(runtimeDir, 'composer-overflow.mjs'), 'utf8');
export const HARDENING_CSS = readFileSync(path.join(runtimeDir, 'composer-hardening.css'), 'utf8');
export const RUNTIME_VERSION = '0.1.0';

export const PLACEHOLDERS = [
  '__CVY_COMPOSER_OVERFLOW_HELPERS__',
  '__CVY_CSS_JSON__',
  '__CVY_THEME_JSON__',
  '__CVY_CHROME_JSON__',
  '__CVY_MOTION_JSON__',
  '__CVY_VERSION_JSON__',
  '__CVY_STAMP_JSON__',
];

export function composerHelpersIife() {
  const body = HELPERS_MODULE.split('export function ').join('function ');
  return `(() => {\n${body}\nreturn { createComposerOverflowAnnotator, selectComposerSurfaces };\n})()`;
}

const sortedObject = (map = {}) => Object.fromEntries(Object.keys(map).sort().map((key) => [key, map[key]]));
const replaceAll = (text, placeholder, value) => text.split(placeholder).join(value);

// The runtime tests' own payloads, by whole-text replacement one after
// another. The engine fills each place once instead (payload.test.mjs runs its
// payloads); the two differ only for skins whose texts hold placeholder names.
export function buildPayload(skin = {}) {
  const { id = 'demo', name = 'Demo', description = '', colors = {}, strings = {}, css = '', chrome = null, assets = {}, motion = {} } = skin;
  const assetLines = Object.keys(assets)
    .sort()
    .map((key) => `  --cvy-asset-${key}: url("${assets[key]}");`)
    .join('\n');
  const sheet = `:root.codex-vellumry {\n${assetLines}\n}\n\n${css}\n\n${HARDENING_CSS}`;
  const themeJson = JSON.stringify({ schemaVersion: 2, id, name, description, colors: sortedObject(colors), strings: sortedObject(strings) });
  const motionJson = JSON.stringify(sortedObject(motion));
  const firstStage = replaceAll(TEMPLATE, '__CVY_COMPOSER_OVERFLOW_HELPERS__', composerHelpersIife());
  const digest = createHash('sha1')
    .update(firstStage + sheet + (chrome ?? '') + themeJson + motionJson)
    .digest('hex')
    .toUpperCase();
  const stamp = `${RUNTIME_VERSION}:${id}:${digest.slice(0, 12)}`;
  let script = firstStage;
  script = replaceAll(script, '__CVY_CSS_JSON__', JSON.stringify(sheet));
  script = replaceAll(script, '__CVY_THEME_JSON__', themeJson);
  script = replaceAll(script, '__CVY_CHROME_JSON__', chrome === null ? 'null' : JSON.stringify(chrome));
  script = replaceAll(script, '__CVY_MOTION_JSON__', motionJson);
  script = replaceAll(script, '__CVY_VERSION_JSON__', JSON.stringify(RUNTIME_VERSION));
  script = replaceAll(script, '__CVY_STAMP_JSON__', JSON.stringify(stamp));
  return { script, stamp, sheet };
}

export async function evaluate(page, expression) {
  const session = await page.context().newCDPSession(page);
  try {
    const { result, exceptionDetails } = await session.send('Runtime.evaluate', { expression, returnByValue: true });
    if (exceptionDetails) {
      throw new Error(`evaluation failed: ${exceptionDetails.exception?.description ?? exceptionDetails.text}`);
    }
    return result.value;
  } finally {
    await session.detach();
  }
}

export const install = (page, payload) => evaluate(page, payload.script);

export const STAMP_PROBE_SCRIPT = 'window.__CODEX_VELLUMRY__ ? (window.__CODEX_VELLUMRY__.stamp ?? null) : null';

export const CLOCK_ORIGIN = new Date('2024-05-06T23:08:00Z');
const VIEWPORT = { width: 1000, height: 700 };

/** One headless Chromium per test file, its clock faked from the start. */
export async function startRuntimeSession() {
  const browser = await launchBrowser({ viewport: VIEWPORT, timezoneId: 'Asia/Shanghai' });
  // Paused at the origin before any page exists: a pause computed from a
  // clock that still runs races real time, which a loaded machine loses.
  // The clock starts ten minutes before, far more than these two calls take.
  await browser.context.clock.install({ time: CLOCK_ORIGIN.getTime() - 600_000 });
  await browser.context.clock.pauseAt(CLOCK_ORIGIN);
  const server = await serveFixtures();
  // One tab per file: navigating it is far cheaper than opening a new one.
  let tab = null;
  let problems = [];
  return {
    server,
    /** Loads a Codex-shaped page with time paused; intros off unless asked for. */
    async open(html, { reducedMotion = 'reduce' } = {}) {
      if (!tab || tab.isClosed()) {
        tab = await browser.context.newPage();
        tab.on('pageerror', (error) => problems.push(error.message));
      }
      problems = [];
      await tab.setViewportSize(VIEWPORT);
      await tab.emulateMedia({ reducedMotion, colorScheme: 'light' });
      await tab.goto(server.add(html));
      // Paused on a whole second, so clock ticks land on whole seconds too
      // (the clock stands still meanwhile: no race with real time).
      const now = await tab.evaluate(() => Date.now());
      await tab.clock.pauseAt(Math.ceil((now + 1000) / 1000) * 1000);
      return { page: tab, problems };
    },
    async close() {
      await browser.close();
      await server.close();
    },
  };
}

async function serveFixtures() {
  const pages = new Map();
  const server = createServer((request, response) => {
    const url = new URL(request.url ?? '/', 'http://127.0.0.1');
    if (url.pathname === '/stalled-video') {
      // Never answers: a video that is still loading when its intro goes away.
      response.writeHead(200, { 'content-type': 'video/webm' });
      return;
    }
    const html = pages.get(url.pathname);
    if (html === undefined) {
      response.writeHead(404).end();
      return;
    }
    response.writeHead(200, { 'content-type': 'text/html; charset=utf-8' });
    response.end(html);
  });
  await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
  const base = `http://127.0.0.1:${server.address().port}`;
  return {
    base,
    add(html) {
      const key = `/page/${pages.size}`;
      pages.set(key, html);
      return base + key;
    },
    close() {
      server.closeAllConnections();
      return new Promise((resolve) => server.close(resolve));
    },
  };
}

/** Records every DOM change in the page until `take` is called. */
export async function watchDocument(page) {
  await page.evaluate(() => {
    window.__changes = [];
    window.__watch?.disconnect();
    window.__watch = new MutationObserver((records) => window.__changes.push(...records));
    window.__watch.observe(document, { subtree: true, childList: true, attributes: true, characterData: true, attributeOldValue: true });
  });
  return {
    take: () =>
      page.evaluate(() => {
        const describe = (node) =>
          node.nodeType === 1 ? node.localName + (node.id ? '#' + node.id : '') + (node.dataset?.test ? `[${node.dataset.test}]` : '') : '#' + node.nodeName;
        const records = window.__changes.concat(window.__watch.takeRecords());
        window.__changes = [];
        return records.map((record) => ({
          type: record.type,
          target: describe(record.target),
          attribute: record.attributeName,
          oldValue: record.oldValue,
          value: record.type === 'attributes' ? record.target.getAttribute(record.attributeName) : null,
          added: Array.from(record.addedNodes, describe),
          removed: Array.from(record.removedNodes, describe),
        }));
      }),
  };
}

/** Counts reconciliation passes: each one looks up the style element once. */
export async function countPasses(page) {
  await page.evaluate(() => {
    window.__passes = 0;
    const lookup = Document.prototype.getElementById;
    Document.prototype.getElementById = function getElementById(id) {
      if (id === 'cvy-style') window.__passes += 1;
      return lookup.call(this, id);
    };
  });
  return {
    take: () =>
      page.evaluate(() => {
        const passes = window.__passes;
        window.__passes = 0;
        return passes;
      }),
  };
}

/** Wraps the page's timer, listener and observer functions to count what is still live. */
export async function trackResources(page) {
  await page.evaluate(() => {
    const live = { timers: new Map(), listeners: [], observers: new Set() };
    window.__live = live;
    const original = {
      setTimeout: window.setTimeout,
      setInterval: window.setInterval,
      clearTimeout: window.clearTimeout,
      clearInterval: window.clearInterval,
      add: EventTarget.prototype.addEventListener,
      remove: EventTarget.prototype.removeEventListener,
      observe: MutationObserver.prototype.observe,
      disconnect: MutationObserver.prototype.disconnect,
    };
    window.setTimeout = function setTimeout(callback, delay, ...rest) {
      const id = original.setTimeout.call(
        window,
        function fire(...args) {
          live.timers.delete(id);
          return callback.apply(this, args);
        },
        delay,
        ...rest,
      );
      live.timers.set(id, `timeout ${delay}`);
      return id;
    };
    window.setInterval = function setInterval(callback, delay, ...rest) {
      const id = original.setInterval.call(window, callback, delay, ...rest);
      live.timers.set(id, `interval ${delay}`);
      return id;
    };
    window.clearTimeout = function clearTimeout(id) {
      live.timers.delete(id);
      return original.clearTimeout.call(window, id);
    };
    window.clearInterval = function clearInterval(id) {
      live.timers.delete(id);
      return original.clearInterval.call(window, id);
    };
    const captures = (options) => (typeof options === 'boolean' ? options : Boolean(options?.capture));
    EventTarget.prototype.addEventListener = function addEventListener(type, listener, options) {
      if (listener) live.listeners.push({ target: this, type, listener, capture: captures(options) });
      return original.add.call(this, type, listener, options);
    };
    EventTarget.prototype.removeEventListener = function removeEventListener(type, listener, options) {
      const index = live.listeners.findIndex(
        (entry) => entry.target === this && entry.type === type && entry.listener === listener && entry.capture === captures(options),
      );
      if (index >= 0) live.listeners.splice(index, 1);
      return original.remove.call(this, type, listener, options);
    };
    MutationObserver.prototype.observe = function observe(...args) {
      live.observers.add(this);
      return original.observe.apply(this, args);
    };
    MutationObserver.prototype.disconnect = function disconnect() {
      live.observers.delete(this);
      return original.disconnect.call(this);
    };
    window.__liveSnapshot = () => ({
      timers: Array.from(live.timers.values()).sort(),
      timerIds: Array.from(live.timers.keys()),
      listeners: live.listeners.map((entry) => `${entry.target.constructor.name} ${entry.type}`).sort(),
      observers: live.observers.size,
    });
  });
  return { snapshot: () => page.evaluate(() => window.__liveSnapshot()) };
}

/** Lets queued observer callbacks and promise reactions run. */
export const settleMicrotasks = (page) => page.evaluate(() => new Promise((resolve) => queueMicrotask(resolve)));

/** Polls a page condition on node's own timers, which the page's fake clock does not touch. */
export async function waitFor(page, predicate, { timeout = 10_000, arg } = {}) {
  const deadline = Date.now() + timeout;
  for (;;) {
    if (await page.evaluate(predicate, arg)) return;
    if (Date.now() > deadline) throw new Error(`condition not met within ${timeout} ms: ${predicate}`);
    await new Promise((resolve) => setTimeout(resolve, 25));
  }
}
