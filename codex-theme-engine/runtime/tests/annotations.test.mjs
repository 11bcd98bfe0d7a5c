// Annotations the runtime keeps on Codex's own controls: icons, logos, home,
// composers and the Windows menu strip.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { startRuntimeSession, buildPayload, install } from './harness.mjs';
import { codexPage, homeRegion, threadRegion, composer, sidebar } from './fixture.mjs';

let session;

before(async () => {
  session = await startRuntimeSession();
});

after(async () => {
  await session?.close();
});

const EXTENDED_CSS = `[data-cvy-glyph="settings"] { color: red; }\n[data-cvy-glyph = 'folder'] { color: blue; }`;
const svg = '<svg viewBox="0 0 16 16"><path d="M0 0h1v1z"/></svg>';

async function installed(pageOptions, skin = {}) {
  const { page, problems } = await session.open(codexPage(pageOptions));
  await install(page, buildPayload(skin));
  return { page, problems };
}

/** data-test name → [data-cvy-icon, data-cvy-glyph of the tagged svg, svgs carrying a glyph]. */
const icons = (page) =>
  page.evaluate(() => {
    const result = {};
    for (const element of document.querySelectorAll('[data-test]')) {
      const glyphs = Array.from(element.querySelectorAll('svg[data-cvy-glyph]'), (svg) => svg.getAttribute('data-cvy-glyph'));
      const icon = element.getAttribute('data-cvy-icon');
      if (icon || glyphs.length) result[element.dataset.test] = [icon, ...glyphs];
    }
    return result;
  });

test('icons of the sidebar, the composer and the home cards', async () => {
  const withExtended = {
    workspace: undefined,
    'new-task': ['new-task', 'new-task'],
    scheduled: ['scheduled', 'scheduled'],
    skills: ['plugins', 'plugins'],
    sites: ['sites', 'sites'],
    'pull-request': ['pull-request', 'pull-request'],
    chat: ['chat', 'chat'],
    'settings-text': ['settings', 'settings'],
    search: ['search', 'search'],
    'settings-label': ['settings', 'settings'],
    'project-row': ['folder', 'folder'],
    'project-row-2': ['folder', 'folder'],
    'folder-link': ['folder', 'folder'],
    attach: ['attach', 'attach'],
    mic: ['mic', 'mic'],
    model: ['model', 'model'],
    'card-0': ['explore', 'explore'],
    'card-1': ['build', 'build'],
    'card-2': ['review', 'review'],
    'card-3': ['fix', 'fix'],
  };
  const { page, problems } = await installed({}, { css: EXTENDED_CSS });
  const tagged = await icons(page);
  // Containers around tagged controls show their glyphs too; compare the controls themselves.
  const controls = Object.fromEntries(Object.entries(tagged).filter(([, [icon]]) => icon));
  const expected = Object.fromEntries(Object.entries(withExtended).filter(([, value]) => value));
  assert.deepEqual(controls, expected);
  const slotted = await page.evaluate(() =>
    Array.from(document.querySelectorAll('[data-project-row], [data-app-action-sidebar-project-row]'), (row) =>
      row.querySelector('[data-sidebar-project-drop-zone="project-icon"] svg').getAttribute('data-cvy-glyph'),
    ),
  );
  assert.deepEqual(slotted, ['folder', 'folder']);
  assert.deepEqual(problems, []);
});

test('without glyph rules of its own a skin never gets settings or folder icons', async () => {
  const { page } = await installed({}, { css: '[data-cvy-glyph="chat"] {}' });
  const tagged = await icons(page);
  for (const name of ['settings-text', 'settings-label', 'project-row', 'project-row-2', 'folder-link']) {
    assert.equal(tagged[name], undefined, name);
  }
  assert.deepEqual(tagged.chat, ['chat', 'chat']);
});

