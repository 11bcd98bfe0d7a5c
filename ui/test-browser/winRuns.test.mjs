import { test } from 'node:test';
import assert from 'node:assert/strict';
import { openWindowsHome, calls, screenshot, windowsSuite, waitForText as waitFor } from './harness.mjs';

const suite = windowsSuite();

const MB = 1048576;
const world = (page, fn, arg) => page.evaluate(fn, arg);
const progress = (page, downloaded, total) => world(page, ([d, t]) => window.__TVQ_WINWORLD__.run.progress(d, t), [downloaded, total]);
const panelTitle = (page) => page.textContent('.progress-panel .hero-title');
const resultTitle = (page) => page.textContent('.result-bar strong');
const marker = (page) => page.evaluate(() => sessionStorage.getItem('tvq.win.provenance-recovery'));

/** A page whose update (asked without the sheet) or fresh install has started. */
async function updating(options = {}) {
  const opened = await openWindowsHome(suite.browser, suite.server.url, { scenario: 'update', overrides: { settings: { askBefore: false } }, ...options });
  await waitFor(opened.page, '.hero-title', 'Update available');
  await opened.page.click('[data-action="update"]');
  await waitFor(opened.page, '.progress-panel .hero-title', 'Updating…');
  return opened;
}

async function installing() {
  const opened = await openWindowsHome(suite.browser, suite.server.url, { scenario: 'none' });
  await waitFor(opened.page, '.hero-title', 'Codex not found');
  await opened.page.click('[data-action="install"]');
  await waitFor(opened.page, '.progress-panel .hero-title', 'Installing…');
  return opened;
}

