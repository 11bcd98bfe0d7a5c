import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { serveDist, launchBrowser, openWindowsHome, calls, screenshot, WINDOWS_AGENT, releaseHeld as release } from './harness.mjs';

let server;
let browser;
let moving;

before(async () => {
  [server, browser, moving] = await Promise.all([
    serveDist(),
    launchBrowser({ userAgent: WINDOWS_AGENT, reducedMotion: 'reduce' }),
    launchBrowser({ userAgent: WINDOWS_AGENT, reducedMotion: 'no-preference' }),
  ]);
});

after(async () => {
  await browser?.close();
  await moving?.close();
  await server?.close();
});

const title = (page) => page.textContent('[data-view="home"] :is(.hero-title, .home-error-title)');
const metaLabels = (page) => page.$$eval('.home-meta dt', (els) => els.map((e) => e.textContent));
const actionTexts = (page) => page.$$eval('.home-actions > *', (els) => els.map((e) => e.textContent.trim()));

async function showing(page, text) {
  await page.waitForFunction(
    (t) => document.querySelector('[data-view="home"] :is(.hero-title, .home-error-title)')?.textContent === t,
    text,
  );
}

const STATES = [
  { name: 'none', scenario: 'none', title: 'Codex not found', actions: ['Install Codex'] },
  { name: 'idle-managed', scenario: 'managed', title: 'Codex installed', actions: ['Launch Codex', 'Check again'], sub: 'Managed' },
  { name: 'idle-unmanaged', scenario: 'unmanaged', title: 'Codex installed', actions: ['Launch Codex', 'Check again'], sub: 'Unmanaged' },
  {
    name: 'update',
    scenario: 'update',
    title: 'Update available',
    actions: ['Check again', 'Update now'],
    meta: ['Update available', 'Released', 'Update size', 'Current version', 'Location'],
    skip: 'Only skip 26.415.1',
  },
  { name: 'uptodate', scenario: 'uptodate', title: 'Up to date', actions: ['Launch Codex', 'Check again'], meta: ['Current version', 'Released', 'Location'] },
  { name: 'external', scenario: 'external', title: 'Codex detected', actions: ['Start managing', 'Launch Codex'] },
  { name: 'generic-error', scenario: 'genericError', title: 'Check failed', actions: ['Check again'] },
  { name: 'contract-mismatch', scenario: 'contractMismatch', title: 'Check failed', actions: ['Check again'] },
  { name: 'msix-risk', scenario: 'msixRisk', title: 'Codex not found', actions: ['Install Codex'], banner: 'Switch to portable' },
];

for (const state of STATES) {
  test(`Windows home: ${state.name}`, async () => {
    const { page, problems } = await openWindowsHome(browser, server.url, { scenario: state.scenario });
    await showing(page, state.title);
    assert.deepEqual(await actionTexts(page), state.actions);
    if (state.meta) assert.deepEqual(await metaLabels(page), state.meta);
    if (state.sub) assert.equal(await page.textContent('.hero-prov'), state.sub);
    if (state.skip) assert.equal(await page.textContent('.home-skip span'), state.skip);
    if (state.banner) assert.equal(await page.textContent('.banner--warn .link-btn'), state.banner);
    if (!state.name.endsWith('error') && !state.name.startsWith('contract')) {
      assert.equal(await page.isVisible('.home-footer'), state.scenario !== 'none' && state.scenario !== 'msixRisk');
    }
    await screenshot(page, `win-home-${state.name}`);
    assert.deepEqual(problems, []);
    await page.close();
  });
}

test('Windows home: loading, then a network failure with its details open', async () => {
  const { page, problems } = await openWindowsHome(browser, server.url, { scenario: 'networkError', hold: ['win_status'] });
  await showing(page, 'Checking…');
  await screenshot(page, 'win-home-loading');
  await release(page, 'win_status');
  await showing(page, 'Can’t reach the update server');
  assert.equal(await page.textContent('.home-error-sub'), 'Check your connection and try again.');
  assert.deepEqual(await actionTexts(page), ['Launch Codex', 'Check again']);
  await page.click('.home-error .link-btn');
  assert.equal(await page.textContent('.failure-detail-text'), 'curl: (6) Could not resolve host: mirror.example');
  await screenshot(page, 'win-home-network-error');
  assert.deepEqual(problems, []);
  await page.close();
});

