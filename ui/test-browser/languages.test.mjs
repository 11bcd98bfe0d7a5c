import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import {
  serveDist,
  launchBrowser,
  openWindowsHome,
  openMacHome,
  openSettings,
  screenshot,
  waitForText,
  loadLanguages,
  WINDOWS_AGENT,
  MAC_AGENT,
} from './harness.mjs';

const { LANGUAGES, translate } = await loadLanguages();

let server;
let windows;
let mac;

before(async () => {
  [server, windows, mac] = await Promise.all([
    serveDist(),
    launchBrowser({ userAgent: WINDOWS_AGENT, reducedMotion: 'reduce' }),
    launchBrowser({ userAgent: MAC_AGENT, reducedMotion: 'reduce' }),
  ]);
});

after(async () => {
  await Promise.all([windows?.close(), mac?.close()]);
  await server?.close();
});

const COMPACT = { width: 400, height: 640 };
const EXPANDED = { width: 1240, height: 820 };
const HERO = '[data-view="home"] :is(.hero-title, .home-error-title)';

const WIN_HOMES = [
  ['none', 'home.none.title'],
  ['managed', 'home.idle.title'],
  ['update', 'home.update.title'],
  ['uptodate', 'home.uptodate.title'],
  ['external', 'home.external.title'],
  ['networkError', 'home.error.network.title'],
  ['genericError', 'home.error.title'],
  ['msixRisk', 'home.none.title'],
];
const MAC_HOMES = [
  ['none', 'home.none.title'],
  ['managed', 'home.idle.title'],
  ['update', 'home.update.title'],
  ['uptodate', 'home.uptodate.title'],
  ['external', 'home.external.title'],
  ['ambiguous', 'home.external.title'],
  ['networkError', 'home.error.network.title'],
];

/**
 * Runs in the page: every shown button label and row title that is cut off, wider
 * than its box, or out of the panel, sheet or screen it belongs to. Values (paths,
 * versions, anything marked left to right) may be shortened with an ellipsis.
 */
function cutLabels() {
  const LABELS = [
    'button',
    '.btn',
    '[role="radio"]',
    '[role="switch"]',
    '.settings-row-title',
    '.settings-group-title',
    '.navbar-title',
    '.hero-title',
    '.home-error-title',
    '.uninstall-title',
    '.meta-row dt',
    '.rail-item',
    '.tag',
    '[role="dialog"] h2',
    '.app-crash h1',
  ].join(', ');
  const BOXES = '[role="dialog"], .app-crash, .rail, .panel, .toast, [data-toast]';
  const describe = (el) => `${el.tagName.toLowerCase()}.${[...el.classList].join('.')} "${el.textContent.trim().slice(0, 60)}"`;
  const shown = (el) => {
    const box = el.getBoundingClientRect();
    return box.width > 0 && box.height > 0 && getComputedStyle(el).visibility !== 'hidden' && !el.closest('[aria-hidden="true"]');
  };
  // The language picker's names carry their own direction, and are labels all the same.
  const isValue = (el) => el.closest('.mono-field, .mono, .path, [dir="ltr"]:not(html, .language-option *)') !== null;
  const found = [];
  const seen = new Set();
  const report = (el, what) => {
    const line = `${describe(el)} ${what}`;
    if (!seen.has(line)) found.push(line), seen.add(line);
  };
  for (const el of document.querySelectorAll(LABELS)) {
    if (!shown(el) || isValue(el)) continue;
    const style = getComputedStyle(el);
    if (style.display !== 'inline' && el.scrollWidth > el.clientWidth + 1) report(el, `needs ${el.scrollWidth}px in ${el.clientWidth}px`);
    if (style.display !== 'inline' && ['hidden', 'clip'].includes(style.overflowY) && el.scrollHeight > el.clientHeight + 1) {
      report(el, `needs ${el.scrollHeight}px of height in ${el.clientHeight}px`);
    }
    const box = el.parentElement?.closest(BOXES)?.getBoundingClientRect() ?? { left: 0, right: window.innerWidth };
    const own = el.getBoundingClientRect();
    if (own.left < Math.max(box.left, 0) - 1 || own.right > Math.min(box.right, window.innerWidth) + 1) {
      report(el, `spans ${Math.round(own.left)}–${Math.round(own.right)} outside ${Math.round(box.left)}–${Math.round(box.right)}`);
    }
    // A label's own parts (a span with an ellipsis inside a button) are cut as well.
    for (const part of el.querySelectorAll('*')) {
      if (!shown(part) || isValue(part)) continue;
      const partStyle = getComputedStyle(part);
      if (partStyle.textOverflow === 'ellipsis' && part.scrollWidth > part.clientWidth + 1) report(part, 'ends in an ellipsis');
    }
  }
  return found;
}

