import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { serveDist, launchBrowser, openMacHome, calls, screenshot, MAC_AGENT, LINUX_AGENT, releaseHeld as release } from './harness.mjs';

let server;
let mac;
let linux;

before(async () => {
  [server, mac, linux] = await Promise.all([
    serveDist(),
    launchBrowser({ userAgent: MAC_AGENT, reducedMotion: 'reduce' }),
    launchBrowser({ userAgent: LINUX_AGENT, reducedMotion: 'reduce' }),
  ]);
});

after(async () => {
  await mac?.close();
  await linux?.close();
  await server?.close();
});

const HERO = '[data-view="home"] :is(.hero-title, .home-error-title)';
const actionTexts = (page) => page.$$eval('[data-view="home"] .home-actions > *', (els) => els.map((e) => e.textContent.trim()));
const resultBars = (page) =>
  page.$$eval('.result-bar', (bars) => bars.map((b) => [b.querySelector('strong')?.textContent, b.querySelector('.result-bar-detail')?.textContent ?? null]));
const world = (page, fn, arg) => page.evaluate(fn, arg ?? null);

async function showing(page, text) {
  await page.waitForFunction(([s, t]) => document.querySelector(s)?.textContent === t, [HERO, text]);
}

const STATES = [
  { name: 'none', scenario: 'none', title: 'Codex not found', actions: ['Install Codex'], links: ['Choose install version…', 'Already installed Codex? Choose its location'] },
  { name: 'idle', scenario: 'managed', title: 'Codex installed', actions: ['Launch Codex', 'Check again'], links: ['Choose install version…'] },
  { name: 'update', scenario: 'update', title: 'Update available', actions: ['Check again', 'Update now'], links: ['Choose install version…'] },
  { name: 'uptodate', scenario: 'uptodate', title: 'Up to date', actions: ['Launch Codex', 'Check again'], links: ['Choose install version…'] },
  { name: 'external', scenario: 'external', title: 'Codex detected', actions: ['Start managing', 'Launch Codex'], links: ['Already installed Codex? Choose its location'] },
  { name: 'ambiguous', scenario: 'ambiguous', title: 'Codex detected', actions: ['Choose installed Codex', 'Launch Codex'], links: [] },
  { name: 'no-version', scenario: 'noVersion', title: 'Update available', actions: ['Check again', 'Update now'], links: ['Choose install version…'] },
  { name: 'network-error', scenario: 'networkError', title: 'Can’t reach the update server', actions: ['Launch Codex', 'Check again'], links: ['Choose install version…'] },
];

for (const state of STATES) {
  test(`macOS home: ${state.name}`, async () => {
    const { page, problems } = await openMacHome(mac, server.url, { scenario: state.scenario });
    await showing(page, state.title);
    assert.deepEqual(await actionTexts(page), state.actions);
    assert.deepEqual(await page.$$eval('.home-body > .home-link', (els) => els.map((e) => e.textContent.trim())), state.links);
    await screenshot(page, `mac-home-${state.name}`);
    assert.deepEqual(problems, []);
    await page.close();
  });
}

test('Linux: the home settles on the unsupported view; Check again comes back to it; the gear opens Settings', async () => {
  const { page, problems } = await openMacHome(linux, server.url, { scenario: 'linux' });
  await showing(page, 'Check failed');
  assert.equal(await page.textContent('.home-error-sub'), 'This platform doesn’t support this action yet.');
  assert.deepEqual(await actionTexts(page), ['Check again']);
  assert.equal(await page.$('[data-action="picker"], [data-action="manual"], [data-action="install"]'), null);
  await page.click('.home-error .link-btn');
  assert.equal(await page.textContent('.failure-detail-text'), 'the current platform is not supported yet');
  await screenshot(page, 'linux-home-unsupported');
  await page.click('[data-action="check"]');
  await page.waitForFunction(() => window.__TVQ_STANDIN__.calls.filter((c) => c.cmd === 'mac_plan_update').length === 2);
  await showing(page, 'Check failed');
  assert.equal(await page.$('.status-ring--spin'), null);
  await page.click('.win-btn--settings');
  await page.waitForSelector('[data-view="settings"]');
  assert.deepEqual(problems, []);
  await page.close();
});

