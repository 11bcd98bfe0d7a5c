import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import {
  serveDist,
  launchBrowser,
  openWindowsHome,
  openMacHome,
  openSettings,
  calls,
  screenshot,
  releaseHeld,
  waitForText,
  WINDOWS_AGENT,
  MAC_AGENT,
  LINUX_AGENT,
} from './harness.mjs';

let server;
let windows;
let mac;
let linux;

before(async () => {
  [server, windows, mac, linux] = await Promise.all([
    serveDist(),
    launchBrowser({ userAgent: WINDOWS_AGENT, reducedMotion: 'reduce' }),
    launchBrowser({ userAgent: MAC_AGENT, reducedMotion: 'reduce' }),
    launchBrowser({ userAgent: LINUX_AGENT, reducedMotion: 'reduce' }),
  ]);
});

after(async () => {
  await Promise.all([windows?.close(), mac?.close(), linux?.close()]);
  await server?.close();
});

const ok = { state: 'ok', detail: null };
const outcome = (over = {}) => ({
  primaryOk: true,
  appState: 'absent',
  installClass: 'msix',
  path: 'C:\\Program Files\\WindowsApps\\Codex',
  provenance: ok,
  cleanup: ok,
  warnings: [],
  recoveryActions: [],
  ...over,
});
const PARTIAL = outcome({
  cleanup: { state: 'failed', detail: 'Start menu shortcut is in use' },
  provenance: { state: 'failed', detail: 'records file locked' },
  recoveryActions: ['cleanup_metadata', 'clear_provenance'],
});

/**
 * Opens the Uninstall screen from Settings. `prepare` runs in the page just
 * before, so that status answers scripted there are the screen's own.
 */
async function openUninstall(browser, opener, scenario, prepare, arg) {
  const { page, problems } = await opener(browser, server.url, { scenario });
  await openSettings(page);
  if (prepare) await page.evaluate(prepare, arg ?? null);
  await page.click('[data-view="settings"] button:has-text("Uninstall Codex")');
  await page.waitForSelector('[data-view="uninstall"] [data-uninstall]');
  return { page, problems };
}

const statusText = (page) => page.textContent('.uninstall-status');
const disabled = (page, selector) => page.$eval(selector, (el) => el.disabled);
const UNINSTALL = '[data-action="uninstall"]';
const SWITCH = '[data-row="keep-data"] [role="switch"]';

async function confirmKeep(page) {
  await page.click(UNINSTALL);
  await page.waitForSelector('[data-sheet="uninstall-first"]');
  await page.click('[data-sheet="uninstall-first"] .btn.danger');
}

const BANNERS = [
  { name: 'loading', scenario: 'managed', prepare: () => window.__TVQ_STANDIN__.hold('win_status'), text: 'Checking install status…' },
  {
    name: 'error',
    scenario: 'managed',
    prepare: () => window.__TVQ_STANDIN__.fail('win_status', { code: 'io', message: 'probe' }),
    text: 'Could not confirm install status (probe failed). This is not treated as an external install — retry or check the home screen.Retry',
  },
  { name: 'none', scenario: 'none', text: 'No manager-managed Codex install was detected.' },
  { name: 'external', scenario: 'external', text: 'This is an external Codex. Start managing it from the main screen first, then come back to uninstall.' },
];

for (const banner of BANNERS) {
  test(`Windows uninstall: the ${banner.name} banner leaves the uninstall disabled`, async () => {
    const { page, problems } = await openUninstall(windows, openWindowsHome, banner.scenario, banner.prepare);
    await page.waitForFunction((t) => document.querySelector('.uninstall-status')?.textContent === t, banner.text);
    assert.equal(await disabled(page, UNINSTALL), true);
    assert.equal(await disabled(page, SWITCH), true);
    assert.equal(await page.$('[data-row="data-path"]'), null);
    await screenshot(page, `uninstall-status-${banner.name}`);
    assert.deepEqual(problems, []);
    await page.close();
  });
}

