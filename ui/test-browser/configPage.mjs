// Reaching the Codex configuration screen in the built page on a scripted
// Codex home: from Settings in the compact window, from the rail in the
// expanded one. Shared by the screen's browser tests and the routing panel's.
import assert from 'node:assert/strict';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { openApp } from './harness.mjs';

const support = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '..', 'test', 'support');
export const CONFIG_WORLD_SCRIPT = path.join(support, 'config-world.js');
export const ROUTING_WORLD_SCRIPT = path.join(support, 'routing-world.js');

/** `routing` scripts the routing component with the routing world instead of the config world's fixed status. */
export async function openConfig(browser, server, { scenario = 'single', lang = 'en', windowMode = 'compact', hold = [], fail = {}, overrides = {}, routing = null } = {}) {
  const { page, problems } = await openApp(browser, server.url, {
    async beforeGoto(p) {
      await p.addInitScript({ path: CONFIG_WORLD_SCRIPT });
      await p.addInitScript({ path: ROUTING_WORLD_SCRIPT });
      await p.addInitScript(
        ([scenario, lang, hold, fail, overrides, routing]) => {
          localStorage.clear();
          localStorage.setItem('tvq.theme', 'dark');
          localStorage.setItem('tvq.lang', lang);
          const s = window.__TVQ_STANDIN__;
          s.answer('get_settings', {});
          s.answer('set_settings', (args) => args.settings);
          s.answer('get_autostart', false);
          s.answer('get_config_health', { settingsStatus: 'ok', provenanceStatus: 'ok', unknownSource: null, detail: null, settingsBackupAvailable: false, provenanceBackupAvailable: false });
          window.__TVQ_CONFIGWORLD__.use(scenario, overrides);
          if (routing) window.__TVQ_ROUTINGWORLD__.use(routing.scenario, routing.overrides);
          for (const [cmd, error] of Object.entries(fail)) s.fail(cmd, error);
          for (const cmd of hold) s.hold(cmd);
        },
        [scenario, lang, hold, fail, overrides, routing],
      );
    },
  });
  await page.waitForSelector('.win-btn--expand');
  await page.click('.win-btn--expand');
  await page.setViewportSize({ width: 1240, height: 820 });
  if (windowMode === 'expanded') {
    await page.click('[data-rail="config"]');
  } else {
    await page.click('[data-rail="settings"]');
    await page.click('.rail-collapse');
    await page.waitForFunction(() => document.documentElement.dataset.windowMode === 'compact');
    await page.setViewportSize({ width: 400, height: 640 });
    await page.waitForSelector('.settings-body:not([inert])');
    const link = await page.evaluateHandle(() => [...document.querySelectorAll('.settings-link')].find((b) => b.querySelector('.path')?.textContent === '~/.codex/config.toml'));
    await link.asElement().click();
  }
  await page.waitForSelector('[data-view="config"]');
  await page.waitForFunction(() => !document.documentElement.hasAttribute('data-window-mode-switching'));
  return { page, problems };
}

export const banners = (page) => page.$$eval('.cfg-banners .banner-body', (els) => els.map((e) => e.textContent));
export const loaded = (page) => page.waitForSelector('.cfg-overview');
export const settled = (page) => page.waitForTimeout(250);
export const clickText = async (page, selector, text) => {
  const handle = await page.evaluateHandle(([s, t]) => [...document.querySelectorAll(s)].find((el) => el.textContent.trim() === t), [selector, text]);
  const element = handle.asElement();
  assert.ok(element, `no ${selector} reading "${text}"`);
  await element.click();
};

