// What an install writes into a Codex-shaped page: the evaluation result, the
// page vocabulary, the style element and the decorative layers.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { startRuntimeSession, buildPayload, install, evaluate, waitFor, STAMP_PROBE_SCRIPT } from './harness.mjs';
import { codexPage, homeRegion, threadRegion } from './fixture.mjs';

let session;

before(async () => {
  session = await startRuntimeSession();
});

after(async () => {
  await session?.close();
});

async function installed(pageOptions, skin, openOptions) {
  const opened = await session.open(codexPage(pageOptions), openOptions);
  const payload = buildPayload(skin);
  const result = await install(opened.page, payload);
  return { ...opened, payload, result };
}

const RUNTIME_CSS_GOLDEN = [
  '',
  'html.codex-vellumry .cvy-windows-menu-bar {',
  '  position: absolute !important;',
  '  inset: 0 0 auto 0 !important;',
  '  height: var(--cvy-windows-menu-height, 36px) !important;',
  '}',
  'html.codex-vellumry .cvy-windows-menu-bar + * > aside.app-shell-left-panel {',
  '  padding-top: calc(var(--cvy-windows-menu-height, 36px) + var(--cvy-windows-sidebar-padding-top, 0px)) !important;',
  '}',
  'html.codex-vellumry .cvy-windows-menu-bar + * > main.main-surface {',
  '  padding-top: calc(var(--cvy-windows-menu-height, 36px) + var(--cvy-windows-main-padding-top, 0px)) !important;',
  '}',
  'html.codex-vellumry .cvy-windows-menu-bar [data-cvy-menu-region="sidebar"] {',
  '  color: var(--cvy-windows-sidebar-foreground) !important;',
  '  -webkit-text-fill-color: var(--cvy-windows-sidebar-foreground) !important;',
  '}',
  'html.codex-vellumry .cvy-windows-menu-bar [data-cvy-menu-region="main"] {',
  '  color: var(--cvy-windows-main-foreground) !important;',
  '  -webkit-text-fill-color: var(--cvy-windows-main-foreground) !important;',
  '}',
].join('\n');

test('the evaluation result names the runtime version and the skin', async () => {
  for (const [id, themeId] of [['demo', 'demo'], ['', 'custom']]) {
    const { page, result, payload, problems } = await installed({}, { id });
    assert.deepEqual(result, { installed: true, version: '0.1.0', themeId });
    assert.equal(await evaluate(page, STAMP_PROBE_SCRIPT), payload.stamp);
    const state = await page.evaluate(() => {
      const value = window.__CODEX_VELLUMRY__;
      return {
        disabled: window.__CODEX_VELLUMRY_DISABLED__,
        functions: ['ensure', 'cleanup'].filter((key) => typeof value[key] === 'function'),
        keys: Object.keys(value),
        version: value.version,
        themeId: value.themeId,
      };
    });
    assert.equal(state.disabled, false);
    assert.deepEqual(state.functions, ['ensure', 'cleanup']);
    for (const key of ['observer', 'timer', 'clock', 'scheduler', 'resizeHandler', 'mediaQuery', 'mediaHandler', 'appliedVars', 'homeSticky', 'stamp']) {
      assert.ok(state.keys.includes(key), key);
    }
    assert.equal(state.version, '0.1.0');
    assert.equal(state.themeId, themeId);
    assert.deepEqual(problems, []);
  }
});

