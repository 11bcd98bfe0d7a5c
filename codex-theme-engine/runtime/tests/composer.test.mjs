// Composer overflow helpers, run from their inlined expression in Chromium:
// classification needs real computed styles.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { startRuntimeSession, evaluate, composerHelpersIife, HARDENING_CSS } from './harness.mjs';

let session;
let page;

const BLANK = `<!doctype html><html><head><meta charset="utf-8"></head><body><div id="stage"></div></body></html>`;

before(async () => {
  session = await startRuntimeSession();
  ({ page } = await session.open(BLANK));
  await evaluate(page, `window.__helpers = ${composerHelpersIife()}; true`);
  await page.evaluate(() => {
    window.__viewport = '1000x700';
    window.__newAnnotator = () =>
      window.__helpers.createComposerOverflowAnnotator({
        overflowAttribute: 'data-cvy-composer-overflow',
        modeAttribute: 'data-cvy-composer-mode',
        readStyle: (node) => getComputedStyle(node),
        viewportSignature: () => window.__viewport,
      });
    window.__annotate = window.__newAnnotator();
    window.__roles = () => {
      const roles = {};
      for (const node of document.querySelectorAll('[data-cvy-composer-overflow]')) roles[node.id] = node.getAttribute('data-cvy-composer-overflow');
      const modes = {};
      for (const node of document.querySelectorAll('[data-cvy-composer-mode]')) modes[node.id] = node.getAttribute('data-cvy-composer-mode');
      return { roles, modes };
    };
    window.__writes = (work) => {
      const observer = new MutationObserver(() => {});
      observer.observe(document, { subtree: true, attributes: true, childList: true });
      work();
      const records = observer.takeRecords();
      observer.disconnect();
      return records.map((record) => `${record.target.id} ${record.attributeName}`);
    };
  });
});

after(async () => {
  await session?.close();
});

async function setStage(html, { fresh = true } = {}) {
  await page.evaluate(
    ({ markup, renew }) => {
      document.getElementById('stage').innerHTML = markup;
      if (renew) window.__annotate = window.__newAnnotator();
    },
    { markup: html, renew: fresh },
  );
}

const annotate = () => page.evaluate(() => window.__annotate(window.__helpers.selectComposerSurfaces(document)));
const roles = () => page.evaluate(() => window.__roles());
const selectedIds = () => page.evaluate(() => window.__helpers.selectComposerSurfaces(document).map((node) => node.id));

test('composer surfaces: markers first, else only surfaces that hold an editor', async () => {
  const cases = [
    {
      name: 'marked and rooted surfaces; unmarked ones and orphan markers are left out',
      html: `
        <div class="composer-surface-chrome" id="plain"><textarea></textarea></div>
        <div data-codex-composer-root><div class="composer-surface-chrome" id="rooted"><p>x</p></div></div>
        <div class="composer-surface-chrome" id="marked"><div data-codex-composer></div><div data-codex-composer></div></div>
        <div data-codex-composer id="orphan"></div>`,
      expected: ['marked', 'rooted'],
    },
    {
      name: 'a surface both marked and rooted comes once, in the marked position',
      html: `
        <div data-codex-composer-root>
          <div class="composer-surface-chrome" id="a"></div>
          <div class="composer-surface-chrome" id="b"><span data-codex-composer></span></div>
        </div>`,
      expected: ['b', 'a'],
    },
    {
      name: 'no markers: ProseMirror, contenteditable and textarea editors count',
      html: `
        <div class="composer-surface-chrome" id="pm"><div class="ProseMirror" contenteditable="true"></div></div>
        <div class="composer-surface-chrome" id="ce"><div contenteditable="true"></div></div>
        <div class="composer-surface-chrome" id="off"><div contenteditable="false"></div></div>
        <div class="composer-surface-chrome" id="ta"><textarea></textarea></div>
        <div class="composer-surface-chrome" id="none"><button>Send</button></div>`,
      expected: ['pm', 'ce', 'ta'],
    },
  ];
  for (const { name, html, expected } of cases) {
    await setStage(html);
    assert.deepEqual(await selectedIds(), expected, name);
  }
});

