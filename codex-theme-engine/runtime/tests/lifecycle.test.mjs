// Keeping a skin in place without flicker, on the runtime's own schedule, and
// taking it out again without a trace.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import {
  startRuntimeSession,
  buildPayload,
  install,
  evaluate,
  watchDocument,
  waitFor,
  countPasses,
  trackResources,
  STAMP_PROBE_SCRIPT,
} from './harness.mjs';
import { codexPage, homeRegion, threadRegion } from './fixture.mjs';

let session;

before(async () => {
  session = await startRuntimeSession();
});

after(async () => {
  await session?.close();
});

const SKIN = {
  id: 'aurora',
  colors: { accent: '#ff3366', panel: 'rgb(1 2 3 / 50%)' },
  strings: { title: 'Aurora', x: 'x' },
  css: '[data-cvy-glyph="settings"] {}\n[data-cvy-glyph="folder"] {}\n.composer-lane { overflow: visible !important; }',
  chrome: '<div data-cvy-layer="overlay"><b data-cvy-text="title"></b></div><div data-cvy-layer="stage"><i data-cvy-text="title"></i></div>',
};
const COMPOSER_ATTRIBUTES = ['data-cvy-composer-overflow', 'data-cvy-composer-mode'];

const composerRoles = (page) =>
  page.evaluate(() =>
    Array.from(document.querySelectorAll('[data-cvy-composer-overflow], [data-cvy-composer-mode]'), (element) => [
      element.dataset.test,
      element.getAttribute('data-cvy-composer-overflow'),
      element.getAttribute('data-cvy-composer-mode'),
    ]),
  );

test('a settled, unchanged page sees no write from a pass or a periodic tick', async () => {
  const variants = [
    { name: 'attribute shell, Windows menu, home', page: { shell: 'attribute', menu: true } },
    { name: 'class shell, thread', page: { shell: 'class', content: threadRegion(), bridge: '26.707.3' } },
    { name: 'unmarked composer, dark', page: { shell: 'attribute', rootClass: 'dark', content: homeRegion({ homeIcon: false }) } },
    { name: 'settings route', page: { shell: 'none' } },
  ];
  for (const variant of variants) {
    const { page, problems } = await session.open(codexPage(variant.page));
    await install(page, buildPayload(SKIN));
    // Let the passes that the install's own writes ask for run out.
    await page.clock.runFor(1000);
    const watch = await watchDocument(page);
    await page.evaluate(() => window.__CODEX_VELLUMRY__.ensure());
    assert.deepEqual(await watch.take(), [], `${variant.name}: ensure()`);

    // The periodic tick re-measures composers; taking their roles off for
    // that is the only write allowed, and every role comes back unchanged.
    const rolesBefore = await composerRoles(page);
    await page.clock.runFor(3000);
    const records = await watch.take();
    assert.deepEqual(
      records.filter((record) => !(record.type === 'attributes' && COMPOSER_ATTRIBUTES.includes(record.attribute))),
      [],
      `${variant.name}: periodic tick`,
    );
    assert.deepEqual(await composerRoles(page), rolesBefore, `${variant.name}: composer roles`);
    assert.deepEqual(problems, [], variant.name);
  }
});

test('re-installing the same payload rewrites neither the style text nor the layers', async () => {
  const { page } = await session.open(codexPage({ menu: true }));
  const payload = buildPayload(SKIN);
  await install(page, payload);
  await page.clock.runFor(1000);
  const before = await page.evaluate(() => document.documentElement.outerHTML);
  const watch = await watchDocument(page);
  await install(page, payload);
  const records = await watch.take();
  const touched = records.filter(
    (record) => record.type !== 'attributes' || ['#cvy-style', 'div#cvy-stage', 'div#cvy-chrome'].some((id) => record.target.endsWith(id) && record.attribute === 'data-cvy-stamp'),
  );
  assert.deepEqual(touched, []);
  assert.equal(await page.evaluate(() => document.documentElement.outerHTML), before);

  await install(page, buildPayload({ ...SKIN, css: SKIN.css + '\n.other {}' }));
  const replaced = (await watch.take()).filter((record) => record.type === 'childList').map((record) => record.target);
  assert.ok(replaced.includes('style#cvy-style'), replaced.join());
  assert.ok(replaced.includes('div#cvy-stage') && replaced.includes('div#cvy-chrome'), replaced.join());
});