test('root vocabulary: class, theme, shell and the skin variables', async () => {
  const skin = {
    id: 'aurora',
    colors: { accent: '#ff3366', 'panel-bg': 'rgba(0, 0, 0, 0.5)' },
    strings: { x: 'x', greeting: 'Say "hi"\\now', empty: '' },
    assets: { hero: 'data:image/png;base64,iVBORw0KGgo=' },
  };
  const { page } = await installed({}, skin);
  const root = await page.evaluate(() => {
    const html = document.documentElement;
    const value = (name) => html.style.getPropertyValue(name);
    return {
      classes: html.className,
      theme: html.getAttribute('data-cvy-theme'),
      shell: html.getAttribute('data-cvy-shell'),
      accent: value('--cvy-color-accent'),
      panel: value('--cvy-color-panel-bg'),
      x: value('--cvy-str-x'),
      greeting: value('--cvy-str-greeting'),
      empty: value('--cvy-str-empty'),
      asset: getComputedStyle(html).getPropertyValue('--cvy-asset-hero').trim(),
    };
  });
  assert.deepEqual(root, {
    classes: 'codex-vellumry',
    theme: 'aurora',
    shell: 'light',
    accent: '#ff3366',
    panel: 'rgba(0, 0, 0, 0.5)',
    x: '"x"',
    greeting: JSON.stringify('Say "hi"\\now'),
    empty: '""',
    asset: 'url("data:image/png;base64,iVBORw0KGgo=")',
  });
});

test('the style element holds the payload CSS, two line feeds and the runtime rules', async () => {
  const { page, payload } = await installed({}, { css: '.x { color: red; }' });
  const style = await page.evaluate(() => {
    const element = document.getElementById('cvy-style');
    return { parent: element.parentElement.localName, stamp: element.dataset.cvyStamp, text: element.textContent };
  });
  assert.equal(style.parent, 'head');
  assert.equal(style.stamp, payload.stamp);
  assert.equal(style.text, payload.sheet + '\n\n' + RUNTIME_CSS_GOLDEN);
});

test('shell appearance', async () => {
  const cases = [
    { name: 'dark class on the root', rootClass: 'theme-dark', expected: 'dark' },
    { name: 'a hyphen separates words', rootClass: 'is-dark-ui', expected: 'dark' },
    { name: 'a word inside a word does not count', rootClass: 'darkness', scheme: 'light', expected: 'light' },
    { name: 'light class on the body wins over data attributes', bodyClass: 'appearance-light', dataTheme: 'dark', expected: 'light' },
    { name: 'data-appearance', dataAppearance: 'Dark-High-Contrast', expected: 'dark' },
    { name: 'data-theme light, system dark', dataTheme: 'light', scheme: 'dark', expected: 'light' },
    { name: 'an undecided attribute falls through to the system', dataColorMode: 'auto', scheme: 'dark', expected: 'dark' },
    { name: 'body data-theme', bodyTheme: 'dark', scheme: 'light', expected: 'dark' },
    { name: 'system dark', scheme: 'dark', expected: 'dark' },
    { name: 'system light', scheme: 'light', expected: 'light' },
  ];
  for (const entry of cases) {
    const { page } = await session.open(
      codexPage({ rootClass: entry.rootClass ?? '' }),
    );
    await page.emulateMedia({ colorScheme: entry.scheme ?? 'light' });
    await page.evaluate((attributes) => {
      const html = document.documentElement;
      if (attributes.bodyClass) document.body.className = attributes.bodyClass;
      if (attributes.dataTheme) html.setAttribute('data-theme', attributes.dataTheme);
      if (attributes.dataAppearance) html.setAttribute('data-appearance', attributes.dataAppearance);
      if (attributes.dataColorMode) html.setAttribute('data-color-mode', attributes.dataColorMode);
      if (attributes.bodyTheme) document.body.setAttribute('data-theme', attributes.bodyTheme);
    }, entry);
    await install(page, buildPayload({ chrome: '<div class="deco"></div>' }));
    const shells = await page.evaluate(() => [
      document.documentElement.getAttribute('data-cvy-shell'),
      document.getElementById('cvy-chrome').getAttribute('data-cvy-shell'),
    ]);
    assert.deepEqual(shells, [entry.expected, entry.expected], entry.name);
  }
});

test('the shell main surface gets the compatibility class only when it lacks it', async () => {
  for (const [shell, expected] of [
    ['attribute', { classes: 'main-surface cvy-home-shell', compat: 'true' }],
    ['class', { classes: 'main-surface cvy-home-shell', compat: null }],
  ]) {
    const { page } = await installed({ shell }, {});
    const main = await page.evaluate(() => {
      const element = document.querySelector('[data-test="main"]');
      return { classes: element.className, compat: element.getAttribute('data-cvy-main-surface-compat') };
    });
    assert.deepEqual(main, expected, shell);
  }
});