test('sidebar button texts in both languages', async () => {
  const rows = [
    ['新建任务', 'new-task'],
    ['New task ⌘N', 'new-task'],
    ['New task⌘N', 'new-task'],
    ['已安排', 'scheduled'],
    ['Scheduled', 'scheduled'],
    ['插件', 'plugins'],
    ['Plugins', 'plugins'],
    ['Skills', 'plugins'],
    ['站点', 'sites'],
    ['拉取请求', 'pull-request'],
    ['聊天', 'chat'],
    ['  Chat \n ', 'chat'],
    ['设置', 'settings'],
    ['New tasks', null],
    ['Chatter', null],
    ['Site', null],
  ];
  const buttons = rows.map(([text], index) => `<button data-test="b${index}">${svg}<span>${text}</span></button>`).join('');
  const { page } = await installed({ sidebarHtml: `<aside class="app-shell-left-panel">${buttons}</aside>` }, { css: EXTENDED_CSS });
  const tagged = await page.evaluate(() =>
    Array.from(document.querySelectorAll('aside button'), (button) => button.getAttribute('data-cvy-icon')),
  );
  assert.deepEqual(tagged, rows.map(([, icon]) => icon));
});

test('composer buttons: only the first composer, by label or model name', async () => {
  const rows = [
    ['aria-label="添加文件"', svg, 'attach'],
    ['aria-label="Add file"', svg, 'attach'],
    ['aria-label="开始听写"', svg, 'mic'],
    ['aria-label="Dictate"', svg, 'mic'],
    ['', `${svg}Sol`, 'model'],
    ['', `${svg}Codex Spark`, 'model'],
    ['', 'GPT-5', null],
    ['', `${svg}Send`, null],
  ];
  const buttons = rows.map(([attributes, inner]) => `<button ${attributes}>${inner}</button>`).join('');
  const content = `<div role="main">
      <div class="composer-surface-chrome"><textarea></textarea>${buttons}</div>
      <div class="composer-surface-chrome" data-test="second"><textarea></textarea><button aria-label="Add file">${svg}</button></div>
    </div>`;
  const { page } = await installed({ content });
  const tagged = await page.evaluate(() => Array.from(document.querySelectorAll('.composer-surface-chrome button'), (button) => button.getAttribute('data-cvy-icon')));
  assert.deepEqual(tagged, [...rows.map(([, , icon]) => icon), null]);
});

test('workspace logos follow the Codex version, not the wordmark text', async () => {
  const cases = [
    ['26.707.1', 'ChatGPT 工作', 'chatgpt-work'],
    ['26.707.1', 'ChatGPT', 'chatgpt-work'],
    ['26.707.1', 'chatgpt work', 'chatgpt-work'],
    ['26.707.1', 'ChatGPTWork', 'chatgpt-work'],
    ['26.715.0', 'ChatGPT 工作', 'chatgpt'],
    ['26.715', 'ChatGPT', 'chatgpt'],
    ['27.1.0', 'ChatGPT Work', 'chatgpt'],
    ['26.7', 'ChatGPT', 'chatgpt-work'],
    [null, 'ChatGPT 工作', 'chatgpt'],
    [undefined, 'ChatGPT 工作', 'chatgpt'],
    ['throw', 'ChatGPT 工作', 'chatgpt'],
    ['v26.707', 'ChatGPT 工作', 'chatgpt'],
    ['26.707.1', 'CODEX', 'codex'],
    ['26.707.1', 'ChatGPT Plus', null],
  ];
  for (const [bridge, text, expected] of cases) {
    const workspace = `<aside class="app-shell-left-panel"><button data-test="title">${svg}${text}</button></aside>`;
    const { page } = await installed({ bridge, sidebarHtml: workspace, content: threadRegion() }, { css: '[data-cvy-glyph="chat"]{}' });
    const title = await page.evaluate(() => {
      const button = document.querySelector('[data-test="title"]');
      return [button.getAttribute('data-cvy-logo'), button.getAttribute('data-cvy-icon'), button.querySelector('svg').getAttribute('data-cvy-glyph')];
    });
    assert.deepEqual(title, [expected, null, null], `${bridge} ${text}`);
  }
});

test('a workspace title that stops being one loses its logo', async () => {
  const { page } = await installed({});
  await page.evaluate(() => {
    document.querySelector('[data-test="workspace"]').textContent = 'Personal';
    window.__CODEX_VELLUMRY__.ensure();
  });
  assert.equal(await page.evaluate(() => document.querySelector('[data-test="workspace"]').getAttribute('data-cvy-logo')), null);
});