test('Windows uninstall: keep data takes one confirmation, shows working, then the clean result', async () => {
  const { page, problems } = await openUninstall(windows, openWindowsHome, 'managed', () => {
    window.__TVQ_STANDIN__.hold('win_uninstall');
    window.__TVQ_STANDIN__.answer('win_uninstall', { success: true, message: 'Codex was removed. Your data was kept.', outcome: null });
  });
  await page.waitForSelector(`${UNINSTALL}:not([disabled])`);
  assert.equal(await statusText(page), '');
  assert.equal(await page.textContent('[data-row="data-path"] .mono-field'), '%USERPROFILE%\\.codex');
  await screenshot(page, 'uninstall-form-keep');
  await page.click(UNINSTALL);
  await page.waitForSelector('[data-sheet="uninstall-first"]');
  assert.equal(await page.evaluate(() => document.activeElement?.textContent), 'Cancel');
  await screenshot(page, 'uninstall-confirm-keep');
  await page.click('[data-sheet="uninstall-first"] .btn.danger');
  await waitForText(page, UNINSTALL, 'Uninstalling…');
  await screenshot(page, 'uninstall-working');
  await releaseHeld(page, 'win_uninstall');
  await waitForText(page, '.uninstall-done', 'Codex was removed. Your data was kept.');
  assert.ok(await page.$('.status-ring--success'));
  await screenshot(page, 'uninstall-result-clean');
  const sent = (await calls(page)).filter((c) => c.cmd === 'arm_destructive' || c.cmd === 'win_uninstall').map((c) => [c.cmd, c.args]);
  assert.deepEqual(sent.map(([cmd]) => cmd), ['arm_destructive', 'win_uninstall']);
  assert.deepEqual(sent[0][1], { kind: 'uninstall' });
  assert.equal(sent[1][1].purgeUserData, false);
  assert.deepEqual(problems, []);
  await page.close();
});

test('Windows uninstall: erasing takes two confirmations and sends the purge', async () => {
  const { page, problems } = await openUninstall(windows, openWindowsHome, 'managed', () =>
    window.__TVQ_STANDIN__.answer('win_uninstall', { success: true, message: 'Codex and its data were removed.', outcome: null }),
  );
  await page.waitForSelector(`${SWITCH}:not([disabled])`);
  await page.click(SWITCH);
  await page.waitForSelector('.uninstall-path--danger');
  await screenshot(page, 'uninstall-form-erase');
  await page.click(UNINSTALL);
  await waitForText(page, '[data-sheet="uninstall-first"] .sheet-text', 'This removes the Codex app and clears your data.');
  await screenshot(page, 'uninstall-confirm-purge');
  await page.click('[data-sheet="uninstall-first"] .btn.danger');
  await page.waitForSelector('[data-sheet="uninstall-erase"]');
  assert.equal(await page.evaluate(() => document.activeElement?.textContent), 'Cancel');
  await screenshot(page, 'uninstall-confirm-erase');
  assert.equal((await calls(page, 'win_uninstall')).length, 0);
  await page.click('[data-sheet="uninstall-erase"] .btn.danger');
  await waitForText(page, '.uninstall-done', 'Codex and its data were removed.');
  assert.equal((await calls(page, 'win_uninstall'))[0].args.purgeUserData, true);
  assert.deepEqual(problems, []);
  await page.close();
});