test('a compatibility-marked main is released once it stops being the shell', async () => {
  const { page } = await installed({ shell: 'attribute' }, {});
  await page.evaluate(() => {
    const old = document.querySelector('[data-test="main"]');
    old.removeAttribute('data-app-shell-main-surface');
    const next = document.createElement('main');
    next.setAttribute('data-app-shell-main-surface', '');
    next.dataset.test = 'next';
    old.after(next);
    window.__CODEX_VELLUMRY__.ensure();
  });
  const mains = await page.evaluate(() =>
    ['main', 'next'].map((name) => {
      const element = document.querySelector(`[data-test="${name}"]`);
      return [element.getAttribute('class'), element.getAttribute('data-cvy-main-surface-compat')];
    }),
  );
  assert.deepEqual(mains, [
    [null, null],
    ['main-surface cvy-home-shell', 'true'],
  ]);
});

const layersOf = (page) =>
  page.evaluate(() => {
    const overlay = document.getElementById('cvy-chrome');
    const stage = document.getElementById('cvy-stage');
    return {
      overlay: overlay ? overlay.innerHTML : null,
      stage: stage ? stage.innerHTML : null,
    };
  });

test('chrome HTML splits into the overlay and the stage', async () => {
  const cases = [
    {
      name: 'no markers: everything is overlay',
      chrome: '<div class="ring"></div><span class="dust"></span>',
      expected: { overlay: '<div class="ring"></div><span class="dust"></span>', stage: null },
    },
    {
      name: 'only a stage marker: no overlay',
      chrome: '<section data-cvy-layer="stage"><p class="bg"></p></section><div class="stray"></div>',
      expected: { overlay: null, stage: '<p class="bg"></p>' },
    },
    {
      name: 'both markers: their contents, nothing else',
      chrome:
        '<div data-cvy-layer="overlay"><i class="spark"></i></div><div data-cvy-layer="stage"><b class="floor"></b></div><p>dropped</p>',
      expected: { overlay: '<i class="spark"></i>', stage: '<b class="floor"></b>' },
    },
    { name: 'no chrome', chrome: null, expected: { overlay: null, stage: null } },
  ];
  for (const { name, chrome, expected } of cases) {
    const { page } = await installed({}, { chrome });
    assert.deepEqual(await layersOf(page), expected, name);
  }
});

test('a skin without chrome removes the layers of the skin before it', async () => {
  const { page } = await installed({}, { id: 'first', chrome: '<div data-cvy-layer="overlay">o</div><div data-cvy-layer="stage">s</div>' });
  assert.deepEqual(await layersOf(page), { overlay: 'o', stage: 's' });
  await install(page, buildPayload({ id: 'second', chrome: null }));
  assert.deepEqual(await layersOf(page), { overlay: null, stage: null });
});