test('a replaced svg inside a tagged control gets its glyph back', async () => {
  const { page } = await installed({}, { css: EXTENDED_CSS });
  // Project rows are repaired inside the observer callback, before the next paint.
  const repaired = await page.evaluate(() => {
    const rows = document.querySelectorAll('[data-project-row], [data-app-action-sidebar-project-row]');
    for (const row of rows) {
      const slot = row.querySelector('[data-sidebar-project-drop-zone="project-icon"]');
      slot.replaceChildren(document.createElementNS('http://www.w3.org/2000/svg', 'svg'));
    }
    return new Promise((resolve) =>
      queueMicrotask(() =>
        resolve(Array.from(rows, (row) => row.querySelector('[data-sidebar-project-drop-zone="project-icon"] svg').getAttribute('data-cvy-glyph'))),
      ),
    );
  });
  assert.deepEqual(repaired, ['folder', 'folder']);

  const chatGlyph = () => page.evaluate(() => document.querySelector('[data-test="chat"] svg').getAttribute('data-cvy-glyph'));
  await page.evaluate(() => {
    const button = document.querySelector('[data-test="chat"]');
    button.querySelector('svg').replaceWith(document.createElementNS('http://www.w3.org/2000/svg', 'svg'));
  });
  assert.equal(await chatGlyph(), null);
  await page.clock.runFor(180);
  assert.equal(await chatGlyph(), 'chat');

  // A stale glyph on a second svg is taken off.
  await page.evaluate(() => {
    const button = document.querySelector('[data-test="chat"]');
    const extra = document.createElementNS('http://www.w3.org/2000/svg', 'svg');
    extra.setAttribute('data-cvy-glyph', 'chat');
    button.appendChild(extra);
  });
  await page.clock.runFor(180);
  assert.deepEqual(await page.evaluate(() => Array.from(document.querySelectorAll('[data-test="chat"] svg'), (element) => element.getAttribute('data-cvy-glyph'))), ['chat', null]);
});

const homeMarks = (page) =>
  page.evaluate(() => ({
    home: Array.from(document.querySelectorAll('.cvy-home'), (element) => element.dataset.test ?? element.localName),
    shell: document.querySelector('[data-test="main"]').classList.contains('cvy-home-shell'),
  }));

test('home: the region of the home icon, else the one with suggestions', async () => {
  const cases = [
    { name: 'home icon', content: homeRegion(), expected: { home: ['home'], shell: true } },
    {
      name: 'suggestions without an icon',
      content: `<div role="main" data-test="other"></div>${homeRegion({ homeIcon: false })}`,
      expected: { home: ['home'], shell: true },
    },
    {
      name: 'an icon outside any main region means no home, suggestions or not',
      content: `<div data-testid="home-icon"></div>${homeRegion({ homeIcon: false })}`,
      expected: { home: [], shell: false },
    },
    { name: 'a thread', content: threadRegion(), expected: { home: [], shell: false } },
  ];
  for (const { name, content, expected } of cases) {
    const { page } = await installed({ content });
    assert.deepEqual(await homeMarks(page), expected, name);
  }
});

test('home: only positive signals move it', async () => {
  const { page } = await installed({});
  // The signals go away but the region stays: the home sticks.
  await page.evaluate(() => {
    document.querySelector('[data-testid="home-icon"]').remove();
    document.querySelector('.group\\/home-suggestions').remove();
    const dialog = document.createElement('div');
    dialog.setAttribute('role', 'dialog');
    dialog.innerHTML = '<div role="main">portal</div>';
    document.body.appendChild(dialog);
  });
  await page.clock.runFor(180);
  assert.deepEqual(await homeMarks(page), { home: ['home'], shell: true });
  // A new home region takes the mark.
  await page.evaluate(() => {
    const region = document.createElement('div');
    region.setAttribute('role', 'main');
    region.dataset.test = 'home2';
    region.innerHTML = '<div data-testid="home-icon"></div>';
    document.querySelector('[data-test="main"]').appendChild(region);
  });
  await page.clock.runFor(180);
  assert.deepEqual(await homeMarks(page), { home: ['home2'], shell: true });
  // Navigating to a thread removes the region: no home.
  await page.evaluate(() => {
    document.querySelector('[data-test="home"]').remove();
    document.querySelector('[data-test="home2"]').remove();
  });
  await page.clock.runFor(180);
  assert.deepEqual(await homeMarks(page), { home: [], shell: false });
});