test('Windows uninstall: a partial result, a pending retry, a retry error, then done', async () => {
  const { page, problems } = await openUninstall(
    windows,
    openWindowsHome,
    'managed',
    (partial) => window.__TVQ_STANDIN__.answer('win_uninstall', { success: true, message: 'Shortcut removal failed: in use.', outcome: partial }),
    PARTIAL,
  );
  await page.waitForSelector(`${UNINSTALL}:not([disabled])`);
  await confirmKeep(page);
  await page.waitForSelector('.status-ring--amber');
  assert.deepEqual(await page.$$eval('[data-retry]', (els) => els.map((e) => e.textContent)), [
    'Retry cleanup only (shortcuts / uninstall entry)',
    'Retry clearing managed records only',
  ]);
  await page.click('.uninstall-details summary');
  await screenshot(page, 'uninstall-result-partial');

  await page.evaluate((next) => window.__TVQ_STANDIN__.answer('retry_ancillary', { outcome: next, message: 'Shortcuts removed.' }), outcome({ path: null }));
  await page.click('[data-retry="cleanup_metadata"]');
  await waitForText(page, '.uninstall-done', 'Some recovery steps are still incomplete. Retry only the remaining steps below.');
  assert.deepEqual(await page.$$eval('[data-retry]', (els) => els.map((e) => e.dataset.retry)), ['clear_provenance']);
  await screenshot(page, 'uninstall-retry-pending');

  await page.evaluate(() => window.__TVQ_STANDIN__.fail('retry_ancillary', { code: 'operation_busy', message: 'busy' }, 1));
  await page.click('[data-retry="clear_provenance"]');
  await waitForText(page, '.uninstall-result > .banner--err .banner-text', 'Another operation is already running. Try again in a moment.');
  assert.deepEqual(await page.$$eval('[data-retry]', (els) => els.map((e) => e.dataset.retry)), ['clear_provenance']);
  await screenshot(page, 'uninstall-retry-error');

  await page.click('[data-retry="clear_provenance"]');
  await waitForText(page, '.uninstall-done', 'The selected recovery step completed.');
  assert.equal(await page.$('[data-retry]'), null);
  const retries = await calls(page, 'retry_ancillary');
  assert.deepEqual(
    retries.map((c) => [c.args.request.actions, c.args.request.path, c.args.token]),
    [
      [['cleanup_metadata'], PARTIAL.path, null],
      [['clear_provenance'], PARTIAL.path, null],
      [['clear_provenance'], PARTIAL.path, null],
    ],
  );
  assert.deepEqual(problems, []);
  await page.close();
});

test('macOS uninstall: erasing sends keepCodexHome false after both confirmations', async () => {
  const { page, problems } = await openUninstall(mac, openMacHome, 'managed', () =>
    window.__TVQ_STANDIN__.answer('mac_uninstall', { removed: true, message: 'Codex.app moved to the Trash.', outcome: null }),
  );
  await page.waitForSelector(`${SWITCH}:not([disabled])`);
  assert.equal(await page.textContent('[data-row="data-path"] .mono-field'), '~/.codex');
  await page.click(SWITCH);
  await screenshot(page, 'uninstall-mac-form-erase');
  await page.click(UNINSTALL);
  await page.click('[data-sheet="uninstall-first"] .btn.danger');
  await page.waitForSelector('[data-sheet="uninstall-erase"]');
  await page.click('[data-sheet="uninstall-erase"] .btn.danger');
  await waitForText(page, '.uninstall-done', 'Codex.app moved to the Trash.');
  const sent = await calls(page, 'mac_uninstall');
  assert.equal(sent.length, 1);
  assert.equal(sent[0].args.keepCodexHome, false);
  assert.equal(sent[0].args.confirm, true);
  await screenshot(page, 'uninstall-mac-result');
  assert.deepEqual(problems, []);
  await page.close();
});

test('Linux: the screen names the unsupported platform and offers no uninstall', async () => {
  const { page, problems } = await openUninstall(linux, openMacHome, 'linux');
  await page.waitForFunction(() => document.querySelector('.uninstall-status')?.textContent?.startsWith('This platform doesn’t support this action yet.'));
  assert.equal(await disabled(page, UNINSTALL), true);
  assert.equal(await disabled(page, SWITCH), true);
  await screenshot(page, 'uninstall-linux-unsupported');
  assert.deepEqual(problems, []);
  await page.close();
});