test('layers: the stage is the main surface first child and the overlay covers the main surface', async () => {
  const chrome = '<div data-cvy-layer="overlay"><b data-cvy-text="title">?</b><i data-cvy-text="missing">keep</i></div><div data-cvy-layer="stage"><p data-cvy-text="title"></p></div>';
  const { page, payload } = await installed({}, { chrome, strings: { title: 'Aurora' } });
  const layers = await page.evaluate(() => {
    const main = document.querySelector('[data-test="main"]');
    const stage = document.getElementById('cvy-stage');
    const overlay = document.getElementById('cvy-chrome');
    const style = (element, names) => Object.fromEntries(names.map((name) => [name, element.style.getPropertyValue(name)]));
    const rect = main.getBoundingClientRect();
    return {
      stageFirst: main.firstElementChild === stage,
      stage: {
        hidden: stage.getAttribute('aria-hidden'),
        stamp: stage.dataset.cvyStamp,
        classes: stage.className,
        style: style(stage, ['position', 'inset', 'z-index', 'pointer-events', 'overflow']),
        text: stage.textContent,
      },
      overlayParent: overlay.parentElement === document.body,
      overlay: {
        hidden: overlay.getAttribute('aria-hidden'),
        stamp: overlay.dataset.cvyStamp,
        classes: overlay.className,
        style: style(overlay, ['position', 'pointer-events', 'overflow', 'z-index', 'display']),
        texts: Array.from(overlay.querySelectorAll('[data-cvy-text]'), (element) => element.textContent),
      },
      placed: ['left', 'top', 'width', 'height'].map((name) => overlay.style.getPropertyValue(name)),
      mainRect: [rect.left, rect.top, rect.width, rect.height].map((value) => `${Math.round(value)}px`),
    };
  });
  assert.equal(layers.stageFirst, true);
  assert.deepEqual(layers.stage, {
    hidden: 'true',
    stamp: payload.stamp,
    classes: 'cvy-home-shell',
    style: { position: 'absolute', inset: '0px', 'z-index': '0', 'pointer-events': 'none', overflow: 'hidden' },
    text: 'Aurora',
  });
  assert.equal(layers.overlayParent, true);
  assert.deepEqual(layers.overlay, {
    hidden: 'true',
    stamp: payload.stamp,
    classes: 'cvy-home-shell',
    style: { position: 'fixed', 'pointer-events': 'none', overflow: 'hidden', 'z-index': '31', display: '' },
    texts: ['Aurora', 'keep'],
  });
  assert.deepEqual(layers.placed, layers.mainRect);
});

test('the overlay hides on a route without the shell main surface and shows again when it returns', async () => {
  const { page } = await installed({}, { chrome: '<div class="deco"></div>' });
  const overlayState = () =>
    page.evaluate(() => {
      const overlay = document.getElementById('cvy-chrome');
      return overlay ? { display: overlay.style.display, connected: overlay.isConnected } : null;
    });
  assert.deepEqual(await overlayState(), { display: '', connected: true });
  await page.evaluate(() => {
    const main = document.querySelector('[data-test="main"]');
    window.__shell = main;
    const settings = document.createElement('main');
    settings.className = 'settings-page';
    settings.textContent = 'Settings';
    main.replaceWith(settings);
    window.__settings = settings;
  });
  await page.clock.runFor(180);
  assert.deepEqual(await overlayState(), { display: 'none', connected: true });
  await page.evaluate(() => window.__settings.replaceWith(window.__shell));
  await page.clock.runFor(180);
  assert.deepEqual(await overlayState(), { display: '', connected: true });
});

test('on a page that opens on the settings route the overlay waits for the shell', async () => {
  const { page } = await installed({ shell: 'none' }, { chrome: '<div data-cvy-layer="overlay">o</div><div data-cvy-layer="stage">s</div>' });
  assert.deepEqual(await layersOf(page), { overlay: null, stage: null });
  await page.evaluate(() => {
    const main = document.createElement('main');
    main.setAttribute('data-app-shell-main-surface', '');
    document.querySelector('[data-test="settings"]').replaceWith(main);
  });
  await page.clock.runFor(180);
  assert.deepEqual(await layersOf(page), { overlay: 'o', stage: 's' });
});

test('the overlay rectangle follows the main surface', async () => {
  const { page } = await installed({ content: threadRegion() }, { chrome: '<div class="deco"></div>' });
  const geometry = () =>
    page.evaluate(() => {
      const overlay = document.getElementById('cvy-chrome');
      const rect = document.querySelector('[data-test="main"]').getBoundingClientRect();
      return {
        overlay: ['left', 'top', 'width', 'height'].map((name) => overlay.style.getPropertyValue(name)),
        main: [rect.left, rect.top, rect.width, rect.height].map((value) => `${Math.round(value)}px`),
      };
    });
  let { overlay, main } = await geometry();
  assert.deepEqual(overlay, main);
  await page.evaluate(() => addEventListener('resize', () => (window.__resized = true)));
  await page.setViewportSize({ width: 820, height: 500 });
  await waitFor(page, () => window.__resized === true);
  await page.clock.runFor(180);
  ({ overlay, main } = await geometry());
  assert.deepEqual(overlay, ['240px', '0px', '580px', '500px']);
  assert.deepEqual(overlay, main);
});