test('a burst of mutations gives one pass, 180 ms after the last', async () => {
  const { page } = await session.open(codexPage({}));
  await install(page, buildPayload(SKIN));
  await page.clock.runFor(400);
  const passes = await countPasses(page);
  // The theme attribute is not observed: taking it away asks for no pass, and the pass puts it back.
  const themed = () => page.evaluate(() => document.documentElement.hasAttribute('data-cvy-theme'));
  await page.evaluate(() => document.documentElement.removeAttribute('data-cvy-theme'));
  for (let index = 0; index < 3; index += 1) {
    await page.evaluate(() => document.querySelector('[data-test="home"]').append(document.createElement('p')));
    await page.clock.runFor(100);
  }
  await page.clock.runFor(79);
  assert.equal(await passes.take(), 0);
  assert.equal(await themed(), false);
  await page.clock.runFor(1);
  assert.equal(await passes.take(), 1);
  assert.equal(await themed(), true);
  await page.clock.runFor(1000);
  assert.equal(await passes.take(), 0);
});

test('the periodic pass runs every 4,000 ms and catches what the observer skips', async () => {
  const { page } = await session.open(codexPage({ content: threadRegion() }));
  await install(page, buildPayload(SKIN));
  await page.clock.runFor(400);
  const passes = await countPasses(page);
  // A style change away from composers moves the main surface without a pass.
  await page.evaluate(() => (document.querySelector('[data-test="sidebar"]').style.flexBasis = '300px'));
  const overlayLeft = () => page.evaluate(() => document.getElementById('cvy-chrome').style.left);
  await page.clock.runFor(3599);
  assert.equal(await passes.take(), 0);
  assert.equal(await overlayLeft(), '240px');
  await page.clock.runFor(1);
  assert.equal(await passes.take(), 1);
  assert.equal(await overlayLeft(), '300px');
  await page.clock.runFor(4000);
  assert.equal(await passes.take(), 1);
});

test('the clock in the overlay ticks every second as HH:MM:SS local time', async () => {
  const { page } = await session.open(codexPage({}));
  await install(page, buildPayload({ chrome: '<div data-cvy-layer="overlay"><time data-cvy-clock>--:--:--</time><span data-cvy-clock></span></div><div data-cvy-layer="stage"><time data-cvy-clock>stage</time></div>' }));
  const clocks = () => page.evaluate(() => Array.from(document.querySelectorAll('[data-cvy-clock]'), (element) => element.textContent));
  const expected = () =>
    page.evaluate(() => new Intl.DateTimeFormat('en-GB', { hour: '2-digit', minute: '2-digit', second: '2-digit', hourCycle: 'h23' }).format(new Date(Math.floor(Date.now() / 1000) * 1000)));
  await page.clock.runFor(400);
  assert.deepEqual(await clocks(), ['stage', '--:--:--', '']);
  const passes = await countPasses(page);
  for (let tick = 0; tick < 3; tick += 1) {
    await page.clock.runFor(1000);
    const now = await expected();
    assert.match(now, /^\d\d:\d\d:\d\d$/);
    assert.deepEqual(await clocks(), ['stage', now, now]);
  }
  // Clock writes live in the overlay and never ask for a pass.
  assert.equal(await passes.take(), 0);
});