test('home cards are tagged only inside the home region, first four cells only', async () => {
  const grid = (prefix) => `<div class="group/home-suggestions"><div class="grid">${[0, 1]
    .map((index) => `<div><button data-test="${prefix}${index}">${svg}x</button></div>`)
    .join('')}</div></div>`;
  const content = `${homeRegion({ cards: 3 })}<div class="elsewhere">${grid('out')}</div><div role="main" data-test="more"></div>`;
  const { page } = await installed({ content });
  const tagged = await icons(page);
  assert.deepEqual(
    ['card-0', 'card-1', 'card-2', 'out0', 'out1'].map((name) => tagged[name]?.[0] ?? null),
    ['explore', 'build', 'review', null, null],
  );
});

test('composers through the runtime: markers, fallback and masked lanes', async () => {
  const masked = `
    <div class="composer-surface-chrome" data-test="composer">
      <div class="lane overflow-y-auto" data-test="lane">
        <div data-test="editor-root" style="overflow-y: auto; max-height: 240px"><div class="ProseMirror" contenteditable="true"></div></div>
      </div>
    </div>`;
  const cases = [
    { name: 'marked', content: homeRegion(), expected: { composer: ['shell', 'scrolling'], lane: ['lane', null], 'editor-root': ['editor', null] } },
    {
      name: 'unmarked',
      content: homeRegion({ composerHtml: composer({ marked: false }) }),
      expected: { composer: ['shell', 'scrolling'], lane: ['lane', null], 'editor-root': ['editor', null] },
    },
    {
      name: 'a lane the skin set visible',
      content: `<div role="main">${masked}</div>`,
      css: '.lane { overflow: visible !important; }',
      expected: { composer: ['shell', 'scrolling'], lane: ['lane', null], 'editor-root': ['editor', null] },
    },
    {
      name: 'a surface without an editor',
      content: `<div role="main"><div class="composer-surface-chrome" data-test="composer"><button>x</button></div></div>`,
      expected: {},
    },
  ];
  for (const { name, content, css = '', expected } of cases) {
    const { page } = await installed({ content }, { css });
    const annotated = await page.evaluate(() => {
      const result = {};
      for (const element of document.querySelectorAll('[data-cvy-composer-overflow], [data-cvy-composer-mode]')) {
        result[element.dataset.test] = [element.getAttribute('data-cvy-composer-overflow'), element.getAttribute('data-cvy-composer-mode')];
      }
      return result;
    });
    assert.deepEqual(annotated, expected, name);
  }
});

const menuState = (page) =>
  page.evaluate(() => {
    const html = document.documentElement;
    const variable = (name) => html.style.getPropertyValue(name);
    const rect = (name) => {
      const box = document.querySelector(`[data-test="${name}"]`)?.getBoundingClientRect();
      return box ? [box.top, box.height] : null;
    };
    return {
      integrated: Array.from(document.querySelectorAll('.cvy-windows-menu-bar'), (element) => element.dataset.test),
      regions: Object.fromEntries(Array.from(document.querySelectorAll('[data-cvy-menu-region]'), (element) => [element.dataset.test, element.getAttribute('data-cvy-menu-region')])),
      vars: Object.fromEntries(
        ['height', 'sidebar-padding-top', 'main-padding-top', 'sidebar-foreground', 'main-foreground']
          .map((name) => [name, variable(`--cvy-windows-${name === 'height' ? 'menu-height' : name}`)])
          .filter(([, value]) => value),
      ),
      padding: ['sidebar', 'main'].map((name) => {
        const element = document.querySelector(`[data-test="${name}"]`);
        return element ? getComputedStyle(element).paddingTop : null;
      }),
      menu: rect('menu'),
      main: rect('main'),
    };
  });