async function settle(page) {
  await page.waitForFunction(() => !document.documentElement.hasAttribute('data-window-mode-switching'));
  await page.evaluate(() => document.fonts.ready.then(() => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r)))));
}

/** Checks the labels of what the page shows now and saves its picture. */
async function look(page, problems, name) {
  await settle(page);
  for (const line of await page.evaluate(cutLabels)) problems.push(`${name}: ${line}`);
  await screenshot(page, name);
}

async function expand(page) {
  await page.click('.win-btn--expand >> visible=true');
  await page.setViewportSize(EXPANDED);
  await page.waitForSelector('.rail');
  await settle(page);
}

async function collapse(page) {
  await page.click('.rail-collapse');
  await page.waitForFunction(() => document.documentElement.dataset.windowMode === 'compact');
  await page.setViewportSize(COMPACT);
  await settle(page);
}

const openHome = async (opener, browser, code, scenario, titleKey, options = {}) => {
  const opened = await opener(browser, server.url, { scenario, lang: code, ...options });
  await waitForText(opened.page, HERO, translate(code, titleKey));
  return opened;
};

const closeSheet = async (page, selector) => {
  await page.keyboard.press('Escape');
  await page.waitForSelector(selector, { state: 'detached' });
};

// A few installed skins and a trusted catalogue holding the one a web page links to.
const LINKED_SKIN = 'ver_0123456789abcdef0123';
function answerSkins(linked) {
  const colors = { background: '#0b1020', panel: '#141b33', text: '#e6f1ff', accent: '#34d399' };
  const meta = { version: '1.2.0', author: 'mia', codexVerified: '26.707.1', appearance: 'dark', license: 'MIT', tags: ['calm'] };
  const standIn = window.__TVQ_STANDIN__;
  standIn.answer(
    'codex_theme_list',
    ['Graphite', 'Aurora', 'Sakura', 'Paper'].map((name, i) => ({
      id: name.toLowerCase(),
      name,
      description: `${name} panels with a quiet accent`,
      colors,
      preview: null,
      meta,
      origin: i === 3 ? 'dev' : 'store',
    })),
  );
  standIn.answer('codex_theme_status', {
    supported: true,
    activeTheme: 'graphite',
    daemon: { themeId: 'graphite', lastError: null },
    cdpReady: true,
    nativeBackupPresent: true,
    storeDir: '/home/mia/.local/share/tessarin/skins',
    recoveryRequired: false,
  });
  standIn.answer('codex_theme_catalog', [
    { id: linked, themeId: 'nebula', name: 'Nebula', description: 'Violet clouds', version: '2.0.0', author: 'lin', tags: ['space'], preview: 'previews/nebula.png', category: 'stars', colors, installable: true, rightsStatus: 'redistributable', source: 'Pixel Hall' },
  ]);
}

// An uninstall that removed the app but could not erase the data folder or the shortcuts.
function answerPartialErase() {
  window.__TVQ_STANDIN__.answer('win_uninstall', {
    success: true,
    message: 'Data folder is in use.',
    outcome: {
      primaryOk: true,
      appState: 'absent',
      installClass: 'msix',
      path: 'C:\\Program Files\\WindowsApps\\Codex',
      provenance: { state: 'ok', detail: null },
      cleanup: { state: 'failed', detail: 'Data folder is in use' },
      warnings: [],
      recoveryActions: ['cleanup_metadata', 'purge_user_data'],
    },
  });
}