test('classification of one composer', async () => {
  const editable = '<div id="e" class="ProseMirror" contenteditable="true">text</div>';
  const cases = [
    {
      name: 'no scrolling ancestor: shell only, single line',
      html: `<div id="c" class="composer-surface-chrome"><div id="w">${editable}</div></div>`,
      roles: { c: 'shell' },
      mode: 'single-line',
    },
    {
      name: 'bounded scroller is the editor; scrolling ancestors are lanes',
      html: `<div id="c" class="composer-surface-chrome"><div id="lane" style="overflow-y: auto"><div id="plain"><div id="root" style="overflow-y: auto; max-height: 200px">${editable}</div></div></div></div>`,
      roles: { c: 'shell', lane: 'lane', root: 'editor' },
      mode: 'scrolling',
    },
    {
      name: 'a lane the skin made visible still counts by its utility class',
      html: `<div id="c" class="composer-surface-chrome"><div id="lane" class="flex overflow-y-auto" style="overflow: visible"><div id="lane2" class="!overflow-y-scroll" style="overflow: visible"><div id="root" style="overflow-y: scroll; max-height: 10rem">${editable}</div></div></div></div>`,
      roles: { c: 'shell', lane: 'lane', lane2: 'lane', root: 'editor' },
      mode: 'scrolling',
    },
    {
      name: 'an unbounded scroller below a bounded one is skipped',
      html: `<div id="c" class="composer-surface-chrome"><div id="outer" style="overflow-y: auto; max-height: 300px"><div id="inner" style="overflow-y: scroll">${editable}</div></div></div>`,
      roles: { c: 'shell', outer: 'editor' },
      mode: 'scrolling',
    },
    {
      name: 'only unbounded scrollers: the lowest is the editor',
      html: `<div id="c" class="composer-surface-chrome"><div id="upper" style="overflow-y: auto"><div id="lower" style="overflow-y: auto">${editable}</div></div></div>`,
      roles: { c: 'shell', upper: 'lane', lower: 'editor' },
      mode: 'scrolling',
    },
    {
      name: 'a zero max-height is no bound',
      html: `<div id="c" class="composer-surface-chrome"><div id="outer" style="overflow-y: auto; max-height: 300px"><div id="zero" style="overflow-y: auto; max-height: 0">${editable}</div></div></div>`,
      roles: { c: 'shell', outer: 'editor' },
      mode: 'scrolling',
    },
    {
      name: 'the editable itself may scroll',
      html: `<div id="c" class="composer-surface-chrome"><div id="e" contenteditable="true" style="overflow-y: auto; max-height: 80px">text</div></div>`,
      roles: { c: 'shell', e: 'editor' },
      mode: 'scrolling',
    },
  ];
  for (const { name, html, roles: expectedRoles, mode } of cases) {
    await setStage(html);
    await annotate();
    assert.deepEqual(await roles(), { roles: expectedRoles, modes: { c: mode } }, name);
  }
});

test('classification measures without the roles the hardening sheet acts on', async () => {
  await page.evaluate((css) => {
    const style = document.createElement('style');
    style.id = 'hardening';
    style.textContent = css + '\n#root { overflow-y: auto; max-height: 100px; }\nbody.frozen #root { overflow-y: visible; }';
    document.head.appendChild(style);
    document.documentElement.classList.add('codex-vellumry');
  }, HARDENING_CSS);
  await setStage(
    `<div id="c" class="composer-surface-chrome"><div id="root"><div id="e" contenteditable="true"></div></div></div>`,
  );
  await annotate();
  assert.deepEqual((await roles()).roles, { c: 'shell', root: 'editor' });
  // The editor role forces overflow-y: auto; only the native value tells that it stopped scrolling.
  await page.evaluate(() => document.body.classList.add('frozen'));
  await page.evaluate(() => window.__annotate.invalidate());
  await annotate();
  assert.deepEqual(await roles(), { roles: { c: 'shell' }, modes: { c: 'single-line' } });
  await page.evaluate(() => {
    document.body.classList.remove('frozen');
    document.getElementById('hardening').remove();
    document.documentElement.classList.remove('codex-vellumry');
  });
});

test('annotating an unchanged page again writes no attribute', async () => {
  await setStage(
    `<div id="c" class="composer-surface-chrome"><div id="lane" style="overflow-y: auto"><div id="root" style="overflow-y: auto; max-height: 100px"><textarea id="e"></textarea></div></div></div>`,
  );
  await annotate();
  const writes = await page.evaluate(() => window.__writes(() => window.__annotate(window.__helpers.selectComposerSurfaces(document))));
  assert.deepEqual(writes, []);
});

test('a changed node chain, inline style or viewport forces a new classification', async () => {
  const html = `<div id="c" class="composer-surface-chrome"><div id="a" style="overflow-y: auto"><div id="b"><textarea id="e"></textarea></div></div></div>`;
  const changes = [
    ['inline style', `document.getElementById('b').setAttribute('style', 'overflow-y: auto; max-height: 50px')`],
    ['class', `document.getElementById('b').setAttribute('class', 'overflow-y-auto')`],
    ['viewport', `window.__viewport = '800x600'`],
    ['node chain', `document.getElementById('b').replaceWith(Object.assign(document.createElement('div'), { innerHTML: '<textarea></textarea>' }))`],
  ];
  for (const [name, change] of changes) {
    await setStage(html);
    await annotate();
    const writes = await page.evaluate(
      `window.__writes(() => { ${change}; window.__annotate(window.__helpers.selectComposerSurfaces(document)); })`,
    );
    assert.ok(writes.some((entry) => entry.startsWith('c ')), `${name}: the composer was classified again (${writes})`);
    await page.evaluate(() => (window.__viewport = '1000x700'));
  }
});

test('composers that leave the selection or lose their editor lose their attributes', async () => {
  await setStage(`
    <div id="one" class="composer-surface-chrome"><div id="r1" style="overflow-y: auto; max-height: 90px"><textarea id="t1"></textarea></div></div>
    <div id="two" class="composer-surface-chrome"><div id="r2" style="overflow-y: auto; max-height: 90px"><textarea id="t2"></textarea></div></div>`);
  await annotate();
  assert.deepEqual(await roles(), {
    roles: { one: 'shell', r1: 'editor', two: 'shell', r2: 'editor' },
    modes: { one: 'scrolling', two: 'scrolling' },
  });
  await page.evaluate(() => document.getElementById('t2').remove());
  await annotate();
  assert.deepEqual(await roles(), { roles: { one: 'shell', r1: 'editor' }, modes: { one: 'scrolling' } });
  await page.evaluate(() => window.__annotate([]));
  assert.deepEqual(await roles(), { roles: {}, modes: {} });
});