test('the observer skips the runtime own changes and style changes away from composers', async () => {
  const cases = [
    { name: 'overlay content', change: () => document.querySelector('#cvy-chrome b').append('!'), passes: 0 },
    { name: 'overlay attribute', change: () => document.getElementById('cvy-chrome').classList.add('x'), passes: 0 },
    { name: 'one of the runtime root variables', change: () => document.documentElement.style.setProperty('--cvy-color-accent', 'blue'), passes: 0 },
    { name: 'style away from composers', change: () => (document.querySelector('[data-test="sidebar"]').style.color = 'red'), passes: 0 },
    { name: 'a root style of the page', change: () => (document.documentElement.style.fontSize = '15px'), passes: 1 },
    { name: 'style inside a composer', change: () => (document.querySelector('[data-test="lane"]').style.maxHeight = '90px'), passes: 1 },
    { name: 'style of an element holding an editor', change: () => (document.querySelector('[data-test="home"]').style.padding = '2px'), passes: 1 },
    { name: 'a class elsewhere', change: () => document.querySelector('[data-test="sidebar"]').classList.add('collapsed'), passes: 1 },
    { name: 'the page theme', change: () => document.documentElement.setAttribute('data-theme', 'dark'), passes: 1 },
    { name: 'a child list', change: () => document.body.append(document.createElement('div')), passes: 1 },
  ];
  for (const { name, change, passes: expected } of cases) {
    const { page } = await session.open(codexPage({}));
    await install(page, buildPayload(SKIN));
    await page.clock.runFor(400);
    const passes = await countPasses(page);
    await page.evaluate(change);
    await page.clock.runFor(180);
    assert.equal(await passes.take(), expected, name);
  }
});

test('a resize and a colour-scheme change ask for a debounced pass', async () => {
  const { page } = await session.open(codexPage({}));
  await page.emulateMedia({ colorScheme: 'light' });
  await install(page, buildPayload(SKIN));
  await page.clock.runFor(400);
  const passes = await countPasses(page);
  // Both events arrive with the next rendering step, after the call that causes them.
  await page.evaluate(() => {
    window.__seen = [];
    addEventListener('resize', () => window.__seen.push('resize'));
    matchMedia('(prefers-color-scheme: dark)').addEventListener('change', () => window.__seen.push('scheme'));
  });
  await page.setViewportSize({ width: 900, height: 600 });
  await waitFor(page, () => window.__seen.includes('resize'));
  await page.clock.runFor(179);
  assert.equal(await passes.take(), 0);
  await page.clock.runFor(1);
  assert.equal(await passes.take(), 1);
  await page.emulateMedia({ colorScheme: 'dark' });
  await waitFor(page, () => window.__seen.includes('scheme'));
  await page.clock.runFor(179);
  assert.equal(await page.evaluate(() => document.documentElement.getAttribute('data-cvy-shell')), 'light');
  await page.clock.runFor(1);
  assert.equal(await passes.take(), 1);
  assert.equal(await page.evaluate(() => document.documentElement.getAttribute('data-cvy-shell')), 'dark');
});