const crash = (page) =>
  page.evaluate(() => window.dispatchEvent(new CustomEvent('tvq:fatal', { detail: { error: new Error('render failed') } })));

for (const { code } of LANGUAGES) {
  test(`${code}: no label is cut off on the homes, a sheet, the quit dialog, Settings, Skins, About, Uninstall with its erase sheets and the crash screen`, async () => {
    const problems = [];
    const shot = (what) => `i18n-${code}-${what}`;

    for (const [scenario, titleKey] of WIN_HOMES) {
      const { page } = await openHome(openWindowsHome, windows, code, scenario, titleKey);
      await look(page, problems, shot(`win-home-${scenario}`));
      await page.close();
    }
    for (const [scenario, titleKey] of MAC_HOMES) {
      const { page } = await openHome(openMacHome, mac, code, scenario, titleKey);
      await look(page, problems, shot(`mac-home-${scenario}`));
      await page.close();
    }

    const { page, problems: pageErrors } = await openHome(openWindowsHome, windows, code, 'update', 'home.update.title');
    await page.click('[data-action="update"]');
    await page.waitForSelector('.sheet-scrim.is-open [data-sheet="update"]');
    await look(page, problems, shot('sheet-update'));
    await closeSheet(page, '[data-sheet="update"]');

    await page.evaluate(() => window.__TVQ_STANDIN__.emit('app://confirm-quit', null));
    await page.waitForSelector('[data-quit-form="confirm"]');
    await look(page, problems, shot('quit-dialog'));
    await closeSheet(page, '[data-quit-form]');

    await openSettings(page);
    await look(page, problems, shot('settings'));
    await page.click('.settings-link:has(.tvq-icon-info)');
    await page.waitForSelector('[data-view="about"] .about-hero');
    await look(page, problems, shot('about'));
    await page.click('.nav-back');
    await page.click('.settings-link:has(.tvq-icon-trash)');
    await page.waitForSelector('[data-action="uninstall"]:not([disabled])');
    await look(page, problems, shot('uninstall'));

    await expand(page);
    await look(page, problems, shot('uninstall-expanded'));
    await page.click('.nav-back');
    await page.waitForSelector('[data-view="settings"]');
    await look(page, problems, shot('settings-expanded'));
    await page.click('.settings-link:has(.tvq-icon-info)');
    await page.waitForSelector('[data-view="about"] .about-hero');
    await look(page, problems, shot('about-expanded'));
    await page.click('[data-rail="home"]');
    await page.waitForFunction(() => !document.querySelector('[data-view="home"]').hidden);
    await look(page, problems, shot('win-home-update-expanded'));
    await crash(page);
    await page.waitForSelector('[data-app-crash]');
    await look(page, problems, shot('crash-expanded'));
    await page.setViewportSize(COMPACT);
    await look(page, problems, shot('crash'));
    await page.close();

    // The Skins screen, reached as a web page's skin link reaches it: the question first.
    const skins = await openHome(openWindowsHome, windows, code, 'managed', 'home.idle.title', { script: answerSkins, arg: LINKED_SKIN });
    await skins.page.evaluate((url) => window.__TVQ_STANDIN__.emit('deep-link://new-url', [url]), `zorvcodex://skin/install?id=${LINKED_SKIN}`);
    await skins.page.waitForSelector('.sheet-scrim.is-open .skin-deep-link-sheet');
    await look(skins.page, problems, shot('skins-link-question'));
    await skins.page.click('.skin-deep-link-sheet .btn.ghost');
    await skins.page.waitForSelector('[data-view="themes"] .skin-grid');
    await skins.page.waitForSelector('.skin-deep-link-sheet', { state: 'detached' });
    await look(skins.page, problems, shot('skins'));
    await expand(skins.page);
    await look(skins.page, problems, shot('skins-expanded'));
    await skins.page.click('[data-view-mode="list"]');
    await skins.page.waitForSelector('.skin-list');
    await look(skins.page, problems, shot('skins-list-expanded'));
    await skins.page.close();

    // Erasing the data: both confirmations, the partial result and the sheet asking to erase again.
    const erase = await openHome(openWindowsHome, windows, code, 'managed', 'home.idle.title', { script: answerPartialErase });
    const open = async (button, opened, name) => {
      await erase.page.click(button);
      await erase.page.waitForSelector(opened);
      if (name) await look(erase.page, problems, shot(name));
    };
    await openSettings(erase.page);
    await open('.settings-link:has(.tvq-icon-trash)', '[data-action="uninstall"]:not([disabled])');
    await open('[data-row="keep-data"] [role="switch"]', '.uninstall-path--danger');
    await open('[data-action="uninstall"]', '.sheet-scrim.is-open [data-sheet="uninstall-first"]', 'uninstall-confirm-purge');
    await open('[data-sheet="uninstall-first"] .btn.danger', '.sheet-scrim.is-open [data-sheet="uninstall-erase"]', 'uninstall-confirm-erase');
    await open('[data-sheet="uninstall-erase"] .btn.danger', '[data-retry="purge_user_data"]', 'uninstall-partial');
    const retrySheet = '.sheet-scrim.is-open [data-sheet="uninstall-purgeRetry"]';
    await open('[data-retry="purge_user_data"]', retrySheet, 'uninstall-erase-retry');
    await closeSheet(erase.page, '[data-sheet="uninstall-purgeRetry"]');
    await expand(erase.page);
    await open('[data-retry="purge_user_data"]', retrySheet, 'uninstall-erase-retry-expanded');
    assert.deepEqual(erase.problems, []);
    await erase.page.close();

    assert.deepEqual(problems, []);
    assert.deepEqual(pageErrors.filter((line) => !line.includes('render failed')), []);
  });
}