test('update through the sheet: progress, finishing, a clean result that leaves after 6 s', async () => {
  const { page, problems } = await openWindowsHome(suite.browser, suite.server.url, { scenario: 'update' });
  await waitFor(page, '.hero-title', 'Update available');
  await page.click('[data-action="update"]');
  await page.waitForSelector('[data-sheet="update"]');
  await screenshot(page, 'win-run-update-sheet');
  await page.click('[data-sheet="update"] .btn.primary');
  await waitFor(page, '.progress-panel .hero-title', 'Updating…');
  assert.equal(await page.getAttribute('.progress-bar', 'aria-valuetext'), 'Preparing…');
  assert.equal(await page.isVisible('.progress-fill.is-indeterminate'), true);
  await screenshot(page, 'win-run-progress-indeterminate');
  await progress(page, 50 * MB, 200 * MB);
  await waitFor(page, '.progress-percent', '25%');
  assert.equal(await page.getAttribute('.progress-bar', 'aria-valuetext'), '25% · Downloading from mirror.example');
  // Left to right the fill's colour runs to the right (Arabic mirrors it, see the language tests).
  assert.match(await page.$eval('.progress-fill', (el) => getComputedStyle(el).backgroundImage), /^linear-gradient\((calc\()?90deg/);
  await screenshot(page, 'win-run-progress-percent');
  await progress(page, 200 * MB, 200 * MB);
  await waitFor(page, '.progress-status', 'Download complete — installing, don\'t close');
  assert.equal(await page.isDisabled('[data-action="pause"]'), true);
  assert.equal(await page.isDisabled('[data-action="cancel"]'), true);
  await screenshot(page, 'win-run-progress-finishing');
  await world(page, () => window.__TVQ_WINWORLD__.run.finish());
  await waitFor(page, '.result-bar strong', 'Updated 26.409.2 → 26.415.1');
  assert.equal(await marker(page), null);
  await screenshot(page, 'win-run-result-clean');
  await page.waitForSelector('.result-bar', { state: 'detached', timeout: 8000 });
  assert.deepEqual(problems, []);
  await page.close();
});

test('pause, the paused panel, Resume with a new token; then cancel', async () => {
  const { page, problems } = await updating();
  await progress(page, 30 * MB, 120 * MB);
  await waitFor(page, '.progress-percent', '25%');
  await page.click('[data-action="pause"]');
  await waitFor(page, '.progress-panel .hero-title', 'Download paused');
  assert.equal(await page.textContent('.progress-figures'), '30.0 MB / 120.0 MB');
  await screenshot(page, 'win-run-paused');
  await page.click('[data-action="resume"]');
  await waitFor(page, '.progress-panel .hero-title', 'Updating…');
  const tokens = (await calls(page, 'win_perform_update')).map((c) => c.args.token);
  assert.deepEqual(tokens, ['tok-1', 'tok-2']);
  await progress(page, 60 * MB, 120 * MB);
  await waitFor(page, '.progress-percent', '50%');
  await page.click('[data-action="cancel"]');
  await waitFor(page, '.banner--info .banner-body', 'Download cancelled.');
  assert.deepEqual((await calls(page, 'win_cancel_download')).map((c) => c.args), [{ operationId: 'tok-2' }]);
  assert.equal(await marker(page), null);
  assert.deepEqual(problems, []);
  await page.close();
});

test('a refused pause shows its failure and the task goes on', async () => {
  const { page, problems } = await updating({ script: () => window.__TVQ_STANDIN__.answer('win_pause_download', false) });
  await progress(page, 10 * MB, 100 * MB);
  await waitFor(page, '.progress-percent', '10%');
  await page.click('[data-action="pause"]');
  await waitFor(page, '.banner--err .banner-text', 'The backend rejected the Pause request. The task is still running; try again.');
  assert.equal(await page.isEnabled('[data-action="pause"]'), true);
  await screenshot(page, 'win-run-stop-failure');
  assert.deepEqual(problems, []);
  await page.close();
});

for (const [name, report, expected] of [
  ['failed', { success: false, message: 'MSIX health check failed', notes: ['AUMID not resolved', 'portable fallback not ready'] }, 'MSIX health check failed'],
  ['uptodate', { upToDate: true, message: 'Codex is already at 26.415.1', notes: ['nothing downloaded'] }, 'Codex is already at 26.415.1'],
]) {
  test(`a ${name} report stays in its result bar with its notes`, async () => {
    const { page, problems } = await updating();
    await world(page, (r) => window.__TVQ_WINWORLD__.run.finish(window.__TVQ_WINWORLD__.records.performReport(r)), report);
    await waitFor(page, '.result-bar strong', expected);
    assert.equal(await page.textContent('.result-bar-detail'), report.notes.join(' · '));
    await screenshot(page, `win-run-result-${name}`);
    await page.waitForTimeout(6500);
    assert.equal(await resultTitle(page), expected);
    assert.deepEqual(problems, []);
    await page.close();
  });
}

test('a partial outcome leaves the marker banner and a single Check again, which clears it once Codex is managed', async () => {
  const { page, problems } = await installing();
  await world(page, () => {
    const w = window.__TVQ_WINWORLD__;
    const installed = w.records.installed({ version: '26.415.1' });
    // Codex is on disk now, but without its managed record.
    window.__TVQ_STANDIN__.answer('win_status', w.records.status(installed, 'external'));
    window.__TVQ_STANDIN__.answer('win_plan_update', w.records.report({ installed, latest: '26.415.1' }));
    w.run.finish(w.records.performReport({ message: 'Installed; the managed record was not saved', installed, outcome: w.records.outcome({ provenance: 'failed', recoveryActions: ['record_provenance'] }) }));
  });
  await waitFor(page, '.result-bar strong', 'Codex installed');
  assert.equal(await marker(page), '{"state":"present","token":"tok-1"}');
  await page.click('.run-result-details summary');
  await screenshot(page, 'win-run-result-partial');
  // Start managing adopts it and clears the marker of that install.
  await waitFor(page, '.banner--warn .banner-text', 'The app is on disk, but the managed record could not be saved. Use “Start managing” — do not reinstall.');
  await screenshot(page, 'win-run-marker-banner');
  assert.deepEqual(await page.$$eval('.home-actions button', (els) => els.map((e) => e.textContent)), ['Start managing', 'Launch Codex']);
  await page.click('[data-action="adopt"]');
  await page.waitForSelector('.banner--warn', { state: 'detached' });
  assert.equal(await marker(page), null);
  assert.deepEqual(problems, []);
  await page.close();
});

test('the marker banner with Check again while Codex is not yet seen', async () => {
  const { page, problems } = await installing();
  await world(page, () => window.__TVQ_WINWORLD__.run.fail({ code: 'install', message: 'Add-AppxPackage: 0x80073CF3' }, 'outcome-unknown'));
  await waitFor(page, '.banner--warn .banner-text', 'Installation finished, but Codex could not yet be confirmed on disk. Use “Check again” to check again; do not reinstall until it is confirmed.');
  assert.deepEqual(await page.$$eval('.home-actions button', (els) => els.map((e) => e.textContent)), ['Check again']);
  await screenshot(page, 'win-run-marker-pending');
  assert.deepEqual(problems, []);
  await page.close();
});

test('a reload mid-run re-attaches, and the completion check clears the marker when the run ends', async () => {
  const { page, problems } = await updating({
    // The back end outlives the page: after a reload its operation still runs.
    script: () => {
      const stored = JSON.parse(sessionStorage.getItem('tvq.win.provenance-recovery') || 'null');
      if (stored && stored.token) {
        window.__TVQ_WINWORLD__.run.attach({ id: stored.token, progress: { downloaded: 80 * 1048576, total: 160 * 1048576, source: 'mirror.example' } });
      }
    },
  });
  await progress(page, 40 * MB, 160 * MB);
  assert.equal(await marker(page), '{"state":"unknown","token":"tok-1"}');
  await page.reload();
  await waitFor(page, '.progress-percent', '50%');
  await progress(page, 120 * MB, 160 * MB);
  await waitFor(page, '.progress-percent', '75%');
  await world(page, () => {
    const w = window.__TVQ_WINWORLD__;
    window.__TVQ_STANDIN__.answer('win_status', w.records.status(w.records.installed({ version: '26.415.1' }), 'managed'));
    w.run.finish();
  });
  await page.waitForSelector('.progress-panel', { state: 'detached' });
  await page.waitForFunction(() => sessionStorage.getItem('tvq.win.provenance-recovery') === null);
  assert.deepEqual((await calls(page, 'get_operation_completion')).map((c) => c.args), [{ token: 'tok-1' }]);
  assert.deepEqual(problems, []);
  await page.close();
});

test('the portable route asks where through the install-location sheet', async () => {
  const { page, problems } = await openWindowsHome(suite.browser, suite.server.url, {
    scenario: 'portable',
    script: () => window.__TVQ_STANDIN__.answer('win_pick_install_dir', 'D:\\Apps\\Codex'),
  });
  await waitFor(page, '.hero-title', 'Codex not found');
  await page.click('[data-action="install"]');
  await page.waitForSelector('[data-sheet="install-location"]');
  assert.equal(await page.textContent('[data-action="install-here"]'), 'Install to default');
  await screenshot(page, 'win-run-install-location');
  await page.click('[data-action="browse"]');
  await waitFor(page, '.progress-panel .hero-title', 'Installing…');
  const [perform] = await calls(page, 'win_perform_update');
  assert.equal(perform.args.installRoot, 'D:\\Apps\\Codex');
  assert.equal(perform.args.expected.route, 'portable-fallback');
  await world(page, () => window.__TVQ_WINWORLD__.run.finish(window.__TVQ_WINWORLD__.records.performReport({ route: 'portable-fallback' })));
  // The portable route is the fallback route: its result reads as its report's message.
  await waitFor(page, '.result-bar strong', 'Portable Codex install completed.');
  assert.ok((await calls(page)).map((c) => c.cmd).slice(-3).includes('get_settings'));
  assert.deepEqual(problems, []);
  await page.close();
});

// 120 characters: longer than the sheet in either window mode.
const LONG_ROOT = 'D:\\Users\\someone-with-a-long-name\\AppData\\Local\\Programs\\Portable Application\\Developer Tools\\OpenAI\\Codex Desktop\\Codex';

test('a long install folder keeps its start and end in view, whole in its tooltip, in both window modes', async () => {
  assert.equal(LONG_ROOT.length, 120);
  const { page, problems } = await openWindowsHome(suite.browser, suite.server.url, {
    scenario: 'portable',
    overrides: { settings: { windowsInstallMode: 'portable', installRoot: LONG_ROOT } },
  });
  await waitFor(page, '.hero-title', 'Codex not found');
  const shownPath = () =>
    page.$eval('[data-sheet="install-location"] .pick-path', (el) => {
      const sheet = el.closest('[role="dialog"]').getBoundingClientRect();
      const box = el.getBoundingClientRect();
      return {
        shown: el.querySelector('[aria-hidden="true"]').textContent,
        title: el.title,
        read: el.querySelector('.visually-hidden').textContent,
        fits: el.scrollWidth <= el.clientWidth && box.left >= sheet.left && box.right <= sheet.right,
      };
    });
  for (const mode of ['compact', 'expanded']) {
    if (mode === 'expanded') {
      await page.click('.win-btn--expand');
      await page.setViewportSize({ width: 1240, height: 820 });
      await page.waitForFunction(() => document.documentElement.dataset.windowMode === 'expanded' && !document.documentElement.hasAttribute('data-window-mode-switching'));
    }
    await page.click('[data-action="install"]');
    await page.waitForSelector('.sheet-scrim.is-open [data-sheet="install-location"]');
    const path = await shownPath();
    assert.equal(path.title, LONG_ROOT, mode);
    assert.equal(path.read, LONG_ROOT, mode);
    assert.ok(path.fits, `${mode}: the folder runs out of its box`);
    const [head, tail] = path.shown.split('…');
    assert.ok(tail !== undefined && head.length >= 10 && tail.length >= 10, `${mode}: ${path.shown}`);
    assert.ok(LONG_ROOT.startsWith(head) && LONG_ROOT.endsWith(tail), `${mode}: ${path.shown}`);
    assert.ok(path.shown.endsWith('\\Codex'), `${mode}: ${path.shown}`);
    await screenshot(page, `win-run-install-location-long-${mode}`);
    await page.keyboard.press('Escape');
    await page.waitForSelector('[data-sheet="install-location"]', { state: 'detached' });
  }
  assert.deepEqual(problems, []);
  await page.close();
});
