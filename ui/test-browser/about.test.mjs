import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { serveDist, launchBrowser, openApp, calls, screenshot, releaseHeld, openSettings, waitForText } from './harness.mjs';

let server;
let browser;

before(async () => {
  [server, browser] = await Promise.all([serveDist(), launchBrowser({ reducedMotion: 'reduce' })]);
});

after(async () => {
  await browser?.close();
  await server?.close();
});

const MARKUP_NOTES = 'Faster starts.\n<img src="x" onerror="window.__hit = 1"><b>Bold?</b>';
const OFFER = { version: '0.6.0', currentVersion: '0.5.9', body: 'Faster starts.\nFewer restarts.' };

// Seeds storage and scripts the stand-in before the page's own scripts run.
// The clipboard is recorded, so nothing depends on the browser's permissions.
function prepare({ settings = {}, check = null, hold = [], failInstall = null, failCheck = null, dismissed = null } = {}) {
  return (p) =>
    p.addInitScript(
      ([settings, check, hold, failInstall, failCheck, dismissed]) => {
        localStorage.clear();
        sessionStorage.clear();
        if (dismissed) sessionStorage.setItem('tvq.manager.update.dismissed', dismissed);
        localStorage.setItem('tvq.theme', 'dark');
        localStorage.setItem('tvq.lang', 'en');
        const s = window.__TVQ_STANDIN__;
        if (s) {
          s.answer('get_settings', () => ({ ...settings }));
          s.answer('get_autostart', false);
          s.answer('manager_check_update', check);
          s.answer('get_diagnostics', { appVersion: '0.5.9', os: 'linux', arch: 'x86_64', generatedAtUnix: 0 });
          if (failInstall) s.fail('manager_install_update', failInstall);
          if (failCheck) s.fail('manager_check_update', failCheck);
          for (const cmd of hold) s.hold(cmd);
        }
        window.__copied = [];
        Object.defineProperty(navigator, 'clipboard', {
          value: { writeText: (text) => (window.__copied.push(text), Promise.resolve()) },
          configurable: true,
        });
      },
      [settings, check, hold, failInstall, failCheck, dismissed],
    );
}

const promptOpen = (page) => page.waitForSelector('.sheet-scrim.is-open [data-sheet="manager-update"]');
const aboutLine = (page, text) => waitForText(page, '[data-about="check"] .settings-row-desc', text);

async function openAbout(page) {
  await openSettings(page);
  await page.click('.settings-link:has-text("About")');
  await page.waitForSelector('[data-view="about"] .about-hero');
}

test('the prompt shows release notes holding markup as literal text', async () => {
  const { page, problems } = await openApp(browser, server.url, {
    beforeGoto: prepare({ check: { ...OFFER, body: MARKUP_NOTES } }),
  });
  await promptOpen(page);
  const notes = await page.$eval('[data-sheet="manager-update"] .release-notes', (el) => ({
    text: el.textContent,
    markup: el.querySelectorAll('img, b').length,
    lines: el.getClientRects()[0].height > 30,
  }));
  assert.deepEqual(notes, { text: MARKUP_NOTES, markup: 0, lines: true });
  assert.equal(await page.evaluate(() => window.__hit), undefined);
  await screenshot(page, 'manager-prompt-markup-notes');
  assert.deepEqual(problems, []);
  await page.close();
});