const MB = 1048576;
const ar = (key, vars) => translate('ar', key, vars);

/**
 * Runs in the page: where each text of `parts` is drawn inside the element of
 * `selector` (the middle of its glyphs, from the left edge of the window), so a
 * test sees the order that right-to-left layout gives on screen.
 */
function drawnAt([selector, parts]) {
  const root = document.querySelector(selector);
  const walker = document.createTreeWalker(root, NodeFilter.SHOW_TEXT);
  const nodes = [];
  while (walker.nextNode()) nodes.push(walker.currentNode);
  // Each part is looked for after the one before it, so repeated digits are told apart.
  let after = { node: nodes[0], offset: 0 };
  return parts.map((part) => {
    const from = Math.max(nodes.indexOf(after.node), 0);
    const node = nodes.slice(from).find((n) => n.data.indexOf(part, n === after.node ? after.offset : 0) >= 0);
    if (!node) return null;
    const range = document.createRange();
    const start = node.data.indexOf(part, node === after.node ? after.offset : 0);
    after = { node, offset: start + part.length };
    range.setStart(node, start);
    range.setEnd(node, start + part.length);
    const box = range.getBoundingClientRect();
    return { x: box.left + box.width / 2, line: Math.round(box.top + box.height / 2) };
  });
}

/**
 * The arrow between two versions points from the old one to the new one as drawn: the
 * old one lies behind its tail (on its line, or a line before), the new one ahead of
 * its head (on its line, or a line after, where a narrow box wraps the text).
 */
async function assertArrowOldToNew(page, selector, from, to) {
  const text = await page.textContent(selector);
  const glyph = text.includes('→') ? '→' : '←';
  const heading = glyph === '→' ? 1 : -1;
  const [old, arrow, fresh] = await page.evaluate(drawnAt, [selector, [from, glyph, to]]);
  assert.ok(old !== null && arrow !== null && fresh !== null, `${selector}: ${text}`);
  const same = (a, b) => Math.abs(a.line - b.line) < 8;
  const behind = same(old, arrow) ? heading * (arrow.x - old.x) > 0 : old.line < arrow.line;
  const ahead = same(fresh, arrow) ? heading * (fresh.x - arrow.x) > 0 : fresh.line > arrow.line;
  assert.ok(behind && ahead, `${selector}: ${glyph} does not point from ${from} to ${to}: ${JSON.stringify([old, arrow, fresh])}`);
}