test('Windows home: the manual sheet with a candidate, then with an error', async () => {
  const { page, problems } = await openWindowsHome(browser, server.url, {
    scenario: 'none',
    script: () => {
      const s = window.__TVQ_STANDIN__;
      s.answer('win_pick_existing_install', window.__TVQ_WINWORLD__.records.installed({ path: 'D:\\Tools\\Codex', version: '26.320.0' }));
      s.fail('win_adopt_path', { code: 'engine_error', message: '所选目录不是有效的 Codex 安装' });
    },
  });
  await showing(page, 'Codex not found');
  await page.click('[data-action="manual"]');
  await page.waitForSelector('[role="dialog"]');
  assert.equal(await page.evaluate(() => document.activeElement.textContent), 'Choose location');
  assert.equal(await page.evaluate(() => document.querySelector('.home-body').inert), true);
  await page.click('[data-action="pick"]');
  await page.waitForSelector('.sheet .meta-list');
  await screenshot(page, 'win-home-manual-candidate');
  await page.click('[role="dialog"] [data-action="adopt"]');
  await page.waitForSelector('.sheet-error');
  assert.equal(await page.textContent('.sheet-error'), 'Something didn’t finish. Try again; if it keeps failing, copy diagnostics and send feedback.');
  await screenshot(page, 'win-home-manual-error');
  assert.deepEqual(
    (await calls(page, 'win_adopt_path')).map((c) => c.args),
    [{ path: 'D:\\Tools\\Codex' }],
  );
  assert.deepEqual(problems, []);
  await page.close();
});

test('Windows home: the gear and the footer link open Settings', async () => {
  const { page, problems } = await openWindowsHome(browser, server.url, { scenario: 'uptodate' });
  await showing(page, 'Up to date');
  await page.click('.win-btn--settings');
  await page.waitForSelector('[data-view="settings"]');
  await page.click('.nav-back');
  await page.waitForFunction(() => !document.querySelector('[data-view="home"]').hidden);
  await page.click('.home-footer .link-btn');
  await page.waitForSelector('[data-view="settings"]');
  assert.deepEqual(problems, []);
  await page.close();
});

test('Windows home with motion: the page answers ready before the entrance runs, its hero hidden until the entrance plays', async () => {
  const { page, problems } = await openWindowsHome(moving, server.url, {
    scenario: 'uptodate',
    // What the page shows at the moment it answers ready.
    script: () => {
      window.__TVQ_STANDIN__.answer('frontend_ready', () => {
        const hero = [...document.querySelectorAll('[data-view="home"] [data-hero]')];
        window.__atReady ??= {
          hero: hero.length,
          shown: hero.filter((el) => getComputedStyle(el).visibility !== 'hidden').map((el) => el.getAttribute('data-hero')),
          animationRan: window.gsapVersions !== undefined,
        };
        return null;
      });
      window.__TVQ_STANDIN__.setReadiness(1, 'browser-token');
    },
  });
  await page.waitForFunction(() => window.__atReady);
  const atReady = await page.evaluate(() => window.__atReady);
  assert.ok(atReady.hero >= 2, JSON.stringify(atReady));
  assert.deepEqual(atReady.shown, []);
  assert.equal(atReady.animationRan, false);
  await page.waitForFunction(() => performance.getEntriesByName('tvq:entrance').length > 0 && !document.querySelector('[data-entrance]'));
  assert.deepEqual(problems, []);
  await page.close();
});

test('Windows home with motion: after the entrance every hero element is visible, unstyled and whole', async () => {
  const { page, problems } = await openWindowsHome(moving, server.url, { scenario: 'uptodate' });
  await showing(page, 'Up to date');
  // The entrance has ended once it has begun (its module loads after the first
  // render) and its last tween cleared its inline styles (1.3 s on a quiet
  // machine; GSAP stretches its time when frames lag).
  await page.waitForFunction(
    () =>
      performance.getEntriesByName('tvq:entrance').length > 0 &&
      !document.querySelector('[data-entrance]') &&
      document.querySelectorAll('.hero-title div').length === 0 &&
      [
        ...document.querySelectorAll(
          '[data-view="home"] [data-hero]:not([data-hero="sub"]), [data-view="home"] [data-hero="actions"] > *, .tvq-icon-check-mark',
        ),
      ].every(
        (el) => ['transform', 'opacity', 'visibility', 'stroke-dasharray', 'stroke-dashoffset'].every((p) => el.style.getPropertyValue(p) === ''),
      ),
    undefined,
    { timeout: 60000 },
  );
  const report = await page.evaluate(() =>
    [...document.querySelectorAll('[data-view="home"] [data-hero], [data-view="home"] [data-hero="actions"] > *')].map((el) => {
      const style = getComputedStyle(el);
      return {
        hero: el.getAttribute('data-hero') ?? 'action',
        inline: ['transform', 'opacity', 'visibility'].filter((p) => el.style.getPropertyValue(p) !== ''),
        visible: style.visibility === 'visible' && style.opacity === '1',
      };
    }),
  );
  assert.ok(report.length >= 6, JSON.stringify(report));
  for (const item of report) {
    if (item.hero === 'sub' && !item.visible) continue;
    assert.deepEqual(item.inline, [], JSON.stringify(item));
    assert.ok(item.visible, JSON.stringify(item));
  }
  assert.equal(await title(page), 'Up to date');
  assert.equal(await page.$$eval('.hero-title div', (els) => els.length), 0);
  assert.deepEqual(
    await page.$$eval('.tvq-icon-check-mark', (els) => els.map((e) => e.style.strokeDasharray + e.style.strokeDashoffset)),
    [''],
  );
  await screenshot(page, 'win-home-uptodate-after-entrance');
  assert.deepEqual(problems, []);
  await page.close();
});
