import { test } from 'node:test';
import assert from 'node:assert/strict';
import { openWindowsHome, calls, screenshot, windowsSuite, waitForText as waitFor, releaseHeld as release } from './harness.mjs';

const suite = windowsSuite();

const world = (page, fn, arg) => page.evaluate(fn, arg);
const versions = (page) => page.$$eval('[data-release] .picker-version', (els) => els.map((e) => e.textContent));

async function openPicker(page) {
  await page.waitForSelector('[data-action="picker"]');
  await page.click('[data-action="picker"]');
  await page.waitForSelector('.version-picker');
}

test('from the entry through the picker to a finished install of an earlier release, with its result bar', async () => {
  const { page, problems } = await openWindowsHome(suite.browser, suite.server.url, { scenario: 'uptodate' });
  await waitFor(page, '.hero-title', 'Up to date');
  await screenshot(page, 'picker-entry');
  await openPicker(page);
  await page.waitForSelector('[data-release]');
  assert.deepEqual(await versions(page), ['26.409.2', '26.415.1', '26.320.0', '26.301.0']);
  assert.equal(await page.evaluate(() => document.activeElement.dataset.release), 'codex-app-26.415.1');
  await screenshot(page, 'picker-browse-x64');
  await page.click('[data-release="codex-app-26.320.0"]');
  await page.waitForSelector('[data-picker="back"]');
  assert.equal(await page.textContent('.picker-head .sheet-text'), 'Replace 26.409.2 with 26.320.0. Your Codex data stays in place.');
  await page.click('[data-picker="install"]');
  await waitFor(page, '.progress-panel .hero-title', 'Updating…');
  await screenshot(page, 'picker-installing');
  await world(page, () => window.__TVQ_WINWORLD__.run.progress(100 * 1048576, 1126 * 1048576));
  await world(page, () => {
    const w = window.__TVQ_WINWORLD__;
    window.__TVQ_STANDIN__.answer('win_status', w.records.status(w.records.installed({ version: '26.320.0' }), 'managed'));
    w.run.finish(w.records.performReport({ version: '26.320.0' }));
  });
  await waitFor(page, '.result-bar strong', 'Updated 26.409.2 → 26.320.0');
  const [install] = await calls(page, 'win_install_historical_release');
  assert.equal(install.args.releaseTag, 'codex-app-26.320.0');
  assert.equal(install.args.blockUpdates, true);
  assert.ok((await calls(page)).map((c) => c.cmd).includes('get_settings'));
  await screenshot(page, 'picker-result');
  assert.deepEqual(problems, []);
  await page.close();
});

test('a fresh historical install asks where, pauses and resumes with a new token', async () => {
  const { page, problems } = await openWindowsHome(suite.browser, suite.server.url, { scenario: 'none' });
  await waitFor(page, '.hero-title', 'Codex not found');
  await openPicker(page);
  await page.click('[data-release="codex-app-26.415.1"]');
  assert.equal(await page.textContent('.picker-head .sheet-text'), 'Download and install 26.415.1 from GitHub Releases.');
  await page.click('[data-picker="install"]');
  await page.waitForSelector('[data-sheet="install-location"]');
  await page.click('[data-action="install-here"]');
  await waitFor(page, '.progress-panel .hero-title', 'Installing…');
  await world(page, () => window.__TVQ_WINWORLD__.run.progress(60 * 1048576, 240 * 1048576));
  await waitFor(page, '.progress-percent', '25%');
  await page.click('[data-action="pause"]');
  await waitFor(page, '.progress-panel .hero-title', 'Download paused');
  await page.click('[data-action="resume"]');
  await waitFor(page, '.progress-panel .hero-title', 'Installing…');
  assert.deepEqual(
    (await calls(page, 'begin_operation')).map((c) => c.args),
    [{ kind: 'install' }, { kind: 'install' }],
  );
  assert.deepEqual(
    (await calls(page, 'win_install_historical_release')).map((c) => [c.args.token, c.args.installRoot, c.args.releaseTag]),
    [
      ['tok-1', '%LOCALAPPDATA%\\Programs\\Codex', 'codex-app-26.415.1'],
      ['tok-2', '%LOCALAPPDATA%\\Programs\\Codex', 'codex-app-26.415.1'],
    ],
  );
  assert.deepEqual(problems, []);
  await page.close();
});