/** A value such as "~221.0 MB" or a path reads left to right: its pieces are drawn in order. */
async function assertDrawnLeftToRight(page, selector, pieces) {
  const at = (await page.evaluate(drawnAt, [selector, pieces])).map((p) => p?.x ?? null);
  assert.ok(at.every((x, i) => x !== null && (i === 0 || at[i - 1] < x)), `${selector}: ${pieces.join(' | ')} drawn at ${at.join(', ')}`);
}

const computed = (page, selector, property) => page.$eval(selector, (el, p) => getComputedStyle(el)[p], property);

/** The angle of the element's linear gradient, 0 to 359 degrees (90 runs to the right, 270 to the left). */
const gradientAngle = (page, selector) =>
  page.$eval(selector, (el) => {
    const found = /linear-gradient\((?:calc\()?(-?[\d.]+)deg/.exec(getComputedStyle(el).backgroundImage);
    return found ? ((Number(found[1]) % 360) + 360) % 360 : getComputedStyle(el).backgroundImage;
  });
const MIRRORED = 'matrix(-1, 0, 0, 1, 0, 0)';

test('ar: a home update runs right to left through progress, pause and its result; values keep left to right', async () => {
  const { page, problems } = await openHome(openWindowsHome, windows, 'ar', 'update', 'home.update.title', {
    overrides: { settings: { askBefore: false } },
  });
  assert.equal(await page.evaluate(() => [document.documentElement.dir, getComputedStyle(document.body).direction].join()), 'rtl,rtl');
  const rows = await page.$$eval('.home-meta dd', (els) => els.map((e) => [e.textContent, getComputedStyle(e).direction]));
  for (const [text, direction] of rows) {
    if (/^(~|\d+\.\d|[A-Z]:\\)/.test(text)) assert.equal(direction, 'ltr', text);
  }
  await assertDrawnLeftToRight(page, '.home-meta .meta-row:nth-child(3) dd', ['~', '221.0', 'MB']);
  await assertDrawnLeftToRight(page, '.home-meta .meta-row:nth-child(4) dd', ['26', '409', '2']);
  await page.waitForSelector('.home-skip');
  assert.equal(await page.textContent('.home-skip span'), ar('home.skipCurrent.detail', { version: '26.415.1' }));
  await screenshot(page, 'ar-win-home-update');

  await page.click('[data-action="update"]');
  await waitForText(page, '.progress-panel .hero-title', ar('progress.title'));
  await page.evaluate(([d, t]) => window.__TVQ_WINWORLD__.run.progress(d, t), [50 * MB, 200 * MB]);
  await waitForText(page, '.progress-percent', '25%');
  assert.equal(await computed(page, '.progress-percent', 'direction'), 'ltr');
  await assertDrawnLeftToRight(page, '.progress-figures', ['50.0', '/', '200.0']);
  // The fill grows from the right edge, so its colour runs from there to the left.
  const [bar, fill] = await page.evaluate(() =>
    ['.progress-bar', '.progress-fill'].map((s) => document.querySelector(s).getBoundingClientRect().toJSON()),
  );
  assert.ok(Math.abs(bar.right - fill.right) < 1 && fill.left > bar.left + 1, `fill ${fill.left}–${fill.right} in ${bar.left}–${bar.right}`);
  assert.equal(await gradientAngle(page, '.progress-fill'), 270);
  await screenshot(page, 'ar-progress');
  await page.click('[data-action="pause"]');
  await waitForText(page, '.progress-panel .hero-title', ar('progress.paused.title'));
  await screenshot(page, 'ar-progress-paused');
  await page.click('[data-action="resume"]');
  await waitForText(page, '.progress-panel .hero-title', ar('progress.title'));

  await page.evaluate(() => window.__TVQ_WINWORLD__.run.finish());
  await waitForText(page, '.result-bar strong', ar('success.flow', { from: '26.409.2', to: '26.415.1' }));
  await assertArrowOldToNew(page, '.result-bar strong', '26.409.2', '26.415.1');
  await screenshot(page, 'ar-win-result');
  assert.deepEqual(problems, []);
  await page.close();
});

test('ar: the picker and its confirmation keep the versions whole', async () => {
  const { page, problems } = await openHome(openWindowsHome, windows, 'ar', 'uptodate', 'home.uptodate.title');
  await page.click('[data-action="picker"]');
  await page.waitForSelector('.version-picker [data-release]');
  for (const dir of await page.$$eval('[data-release] .picker-version', (els) => els.map((e) => getComputedStyle(e).direction))) {
    assert.equal(dir, 'ltr');
  }
  await screenshot(page, 'ar-picker');
  await page.click('[data-release="codex-app-26.320.0"]');
  await page.waitForSelector('[data-picker="back"]');
  assert.equal(await page.textContent('.picker-head .sheet-text'), ar('versionPicker.confirmBody', { current: '26.409.2', target: '26.320.0' }));
  assert.equal(await computed(page, '[data-picker="back"] .tvq-icon-back', 'transform'), MIRRORED);
  // The chevron between the two versions points from the current one to the target.
  const [current, chevron, target] = await page.$eval('.picker-transition', (el) =>
    [...el.children].map((c) => [c.getBoundingClientRect().left, getComputedStyle(c).transform]),
  );
  assert.equal(chevron[1] === MIRRORED, current[0] > target[0], `chevron ${chevron[1]}, current at ${current[0]}, target at ${target[0]}`);
  await screenshot(page, 'ar-picker-confirm');
  assert.deepEqual(problems, []);
  await page.close();
});

test('ar: Settings mirrors the back button, chevrons, switches and segmented keys, with the language dialog', async () => {
  const { page, problems } = await openHome(openWindowsHome, windows, 'ar', 'managed', 'home.idle.title');
  await openSettings(page);
  const [back, panel] = await page.evaluate(() => [
    document.querySelector('[data-view="settings"] .nav-back').getBoundingClientRect().toJSON(),
    document.querySelector('[data-view="settings"] .panel').getBoundingClientRect().toJSON(),
  ]);
  assert.ok(panel.right - back.right < 24 && back.left > panel.left + panel.width / 2, `back at ${back.left}–${back.right} in ${panel.left}–${panel.right}`);
  assert.equal(await computed(page, '.nav-back .tvq-icon-back', 'transform'), MIRRORED);
  assert.equal(await computed(page, '.settings-link .tvq-icon-chevron', 'transform'), MIRRORED);
  assert.equal(await computed(page, '.switch', 'transform'), MIRRORED);
  // A highlight is placed a frame or more after its segments are laid out
  // (Settings was just resized back to compact): on a loaded machine, wait
  // until each sits under its choice, then judge it (one that never arrives
  // still fails at the test's limit).
  await page.waitForFunction(() =>
    [...document.querySelectorAll('.segmented')].every((g) => {
      const selected = g.querySelector('.segment.is-selected')?.getBoundingClientRect();
      const light = g.querySelector('.segmented-highlight')?.getBoundingClientRect();
      return selected && light && Math.abs(light.left - selected.left) < 2;
    }),
  );
  const keys = await page.$$eval('.segmented', (groups) =>
    groups.map((g) => {
      const segments = [...g.querySelectorAll('.segment')].map((s) => s.getBoundingClientRect());
      const selected = g.querySelector('.segment.is-selected').getBoundingClientRect();
      const light = g.querySelector('.segmented-highlight').getBoundingClientRect();
      return { firstRight: segments[0].left > segments.at(-1).left, underSelected: Math.abs(light.left - selected.left) < 2 };
    }),
  );
  assert.ok(keys.length > 0);
  for (const group of keys) assert.deepEqual(group, { firstRight: true, underSelected: true });
  await screenshot(page, 'ar-settings');
  await page.click('.settings-link:has(.tvq-icon-globe)');
  await page.waitForSelector('.sheet-scrim.is-open [role="dialog"] .language-option');
  const radioSides = await page.$$eval('.language-option', (options) =>
    options.map((o) => o.querySelector('input').getBoundingClientRect().left > o.querySelector('span').getBoundingClientRect().left),
  );
  assert.deepEqual(radioSides, radioSides.map(() => true), 'every radio sits at the start (right) of its name');
  await screenshot(page, 'ar-settings-language');
  for (const line of await page.evaluate(cutLabels)) assert.fail(line);
  assert.deepEqual(problems, []);
  await page.close();
});

test('ar: the manager-update prompt points from the running version to the new one, then its toast', async () => {
  const { page, problems } = await openWindowsHome(windows, server.url, {
    scenario: 'uptodate',
    lang: 'ar',
    script: () => {
      const s = window.__TVQ_STANDIN__;
      s.answer('manager_check_update', { version: '0.6.0', currentVersion: '0.5.9', body: 'Faster starts.' });
      s.hold('manager_install_update');
      s.fail('manager_install_update', { code: 'stale_expectation', message: 'The offer changed; check again.' });
    },
  });
  await page.waitForSelector('.sheet-scrim.is-open [data-sheet="manager-update"]');
  await assertArrowOldToNew(page, '[data-sheet="manager-update"] .version-line', '0.5.9', '0.6.0');
  await screenshot(page, 'ar-about-prompt');
  await page.click('[data-sheet="manager-update"] .btn.primary');
  await page.evaluate(() => window.__TVQ_STANDIN__.release('manager_install_update'));
  await page.waitForSelector('[data-toast]');
  assert.equal(await page.$eval('[data-toast]', (el) => el.getBoundingClientRect().left), 14);
  await screenshot(page, 'ar-about-toast');
  await page.click('[data-sheet="manager-update"] .btn.ghost >> nth=0');
  await page.waitForSelector('[data-sheet="manager-update"]', { state: 'detached' });
  await openSettings(page);
  await page.click('.settings-link:has(.tvq-icon-info)');
  await page.waitForSelector('[data-view="about"] .about-hero');
  assert.equal(await page.textContent('.about-version'), ar('about.version', { v: '0.5.9' }));
  await screenshot(page, 'ar-about');
  assert.deepEqual(problems, []);
  await page.close();
});

test('ar: Uninstall keeps the data path left to right through both confirmations and a partial result', async () => {
  const { page, problems } = await openHome(openWindowsHome, windows, 'ar', 'managed', 'home.idle.title');
  await openSettings(page);
  await page.evaluate(() =>
    window.__TVQ_STANDIN__.answer('win_uninstall', {
      success: true,
      message: 'Shortcut removal failed: in use.',
      outcome: {
        primaryOk: true,
        appState: 'absent',
        installClass: 'msix',
        path: 'C:\\Program Files\\WindowsApps\\Codex',
        provenance: { state: 'failed', detail: 'records file locked' },
        cleanup: { state: 'failed', detail: 'Start menu shortcut is in use' },
        warnings: [],
        recoveryActions: ['cleanup_metadata', 'clear_provenance'],
      },
    }),
  );
  await page.click('.settings-link:has(.tvq-icon-trash)');
  await page.waitForSelector('[data-action="uninstall"]:not([disabled])');
  const path = '%USERPROFILE%\\.codex';
  assert.equal(await page.textContent('[data-row="data-path"] .mono-field'), path);
  assert.equal(await computed(page, '[data-row="data-path"] .mono-field', 'direction'), 'ltr');
  await assertDrawnLeftToRight(page, '[data-row="data-path"] .mono-field', ['%USERPROFILE%', '\\', '.codex']);
  assert.equal(await page.textContent('[data-row="keep-data"] .settings-row-desc'), ar('uninstall.keepDataNote', { path }));
  await assertDrawnLeftToRight(page, '[data-row="keep-data"] .settings-row-desc', ['%USERPROFILE%', '\\', '.codex']);
  await screenshot(page, 'ar-uninstall');

  await page.click('[data-row="keep-data"] [role="switch"]');
  await page.waitForSelector('.uninstall-path--danger');
  await screenshot(page, 'ar-uninstall-erase');
  await page.click('[data-action="uninstall"]');
  await page.waitForSelector('.sheet-scrim.is-open [data-sheet="uninstall-first"]');
  await screenshot(page, 'ar-uninstall-confirm-purge');
  await page.click('[data-sheet="uninstall-first"] .btn.danger');
  await page.waitForSelector('.sheet-scrim.is-open [data-sheet="uninstall-erase"]');
  assert.equal(await page.textContent('[data-sheet="uninstall-erase"] .sheet-text'), ar('uninstall.confirm2.body', { path }));
  await screenshot(page, 'ar-uninstall-confirm-erase');
  await closeSheet(page, '[data-sheet="uninstall-erase"]');

  await page.click('[data-row="keep-data"] [role="switch"]');
  await page.click('[data-action="uninstall"]');
  await page.waitForSelector('.sheet-scrim.is-open [data-sheet="uninstall-first"]');
  assert.equal(await page.textContent('[data-sheet="uninstall-first"] .sheet-text'), ar('uninstall.confirm1.bodyKeep', { path }));
  await screenshot(page, 'ar-uninstall-confirm-keep');
  await page.click('[data-sheet="uninstall-first"] .btn.danger');
  await page.waitForSelector('.status-ring--amber');
  await page.click('.uninstall-details summary');
  await screenshot(page, 'ar-uninstall-partial');
  for (const line of await page.evaluate(cutLabels)) assert.fail(line);
  assert.deepEqual(problems, []);
  await page.close();
});

test('ar: the home sheets keep the picked path and version left to right', async () => {
  const { page, problems } = await openHome(openWindowsHome, windows, 'ar', 'none', 'home.none.title', {
    script: () =>
      window.__TVQ_STANDIN__.answer(
        'win_pick_existing_install',
        window.__TVQ_WINWORLD__.records.installed({ path: 'D:\\Tools\\Codex', version: '26.320.0' }),
      ),
  });
  await page.click('[data-action="manual"]');
  await page.waitForSelector('.sheet-scrim.is-open [role="dialog"]');
  await page.click('[data-action="pick"]');
  await page.waitForSelector('.sheet .meta-list');
  await assertDrawnLeftToRight(page, '.sheet .pick-path', ['D:', '\\Tools', '\\Codex']);
  await screenshot(page, 'ar-win-home-manual');
  for (const line of await page.evaluate(cutLabels)) assert.fail(line);
  await closeSheet(page, '.sheet .meta-list');
  assert.deepEqual(problems, []);
  await page.close();

  const portable = await openHome(openWindowsHome, windows, 'ar', 'portable', 'home.none.title');
  await portable.page.click('[data-action="install"]');
  await portable.page.waitForSelector('.sheet-scrim.is-open [data-sheet="install-location"]');
  assert.equal(await computed(portable.page, '[data-sheet="install-location"] .pick-path', 'direction'), 'ltr');
  await screenshot(portable.page, 'ar-win-install-location');
  for (const line of await portable.page.evaluate(cutLabels)) assert.fail(line);
  assert.deepEqual(portable.problems, []);
  await portable.page.close();
});

test('ar: Skins keeps authors and versions left to right, in the link question, the cards and the list', async () => {
  const { page, problems } = await openHome(openWindowsHome, windows, 'ar', 'managed', 'home.idle.title', { script: answerSkins, arg: LINKED_SKIN });
  await page.evaluate((url) => window.__TVQ_STANDIN__.emit('deep-link://new-url', [url]), `zorvcodex://skin/install?id=${LINKED_SKIN}`);
  await page.waitForSelector('.sheet-scrim.is-open .skin-deep-link-sheet');
  await assertDrawnLeftToRight(page, '.skin-deep-link-sheet .skin-detail-row:first-child dd', ['@', 'lin']);
  await page.click('.skin-deep-link-sheet .btn.ghost');
  await page.waitForSelector('[data-view="themes"] .skin-grid');
  await assertDrawnLeftToRight(page, '[data-skin="graphite"] .skin-author', ['@', 'mia']);
  await assertDrawnLeftToRight(page, '[data-skin="graphite"] .skin-badge--verified', ['@', '26.707']);
  await page.click('[data-view-mode="list"]');
  await page.waitForSelector('.skin-list');
  await assertDrawnLeftToRight(page, '[data-skin="graphite"] .skin-row-line', ['@', 'mia']);
  await screenshot(page, 'ar-skins-list');
  assert.deepEqual(problems, []);
  await page.close();
});