test('macOS home: the update sheet, progress, pause and resume, then the result bar', async () => {
  const { page, problems } = await openMacHome(mac, server.url, { scenario: 'update', overrides: { settings: { askBefore: true } } });
  await showing(page, 'Update available');
  await page.click('[data-action="update"]');
  await page.waitForSelector('[data-sheet="update"]');
  assert.equal(await page.textContent('[data-sheet="update"] h2'), 'Update to 26.415.1?');
  await screenshot(page, 'mac-home-update-sheet');
  await page.click('[data-sheet="update"] .btn.primary');
  await page.waitForSelector('.progress-panel');
  await screenshot(page, 'mac-home-progress-preparing');
  await world(page, () => window.__TVQ_MACWORLD__.run.progress(40_000_000, 98_566_144));
  await page.waitForFunction(() => document.querySelector('.progress-panel')?.textContent.includes('mirror.example'));
  await screenshot(page, 'mac-home-progress');
  await page.click('.progress-panel >> text=Pause');
  await page.waitForFunction(() => document.querySelector('.progress-panel .hero-title')?.textContent === 'Download paused');
  await screenshot(page, 'mac-home-paused');
  await page.click('.progress-panel >> text=Resume');
  await page.waitForFunction(() => window.__TVQ_MACWORLD__.run.active() !== null);
  await world(page, () => window.__TVQ_MACWORLD__.run.finish(window.__TVQ_MACWORLD__.records.performReport({ relaunchFailed: true, warning: 'quarantine flag kept' })));
  await page.waitForSelector('.result-bar');
  assert.deepEqual(await resultBars(page), [['Updated 26.409.2 → 26.415.1', 'Please launch Codex manually · quarantine flag kept']]);
  await screenshot(page, 'mac-home-result-relaunch-failed');
  assert.deepEqual(
    (await calls(page, 'mac_perform_update')).map((c) => c.args.token),
    ['tok-1', 'tok-2'],
  );
  assert.deepEqual(problems, []);
  await page.close();
});

test('macOS home: a rolled-back update and a cancelled one', async () => {
  const { page, problems } = await openMacHome(mac, server.url, { scenario: 'update', overrides: { settings: { askBefore: false } } });
  await showing(page, 'Update available');
  await page.click('[data-action="update"]');
  await page.waitForSelector('.progress-panel');
  await world(page, () => window.__TVQ_MACWORLD__.run.finish(window.__TVQ_MACWORLD__.records.performReport({ rolledBack: true })));
  await page.waitForSelector('.result-bar--err');
  assert.deepEqual(await resultBars(page), [['Update didn’t finish — restored the previous version', null]]);
  await screenshot(page, 'mac-home-result-rolled-back');
  await page.click('.result-bar-close');
  await page.waitForFunction(() => !document.querySelector('.result-bar'));
  await page.click('[data-action="update"]');
  await page.waitForSelector('.progress-panel');
  await world(page, () => window.__TVQ_MACWORLD__.run.progress(1_000_000, 98_566_144));
  await page.click('.progress-panel >> text=Cancel');
  await page.waitForSelector('.result-bar');
  assert.deepEqual(await resultBars(page), [['Download cancelled.', null]]);
  await screenshot(page, 'mac-home-cancelled');
  assert.deepEqual(problems, []);
  await page.close();
});