const INTEGRATED_VARS = {
  height: '36px',
  'sidebar-padding-top': '8px',
  'main-padding-top': '12px',
  'sidebar-foreground': 'rgb(10, 20, 30)',
  'main-foreground': 'rgb(200, 100, 50)',
};

test('the Windows menu strip joins the shell in real layout', async () => {
  for (const shell of ['attribute', 'class']) {
    const { page } = await installed({ shell, menu: true });
    const expected = {
      integrated: ['menu'],
      regions: { 'menu-file': 'sidebar', 'menu-edit': 'sidebar', 'menu-account': 'main' },
      vars: INTEGRATED_VARS,
      padding: ['44px', '48px'],
      menu: [0, 36],
      main: [0, 700],
    };
    assert.deepEqual(await menuState(page), expected, shell);
    // Later passes measure the padding we added and take the offset back off.
    await page.clock.runFor(4000);
    assert.deepEqual(await menuState(page), expected, `${shell}, after a periodic pass`);
  }
});

test('menu regions follow each control centre against the sidebar edge (240px)', async () => {
  const place = (name, left) =>
    `.app-header-tint > [data-test="${name}"] { position: absolute; left: ${left}px; width: 80px; padding: 0; box-sizing: border-box; }`;
  const { page } = await installed({ menu: true, style: place('menu-edit', 200) + place('menu-account', 201) });
  const { regions } = await menuState(page);
  assert.deepEqual(regions, { 'menu-file': 'sidebar', 'menu-edit': 'sidebar', 'menu-account': 'main' });
});

test('a menu that is not eligible is left alone, and one that stops being eligible is released', async () => {
  const nothing = { integrated: [], regions: {}, vars: {} };
  const cases = [
    { name: 'no menu group class', setup: () => document.querySelector('[data-test="menu"]').classList.remove('group/application-menu-top-bar') },
    { name: 'no shell row after it', setup: () => document.querySelector('[data-test="menu"]').parentElement.appendChild(document.querySelector('[data-test="menu"]')) },
    {
      name: 'its main is not the shell main surface',
      setup: () => {
        const other = document.createElement('main');
        other.setAttribute('data-app-shell-main-surface', '');
        document.body.prepend(other);
      },
    },
    { name: 'no box', setup: () => (document.querySelector('[data-test="menu"]').style.display = 'none') },
    { name: 'no sidebar in the row', setup: () => document.querySelector('[data-test="sidebar"]').remove() },
  ];
  for (const { name, setup } of cases) {
    const { page } = await session.open(codexPage({ menu: true }));
    await page.evaluate(setup);
    await install(page, buildPayload({}));
    const { integrated, regions, vars } = await menuState(page);
    assert.deepEqual({ integrated, regions, vars }, nothing, name);
  }

  const { page } = await installed({ menu: true, style: '.app-header-tint.gone { display: none; }' });
  assert.deepEqual((await menuState(page)).integrated, ['menu']);
  await page.evaluate(() => document.querySelector('[data-test="menu"]').classList.add('gone'));
  await page.clock.runFor(180);
  const released = await menuState(page);
  assert.deepEqual({ integrated: released.integrated, regions: released.regions, vars: released.vars }, nothing);
  assert.deepEqual(released.padding, ['8px', '12px']);
});

test('a sidebar with Chinese labels and a project control by its hints', async () => {
  const html = sidebar({ workspace: 'ChatGPT' }).replace('aria-label="Search"', 'aria-label="搜索"');
  const extra = `<button data-test="hinted" class="sidebar-project-item">${svg}notes</button><button data-test="cn-folder" title="打开文件夹">${svg}x</button>`;
  const { page } = await installed({ sidebarHtml: html.replace('</aside>', `${extra}</aside>`), bridge: '26.707.1' }, { css: EXTENDED_CSS });
  const tagged = await icons(page);
  assert.deepEqual([tagged.search?.[0], tagged.hinted?.[0], tagged['cn-folder']?.[0]], ['search', 'folder', 'folder']);
  assert.equal(await page.evaluate(() => document.querySelector('[data-test="workspace"]').getAttribute('data-cvy-logo')), 'chatgpt-work');
});