test('the prompt with notes, without, installing, and the toast of a refused install', async () => {
  const { page, problems } = await openApp(browser, server.url, {
    beforeGoto: prepare({
      check: OFFER,
      hold: ['manager_install_update'],
      failInstall: { code: 'stale_expectation', message: '管理器更新内容已变化，请重新检查后再确认。' },
    }),
  });
  await promptOpen(page);
  assert.equal(await page.evaluate(() => document.activeElement?.textContent), 'Update');
  await screenshot(page, 'manager-prompt-notes');

  await page.click('[data-sheet="manager-update"] button:has-text("Update")');
  await waitForText(page, '[data-sheet="manager-update"] button', 'Installing…');
  await screenshot(page, 'manager-prompt-installing');
  await releaseHeld(page, 'manager_install_update');
  await waitForText(page, '[data-toast] p', '管理器更新内容已变化，请重新检查后再确认。');
  assert.equal(await page.evaluate(() => localStorage.getItem('tvq.manager.update.pending')), null);
  const box = await page.$eval('[data-toast]', (el) => {
    const r = el.getBoundingClientRect();
    return { right: window.innerWidth - r.right, bottom: window.innerHeight - r.bottom, narrow: r.width <= 360 };
  });
  assert.deepEqual(box, { right: 14, bottom: 14, narrow: true });
  await screenshot(page, 'manager-toast');
  assert.deepEqual(problems, []);
  await page.close();

  const plain = await openApp(browser, server.url, { beforeGoto: prepare({ check: { ...OFFER, body: null } }) });
  await promptOpen(plain.page);
  await waitForText(plain.page, '[data-sheet="manager-update"] .sheet-text', 'The manager update will download, install, and restart the manager.');
  await screenshot(plain.page, 'manager-prompt');
  await plain.page.close();
});

test('About: idle, checking, an offer with its dialog, up to date, unavailable, copied', async () => {
  // The prompt keeps quiet about the dismissed offer whenever its own check runs.
  const settings = { checkOnStartup: false, periodicCheck: false };
  const { page, problems } = await openApp(browser, server.url, {
    beforeGoto: prepare({ settings, check: OFFER, hold: ['manager_check_update'], dismissed: '0.6.0' }),
  });
  await openAbout(page);
  await screenshot(page, 'about-idle');

  await page.click('[data-about="check"]');
  await waitForText(page, '[data-about="check"] .row-value', 'Checking…');
  await screenshot(page, 'about-checking');
  await releaseHeld(page, 'manager_check_update');
  await aboutLine(page, 'Manager version 0.6.0 is available');
  await page.waitForSelector('.sheet-scrim.is-open [data-sheet="about-update"]');
  assert.equal(await page.evaluate(() => document.activeElement?.textContent), 'Cancel');
  assert.equal(await page.$eval('[data-sheet="about-update"]', (el) => el.textContent.includes('Fewer restarts')), false);
  await screenshot(page, 'about-install-dialog');
  await page.keyboard.press('Escape');
  await page.waitForSelector('[data-sheet="about-update"]', { state: 'detached' });

  await page.evaluate(() => window.__TVQ_STANDIN__.answer('manager_check_update', null));
  await page.click('[data-about="check"]');
  await aboutLine(page, 'The manager is up to date.');
  await screenshot(page, 'about-up-to-date');

  await page.evaluate(() => window.__TVQ_STANDIN__.fail('manager_check_update', { code: 'engine_error', message: 'offline' }));
  await page.click('[data-about="check"]');
  await aboutLine(page, 'Could not check for manager updates. Try again later.');
  await screenshot(page, 'about-unavailable');

  await page.click('[data-about="diagnostics"]');
  await aboutLine(page, 'Diagnostics copied to the clipboard.');
  const copied = await page.evaluate(() => window.__copied);
  assert.equal(copied.length, 1);
  assert.match(copied[0], /^# Tessarin diagnostics\n/);
  await screenshot(page, 'about-diagnostics-copied');

  await page.click('[data-about="feedback"]');
  await page.click('[data-about="logs"]');
  await page.waitForFunction(() => window.__TVQ_STANDIN__.names('open_logs_dir').length === 1);
  assert.deepEqual((await calls(page, 'open_url')).map((c) => c.args.url), ['https://github.com/zorvdev0/tessarin']);
  assert.deepEqual(problems, []);
  await page.close();
});

test('About in a plain browser reads as a preview', async () => {
  const { page } = await openApp(browser, server.url, { beforeGoto: prepare({ settings: { checkOnStartup: false } }) });
  await openAbout(page);
  // Without the bridge from here on, as in a browser preview.
  await page.evaluate(() => delete window.webkit.messageHandlers.tvq);
  await page.click('[data-about="check"]');
  await aboutLine(page, 'Browser preview: manager self-update is available in the desktop app.');
  assert.equal(await page.$('[data-sheet="manager-update"]'), null);
  await screenshot(page, 'about-browser-preview');
  await page.close();
});