test('macOS home: install, then the done screen with and without the record note', async () => {
  for (const wanted of [false, true]) {
    const { page, problems } = await openMacHome(mac, server.url, { scenario: 'none' });
    await showing(page, 'Codex not found');
    await page.click('[data-action="install"]');
    await page.waitForSelector('.progress-panel');
    await world(
      page,
      (wanted) => {
        const w = window.__TVQ_MACWORLD__;
        const installed = w.records.installed({ build: 1850, shortVersion: '26.415.1' });
        const outcome = w.records.outcome({ recoveryActions: wanted ? ['record_provenance'] : [] });
        window.__TVQ_STANDIN__.answer('mac_status', w.records.status(installed, wanted ? 'external' : 'managed', { outcome }));
        window.__TVQ_STANDIN__.answer('mac_plan_update', w.records.report({ installed, latestBuild: 1850 }));
        w.run.finish(w.records.status(installed, 'managed', { outcome }));
      },
      wanted,
    );
    await showing(page, 'Codex installed');
    await page.waitForSelector('[data-action="done"]');
    assert.deepEqual(await actionTexts(page), wanted ? ['Retry managed record', 'Open Codex', 'Done'] : ['Open Codex', 'Done']);
    assert.equal(await page.textContent('.hero--done .hero-sub'), 'Current version 26.415.1');
    await screenshot(page, wanted ? 'mac-home-done-record-note' : 'mac-home-done');
    await page.click('[data-action="done"]');
    await page.waitForFunction(() => !document.querySelector('[data-action="done"]'));
    assert.deepEqual(problems, []);
    await page.close();
  }
});

test('macOS home: the release picker installs an earlier release over the managed bundle', async () => {
  const { page, problems } = await openMacHome(mac, server.url, { scenario: 'update', hold: [] });
  await showing(page, 'Update available');
  await page.click('[data-action="picker"]');
  await page.waitForSelector('[data-release="codex-app-26.415.1"]');
  await screenshot(page, 'mac-home-picker');
  await page.click('[data-release="codex-app-26.415.1"]');
  await page.click('[data-picker="install"]');
  await page.waitForSelector('.progress-panel');
  await world(page, () => {
    const w = window.__TVQ_MACWORLD__;
    w.run.finish(w.records.status(w.records.installed({ build: 1850, shortVersion: '26.415.1' }), 'managed'));
  });
  await page.waitForSelector('.result-bar');
  assert.deepEqual(await resultBars(page), [['Updated 26.409.2 → 26.415.1', null]]);
  const [install] = await calls(page, 'mac_install_historical_release');
  assert.deepEqual(
    { token: install.args.token, path: install.args.expectedCurrentPath, build: install.args.expectedCurrentBuild, arch: install.args.architecture },
    { token: 'tok-1', path: '/Applications/Codex.app', build: 1820, arch: 'arm64' },
  );
  assert.deepEqual(problems, []);
  await page.close();
});

test('macOS home: the manual sheet with a candidate', async () => {
  const { page, problems } = await openMacHome(mac, server.url, {
    scenario: 'ambiguous',
    script: () => {
      const w = window.__TVQ_MACWORLD__;
      window.__TVQ_STANDIN__.answer('mac_pick_existing_install', w.records.installed({ path: '/Users/ada/Applications/Codex.app', shortVersion: '' }));
    },
  });
  await showing(page, 'Codex detected');
  assert.equal(await page.textContent('.hero-paths'), '/Applications/Codex.app · /Users/ada/Applications/Codex.app');
  await page.click('[data-action="manual-choose"]');
  await page.waitForSelector('[role="dialog"]');
  await page.click('[data-action="pick"]');
  await page.waitForSelector('.sheet .meta-list');
  assert.match(await page.textContent('.sheet .meta-list'), /build 1820/);
  await screenshot(page, 'mac-home-manual-candidate');
  await page.click('[role="dialog"] [data-action="adopt"]');
  await page.waitForFunction(() => !document.querySelector('[role="dialog"]'));
  assert.deepEqual((await calls(page, 'mac_adopt_path')).map((c) => c.args), [{ path: '/Users/ada/Applications/Codex.app' }]);
  assert.deepEqual(problems, []);
  await page.close();
});

test('macOS home: loading while the status read is held', async () => {
  const { page, problems } = await openMacHome(mac, server.url, { scenario: 'update', hold: ['mac_status'] });
  await showing(page, 'Checking…');
  await screenshot(page, 'mac-home-loading');
  await release(page, 'mac_status');
  await showing(page, 'Update available');
  assert.deepEqual(problems, []);
  await page.close();
});