test('asked while a check runs, the install is refused in the picker, which stays open', async () => {
  const { page, problems } = await openWindowsHome(suite.browser, suite.server.url, { scenario: 'uptodate' });
  await waitFor(page, '.hero-title', 'Up to date');
  await openPicker(page);
  await page.click('[data-release="codex-app-26.320.0"]');
  // Codex changed behind the window's back: focusing it reads the status and checks again.
  await world(page, () => {
    const s = window.__TVQ_STANDIN__;
    const w = window.__TVQ_WINWORLD__;
    s.hold('win_plan_update');
    s.answer('win_status', w.records.status(w.records.installed({ version: '26.409.3' }), 'managed'));
    s.emit('window://focus');
  });
  await page.waitForFunction(() => window.__TVQ_STANDIN__.pending('win_plan_update') > 0);
  await page.click('[data-picker="install"]');
  await waitFor(page, '.sheet-error', 'Another operation is already running. Try again in a moment.');
  assert.equal(await page.isEnabled('[data-picker="install"]'), true);
  await screenshot(page, 'picker-busy-refusal');
  assert.deepEqual(await calls(page, 'win_install_historical_release'), []);
  await release(page, 'win_plan_update');
  assert.deepEqual(problems, []);
  await page.close();
});

test('browse pages: arm64 chooser, unrecognised architecture, loading, error with Check again; confirm pages: two assets, local package', async () => {
  const { page, problems } = await openWindowsHome(suite.browser, suite.server.url, {
    scenario: 'none',
    script: () => {
      const s = window.__TVQ_STANDIN__;
      const w = window.__TVQ_WINWORLD__;
      s.answer('get_host_architecture', 'aarch64');
      s.answer('historical_release_catalog', (args) => {
        const catalog = w.records.catalog(args.architecture);
        const first = catalog.releases[0];
        first.assets.push({ ...first.assets[0], name: `Codex-${first.version}-${args.architecture}-full.msix`, size: 1181116006 });
        return catalog;
      });
    },
  });
  await waitFor(page, '.hero-title', 'Codex not found');
  await world(page, () => window.__TVQ_STANDIN__.hold('historical_release_catalog'));
  await openPicker(page);
  await page.waitForSelector('.picker-loading');
  assert.equal(await page.getAttribute('[data-arch="arm64"]', 'aria-pressed'), 'true');
  await screenshot(page, 'picker-browse-loading');
  await release(page, 'historical_release_catalog');
  await page.waitForSelector('[data-release]');
  await screenshot(page, 'picker-browse-arm64');
  await page.click('[data-release="codex-app-26.415.1"]');
  await page.waitForSelector('[data-asset]');
  assert.deepEqual(await page.$$eval('[data-asset]', (els) => els.map((e) => e.textContent)), ['MSIX 221 MB', 'MSIX 1.1 GB']);
  await screenshot(page, 'picker-confirm-two-assets');
  await page.click('[data-picker="back"]');
  await page.click('[data-picker="local"]');
  await page.waitForSelector('[data-picker="install"]');
  assert.equal(await page.textContent('[data-picker="install"]'), 'Verify and install');
  await screenshot(page, 'picker-confirm-local');
  await page.click('[data-picker="back"]');
  await world(page, () => window.__TVQ_STANDIN__.fail('historical_release_catalog', { code: 'network', message: 'GitHub API: 403 rate limit exceeded' }, 1));
  await page.click('[data-arch="x64"]');
  await page.waitForSelector('.picker-error');
  assert.equal(await page.textContent('.picker-error span'), 'GitHub API: 403 rate limit exceeded');
  await screenshot(page, 'picker-browse-error');
  await page.click('[data-picker="retry"]');
  await page.waitForSelector('[data-release]');
  assert.deepEqual(problems, []);
  await page.close();
});

test('an unrecognised architecture must be chosen first', async () => {
  const { page, problems } = await openWindowsHome(suite.browser, suite.server.url, {
    scenario: 'none',
    script: () => window.__TVQ_STANDIN__.answer('get_host_architecture', 'unknown'),
  });
  await waitFor(page, '.hero-title', 'Codex not found');
  await openPicker(page);
  assert.equal(await page.isDisabled('[data-picker="local"]'), true);
  assert.equal(await page.textContent('.picker-row-text'), 'Windows · Choose device architecture');
  assert.deepEqual(await calls(page, 'historical_release_catalog'), []);
  await screenshot(page, 'picker-browse-unknown-arch');
  assert.deepEqual(problems, []);
  await page.close();
});