test('cleanup leaves the page as it was, with no timer, listener or observer of the runtime', async () => {
  for (const shell of ['attribute', 'class']) {
    const { page, problems } = await session.open(codexPage({ shell, menu: true }), { reducedMotion: 'no-preference' });
    const pristine = await page.evaluate(() => document.documentElement.outerHTML);
    const resources = await trackResources(page);
    const skin = { ...SKIN, assets: { intro: 'data:image/png;base64,iVBORw0KGgo=' }, chrome: SKIN.chrome.replace('</b>', '</b><i data-cvy-clock></i>') };
    await install(page, buildPayload(skin));
    await page.clock.runFor(1000);
    // A pending debounced pass must go too.
    await page.evaluate(() => document.body.append(Object.assign(document.createElement('p'), { id: 'late' })));
    const live = await resources.snapshot();
    assert.deepEqual(live.timers, ['interval 1000', 'interval 4000', 'timeout 180', 'timeout 2620']);
    assert.deepEqual(live.listeners, ['MediaQueryList change', 'Window resize']);
    assert.equal(live.observers, 1);
    await page.evaluate(() => document.getElementById('late').remove());

    assert.equal(await page.evaluate(() => window.__CODEX_VELLUMRY__.cleanup()), true);
    const left = await resources.snapshot();
    assert.deepEqual({ ...left, timerIds: [] }, { timers: [], timerIds: [], listeners: [], observers: 0 });
    assert.equal(await page.evaluate(() => document.documentElement.outerHTML), pristine, shell);
    assert.deepEqual(
      await page.evaluate(() => [window.__CODEX_VELLUMRY_DISABLED__, '__CODEX_VELLUMRY__' in window]),
      [true, false],
    );
    assert.equal(await evaluate(page, STAMP_PROBE_SCRIPT), null);
    await page.clock.runFor(5000);
    assert.equal(await page.evaluate(() => document.documentElement.outerHTML), pristine);
    assert.deepEqual(problems, []);
  }
});

test('a re-install renews timers and listeners, leaving none of the previous install', async () => {
  for (const sameStamp of [true, false]) {
    const { page } = await session.open(codexPage({}));
    const resources = await trackResources(page);
    await install(page, buildPayload(SKIN));
    const first = await resources.snapshot();
    await install(page, buildPayload(sameStamp ? SKIN : { ...SKIN, id: 'other' }));
    const second = await resources.snapshot();
    const renewed = second.timers.filter((timer) => timer !== 'timeout 180');
    assert.deepEqual(renewed, ['interval 1000', 'interval 4000'], `same stamp: ${sameStamp}`);
    assert.deepEqual(second.listeners, ['MediaQueryList change', 'Window resize']);
    assert.equal(second.observers, 1);
    assert.ok(second.timerIds.every((id) => !first.timerIds.includes(id)));
  }
});

test('a late callback of a replaced or cleaned-up install changes nothing', async () => {
  const { page } = await session.open(codexPage({ menu: true }));
  await install(page, buildPayload({ ...SKIN, id: 'first' }));
  await page.evaluate(() => (window.__first = window.__CODEX_VELLUMRY__));
  await install(page, buildPayload({ ...SKIN, id: 'second' }));
  await page.clock.runFor(1000);
  const watch = await watchDocument(page);
  const passes = await countPasses(page);
  const callLate = () =>
    page.evaluate(() => {
      const old = window.__first;
      old.ensure();
      old.resizeHandler();
      old.mediaHandler();
    });
  await callLate();
  await page.clock.runFor(500);
  assert.deepEqual(await watch.take(), []);
  assert.equal(await passes.take(), 0);
  assert.equal(await page.evaluate(() => document.documentElement.getAttribute('data-cvy-theme')), 'second');

  await page.evaluate(() => {
    window.__second = window.__CODEX_VELLUMRY__;
    window.__second.cleanup();
  });
  const afterCleanup = await page.evaluate(() => document.documentElement.outerHTML);
  await callLate();
  await page.evaluate(() => {
    window.__second.ensure();
    window.__second.resizeHandler();
    window.__second.mediaHandler();
  });
  await page.clock.runFor(5000);
  assert.equal(await page.evaluate(() => document.documentElement.outerHTML), afterCleanup);
});

test('while switched off no pass does anything', async () => {
  const { page } = await session.open(codexPage({}));
  await install(page, buildPayload(SKIN));
  await page.clock.runFor(400);
  await page.evaluate(() => {
    window.__CODEX_VELLUMRY_DISABLED__ = true;
    document.documentElement.classList.remove('codex-vellumry');
    window.__CODEX_VELLUMRY__.ensure();
  });
  await page.clock.runFor(4000);
  assert.equal(await page.evaluate(() => document.documentElement.classList.contains('codex-vellumry')), false);
});
