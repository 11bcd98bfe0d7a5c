// Switching the language while the page runs: what is already on screen follows.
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
  LINUX_AGENT,
} from './harness.mjs';

const { translate } = await loadLanguages();

let server;
let windows;
let linux;

before(async () => {
  [server, windows, linux] = await Promise.all([
    serveDist(),
    launchBrowser({ userAgent: WINDOWS_AGENT, reducedMotion: 'reduce' }),
    launchBrowser({ userAgent: LINUX_AGENT, reducedMotion: 'reduce' }),
  ]);
});

after(async () => {
  await Promise.all([windows?.close(), linux?.close()]);
  await server?.close();
});

const HERO = '[data-view="home"] :is(.hero-title, .home-error-title)';

/** Picks a language in Settings' language dialog and waits until the page has taken it. */
async function chooseLanguage(page, code) {
  await page.click('[data-view="settings"] .settings-link:has(.tvq-icon-globe)');
  await page.waitForSelector('.sheet-scrim.is-open [role="dialog"] .language-option');
  await page.click(`[role="dialog"] .language-option [lang="${code}"]`);
  await page.waitForSelector('[role="dialog"]', { state: 'detached' });
  await waitForText(page, '[data-view="settings"] .navbar-title', translate(code, 'settings.title'));
  await page.evaluate(() => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r))));
}

/** Every segmented control's highlight against its selected segment, in page pixels. */
function highlights(page) {
  return page.$$eval('[data-view="settings"] .segmented', (groups) =>
    groups.map((group) => {
      const box = (el) => {
        const r = el.getBoundingClientRect();
        return { left: Math.round(r.left), width: Math.round(r.width) };
      };
      return {
        group: group.getAttribute('aria-label'),
        selected: box(group.querySelector('.segment.is-selected')),
        highlight: box(group.querySelector('.segmented-highlight')),
      };
    }),
  );
}

async function assertHighlightsUnderSelection(page, when) {
  // A highlight is placed after its segments are measured, which on a loaded
  // machine can be frames after the view shows: wait for that, then judge
  // what is on screen (a highlight that never arrives still fails).
  const deadline = Date.now() + 30_000;
  let groups = await highlights(page);
  const placed = (g) => g.highlight.left === g.selected.left && g.highlight.width === g.selected.width;
  while (!(groups.length >= 2 && groups.every(placed)) && Date.now() < deadline) {
    await page.evaluate(() => new Promise((r) => requestAnimationFrame(r)));
    groups = await highlights(page);
  }
  assert.ok(groups.length >= 2, `${when}: ${groups.length} segmented controls`);
  for (const g of groups) assert.deepEqual(g.highlight, g.selected, `${when}: ${g.group}`);
}

test('segmented highlights follow a switch to Arabic and back without reopening Settings', async () => {
  const { page, problems } = await openWindowsHome(windows, server.url, { scenario: 'managed', overrides: { settings: { source: 'custom', customUrl: 'https://codex.example/feed' } } });
  await openSettings(page);
  await page.waitForSelector('.settings-body:not([inert])');
  await assertHighlightsUnderSelection(page, 'en');
  await chooseLanguage(page, 'ar');
  assert.equal(await page.evaluate(() => document.documentElement.dir), 'rtl');
  await assertHighlightsUnderSelection(page, 'ar');
  await screenshot(page, 'switch-settings-ar');
  await chooseLanguage(page, 'en');
  assert.equal(await page.evaluate(() => document.documentElement.dir), 'ltr');
  await assertHighlightsUnderSelection(page, 'en again');
  assert.deepEqual(problems, []);
  await page.close();
});

// The failure was read in English; Settings switches the language; the home behind it shows the new one.
for (const { name, open, browser, scenario, key, detail } of [
  { name: 'the Linux home', open: openMacHome, browser: () => linux, scenario: 'linux', key: 'error.unsupported', detail: 'the current platform is not supported yet' },
  { name: 'the Windows home', open: openWindowsHome, browser: () => windows, scenario: 'genericError', key: 'error.generic', detail: 'release manifest: missing field `version`' },
]) {
  test(`${name}'s failure follows a language switch; the native text stays as it came`, async () => {
    const { page, problems } = await open(browser(), server.url, { scenario });
    await waitForText(page, HERO, translate('en', 'home.error.title'));
    assert.equal(await page.textContent('.home-error-sub'), translate('en', key));
    await openSettings(page);
    await chooseLanguage(page, 'de');
    await page.click('[data-view="settings"] .nav-back');
    await waitForText(page, HERO, translate('de', 'home.error.title'));
    assert.equal(await page.textContent('.home-error-sub'), translate('de', key));
    await page.click('.home-error .link-btn');
    assert.equal(await page.textContent('.home-error .link-btn'), translate('de', 'home.error.hideDetails'));
    assert.equal(await page.textContent('.failure-detail-text'), detail);
    await screenshot(page, `switch-home-failure-${scenario}`);
    assert.deepEqual(problems, []);
    await page.close();
  });
}