test('chrome HTML is cleaned of active content; decoration stays', async () => {
  const chrome = `
    <div data-cvy-layer="overlay">
      <img src="x" onerror="window.__pwned = 'img'" class="glow" style="opacity: 0.5" data-cvy-part="halo">
      <svg onload="window.__pwned = 'svg'" viewBox="0 0 4 4" data-cvy-part="mark"><a xlink:href="javascript:window.__pwned='xlink'"><circle r="1"></circle></a><a href="#"><animate attributeName="href" values="javascript:window.__pwned='animate'"></animate><rect width="1" height="1"></rect></a></svg>
      <script>window.__pwned = 'script'</script>
      <iframe srcdoc="<script>parent.__pwned = 'iframe'</script>"></iframe>
      <object data="data:text/html,x"></object><embed src="data:text/html,x">
      <link rel="stylesheet" href="http://127.0.0.1:9/x.css"><meta http-equiv="refresh" content="0"><base href="http://127.0.0.1:9/">
      <form action="javascript:window.__pwned='form'"><button>go</button></form>
      <a href=" JaVa&#x09;script:window.__pwned='a'" class="link">a</a>
      <a href="data:text/html;base64,PHNjcmlwdD4=">b</a>
      <button formaction="javascript:window.__pwned='formaction'" onclick="window.__pwned='click'">c</button>
      <div srcdoc="x" onmouseover="window.__pwned='hover'" data-cvy-text="title">d</div>
      <template><img src="x" onerror="window.__pwned='template'"></template>
      <a href="https://example.invalid/page" class="plain">e</a>
    </div>`;
  const { page } = await installed({}, { chrome, strings: { title: 'Safe' } });
  await page.evaluate(() => {
    for (const element of document.querySelectorAll('#cvy-chrome *')) {
      element.dispatchEvent(new MouseEvent('mouseover', { bubbles: true }));
      if (!element.matches('a.plain')) element.dispatchEvent(new MouseEvent('click', { bubbles: true, cancelable: true }));
    }
    const template = document.querySelector('#cvy-chrome template');
    if (template) document.body.appendChild(template.content.cloneNode(true));
  });
  // Broken images report their error before they count as complete.
  await waitFor(page, () => Array.from(document.images).every((image) => image.complete));
  const overlay = await page.evaluate(() => {
    const root = document.getElementById('cvy-chrome');
    const attributes = [];
    for (const element of root.querySelectorAll('*')) for (const attribute of element.attributes) attributes.push(`${element.localName} ${attribute.name}`);
    return {
      pwned: window.__pwned ?? null,
      tags: Array.from(root.querySelectorAll('*'), (element) => element.localName),
      attributes,
      img: root.querySelector('img').outerHTML,
      svg: root.querySelector('svg').getAttribute('viewBox'),
      text: root.querySelector('[data-cvy-text]').textContent,
      plain: root.querySelector('a.plain').getAttribute('href'),
    };
  });
  assert.equal(overlay.pwned, null);
  for (const tag of ['script', 'iframe', 'object', 'embed', 'link', 'meta', 'base', 'form', 'animate']) {
    assert.ok(!overlay.tags.includes(tag), tag);
  }
  for (const attribute of overlay.attributes) {
    assert.doesNotMatch(attribute, / (on\w+|srcdoc|formaction|action)$/, attribute);
  }
  assert.ok(!overlay.attributes.includes('a xlink:href'));
  assert.equal(overlay.img, '<img src="x" class="glow" style="opacity: 0.5" data-cvy-part="halo">');
  assert.equal(overlay.svg, '0 0 4 4');
  assert.equal(overlay.text, 'Safe');
  assert.equal(overlay.plain, 'https://example.invalid/page');
  assert.ok(overlay.tags.includes('circle') && overlay.tags.includes('rect'));
});

test('the home and thread fixtures install without page errors', async () => {
  for (const content of [homeRegion(), threadRegion()]) {
    const { page, problems } = await installed({ content }, { chrome: '<i></i>' });
    await page.clock.runFor(4000);
    assert.deepEqual(problems, []);
  }
});
