((cssText, themeConfig, chromeHtml, motionAssets) => {
  const { createComposerOverflowAnnotator, selectComposerSurfaces } = __CVY_COMPOSER_OVERFLOW_HELPERS__;
  const VERSION = __CVY_VERSION_JSON__;
  const STAMP = __CVY_STAMP_JSON__;

  const STATE_KEY = '__CODEX_VELLUMRY__';
  const DISABLED_KEY = '__CODEX_VELLUMRY_DISABLED__';
  const STYLE_ID = 'cvy-style';
  const CHROME_ID = 'cvy-chrome';
  const STAGE_ID = 'cvy-stage';
  const INTRO_ID = 'cvy-intro';
  const ROOT_CLASS = 'codex-vellumry';
  const THEME_ATTR = 'data-cvy-theme';
  const SHELL_ATTR = 'data-cvy-shell';
  const SHELL_MAIN_COMPAT_ATTR = 'data-cvy-main-surface-compat';
  const LEGACY_SHELL_MAIN_CLASS = 'main-surface';
  const WINDOWS_MENU_CLASS = 'cvy-windows-menu-bar';
  const WINDOWS_MENU_REGION_ATTR = 'data-cvy-menu-region';
  const COMPOSER_OVERFLOW_ATTR = 'data-cvy-composer-overflow';
  const COMPOSER_MODE_ATTR = 'data-cvy-composer-mode';
  const ICON_ATTR = 'data-cvy-icon';
  const GLYPH_ATTR = 'data-cvy-glyph';
  const LOGO_ATTR = 'data-cvy-logo';
  const STAMP_ATTR = 'data-cvy-stamp';
  const TEXT_ATTR = 'data-cvy-text';
  const CLOCK_ATTR = 'data-cvy-clock';
  const VIDEO_ERROR_ATTR = 'data-cvy-video-error';
  const HOME_CLASS = 'cvy-home';
  const HOME_SHELL_CLASS = 'cvy-home-shell';

  const RUNTIME_CSS = [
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

  const SIDEBAR_ICONS = [
    ['new-task', ['新建任务', 'New task']],
    ['scheduled', ['已安排', 'Scheduled']],
    ['plugins', ['插件', 'Plugins', '技能', 'Skills']],
    ['sites', ['站点', 'Sites']],
    ['pull-request', ['拉取请求', 'Pull request']],
    ['chat', ['聊天', 'Chat']],
    ['settings', ['设置', 'Settings']],
  ];
  const CARD_ICONS = ['explore', 'build', 'review', 'fix'];
  const EXTENDED_ICONS = ['settings', 'folder'];
  const PROJECT_ROW_SELECTOR = '[data-project-row], [data-app-action-sidebar-project-row]';
  const PROJECT_ICON_SLOT_SELECTOR = '[data-sidebar-project-drop-zone="project-icon"]';
  const SHELL_MAIN_SELECTOR = 'main[data-app-shell-main-surface]';
  const SIDEBAR_SELECTOR = '.app-shell-left-panel';
  const COMPOSER_SELECTOR = '.composer-surface-chrome';
  const COMPOSER_CONTENT_SELECTOR = '[data-codex-composer], .ProseMirror[contenteditable="true"], [contenteditable="true"], textarea';
  const HOME_ICON_SELECTOR = '[data-testid="home-icon"]';
  const HOME_SUGGESTIONS_SELECTOR = '.group\\/home-suggestions';
  const MAIN_REGION_SELECTOR = '[role="main"]';
  const WINDOWS_MENU_SELECTOR = '.app-header-tint';
  const WINDOWS_MENU_GROUP_CLASS = 'group/application-menu-top-bar';
  const WINDOWS_VARS = [
    '--cvy-windows-menu-height',
    '--cvy-windows-sidebar-padding-top',
    '--cvy-windows-main-padding-top',
    '--cvy-windows-sidebar-foreground',
    '--cvy-windows-main-foreground',
  ];
  const OBSERVED_ATTRIBUTES = ['class', 'style', 'data-theme', 'data-appearance', 'data-color-mode'];
  const STAGE_STYLE = [['position', 'absolute'], ['inset', '0px'], ['z-index', '0'], ['pointer-events', 'none'], ['overflow', 'hidden']];
  const OVERLAY_STYLE = [['position', 'fixed'], ['pointer-events', 'none'], ['overflow', 'hidden'], ['z-index', '31']];
  // Chrome HTML is package content that lands in Codex's own page.
  const BLOCKED_CHROME_ELEMENTS = 'script, iframe, object, embed, link, meta, base, form';
  const URL_ATTRIBUTES = ['href', 'src', 'xlink:href', 'action', 'formaction'];
  const DEBOUNCE_MS = 180;
  const PERIODIC_MS = 4000;
  const CLOCK_MS = 1000;
  const INTRO_TAIL_MS = 120;

  const isObject = (value) => value !== null && typeof value === 'object' && !Array.isArray(value);
  const hasOwn = (object, key) => Object.prototype.hasOwnProperty.call(object, key);
  const THEME = isObject(themeConfig) ? themeConfig : {};
  const MOTION = isObject(motionAssets) ? motionAssets : {};
  const CSS_TEXT = typeof cssText === 'string' ? cssText : '';
  const COLORS = isObject(THEME.colors) ? THEME.colors : {};
  const STRINGS = isObject(THEME.strings) ? THEME.strings : {};
  const THEME_ID = typeof THEME.id === 'string' && THEME.id !== '' ? THEME.id : 'custom';

  const scheduler = { timeout: null };
  const state = {
    ensure,
    cleanup,
    observer: null,
    timer: null,
    clock: null,
    scheduler,
    resizeHandler: null,
    mediaQuery: null,
    mediaHandler: null,
    appliedVars: [],
    homeSticky: null,
    stamp: STAMP,
    version: VERSION,
    themeId: THEME_ID,
    intro: null,
  };
  // Values the browser kept for our root variables, so a normalised value is not rewritten each pass.
  const keptVars = new Map();
  let overlayRect = [NaN, NaN, NaN, NaN];
  let rootStyleSignature = null;

  const currentState = () => {
    const value = window[STATE_KEY];
    return value !== null && typeof value === 'object' ? value : null;
  };
  // Timers, observer callbacks and video events may outlive this install.
  const owns = () => window[DISABLED_KEY] !== true && window[STATE_KEY] === state;
  const ignoreErrors = (work) => {
    try {
      work();
    } catch (_) {
      // cosmetic or best-effort only
    }
  };
  const report = (error) => ignoreErrors(() => {
    if (typeof window.reportError === 'function') window.reportError(error);
  });
  const normalText = (value) => String(value || '').replace(/\s+/g, ' ').trim();
  const classText = (element) => {
    if (!element) return '';
    if (typeof element.className === 'string') return element.className;
    return element.getAttribute('class') || '';
  };
  const px = (value) => Math.round(value * 100) / 100 + 'px';

  function setAttr(element, name, value) {
    if (element.getAttribute(name) !== value) element.setAttribute(name, value);
  }

  function removeAttr(element, name) {
    if (element.hasAttribute(name)) element.removeAttribute(name);
  }

  function removeAttrEverywhere(name) {
    for (const element of document.querySelectorAll('[' + name + ']')) element.removeAttribute(name);
  }

  function setClass(element, name, on) {
    if (element.classList.contains(name) === on) return;
    element.classList.toggle(name, on);
    if (!on && element.getAttribute('class') === '') element.removeAttribute('class');
  }

  function removeClassEverywhere(name) {
    for (const element of document.querySelectorAll('.' + name)) setClass(element, name, false);
  }

  function setStyle(element, property, value) {
    if (element.style.getPropertyValue(property) !== value) element.style.setProperty(property, value);
  }

  function removeElements(id) {
    for (const element of document.querySelectorAll('#' + id)) element.remove();
  }

  function setRootVar(name, value) {
    const style = document.documentElement.style;
    const current = style.getPropertyValue(name);
    const kept = keptVars.get(name);
    if (current !== value && !(kept && kept.wanted === value && kept.value === current)) {
      style.setProperty(name, value);
      keptVars.set(name, { wanted: value, value: style.getPropertyValue(name) });
    }
    if (!state.appliedVars.includes(name)) state.appliedVars.push(name);
  }

  function removeRootVar(root, name) {
    keptVars.delete(name);
    const style = root.style;
    if (!Array.prototype.includes.call(style, name)) return;
    style.removeProperty(name);
    if (root.getAttribute('style') === '') root.removeAttribute('style');
  }

  function isUnsafeUrl(value) {
    const compact = String(value).replace(/[\u0000-\u0020\u007f]+/g, '').toLowerCase();
    return compact.startsWith('javascript:') || compact.startsWith('data:text/html');
  }

  function sanitizeChrome(fragment) {
    for (const element of fragment.querySelectorAll(BLOCKED_CHROME_ELEMENTS)) element.remove();
    // SVG animation can write a javascript: URL into a link after the attributes were checked.
    for (const element of fragment.querySelectorAll('animate, set')) {
      if (/^(?:xlink:)?href$/i.test(element.getAttribute('attributeName') || '')) element.remove();
    }
    for (const element of fragment.querySelectorAll('*')) {
      for (const attribute of Array.from(element.attributes)) {
        const name = attribute.name.toLowerCase();
        const unsafe = name.startsWith('on') || name === 'srcdoc' || (URL_ATTRIBUTES.includes(name) && isUnsafeUrl(attribute.value));
        if (unsafe) element.removeAttribute(attribute.name);
      }
      if (element.localName === 'template' && element.content) sanitizeChrome(element.content);
    }
  }

  // Layers are kept as cleaned node trees and cloned in, never re-parsed from text.
  function splitChrome(html) {
    const none = { overlay: null, stage: null };
    if (typeof html !== 'string' || html === '') return none;
    let content;
    try {
      const template = document.createElement('template');
      template.innerHTML = html;
      content = template.content;
      sanitizeChrome(content);
    } catch (error) {
      report(error);
      return none;
    }
    const childrenOf = (node) => {
      const fragment = content.ownerDocument.createDocumentFragment();
      for (const child of Array.from(node.childNodes)) fragment.appendChild(child.cloneNode(true));
      return fragment.hasChildNodes() ? fragment : null;
    };
    const overlayMarker = content.querySelector('[data-cvy-layer="overlay"]');
    const stageMarker = content.querySelector('[data-cvy-layer="stage"]');
    let overlay = null;
    if (overlayMarker) overlay = childrenOf(overlayMarker);
    else if (!stageMarker) overlay = childrenOf(content);
    return { overlay, stage: stageMarker ? childrenOf(stageMarker) : null };
  }

  function hasExplicitGlyphStyle(icon) {
    return new RegExp('data-cvy-glyph\\s*=\\s*(["\'])' + icon + '\\1').test(CSS_TEXT);
  }

  function codexVersion() {
    try {
      const bridge = window.electronBridge;
      if (!bridge || typeof bridge.getSentryInitOptions !== 'function') return null;
      const options = bridge.getSentryInitOptions();
      const version = options ? options.appVersion : undefined;
      return typeof version === 'string' && /^\d+\./.test(version) ? version : null;
    } catch (_) {
      return null;
    }
  }

  function versionAtLeast(version, floor) {
    const have = version.split('.');
    const want = floor.split('.');
    for (let index = 0; index < want.length; index += 1) {
      const a = parseInt(have[index], 10) || 0;
      const b = parseInt(want[index], 10) || 0;
      if (a !== b) return a > b;
    }
    return true;
  }

  function workLogo() {
    const version = codexVersion();
    return version !== null && !versionAtLeast(version, '26.715') ? 'chatgpt-work' : 'chatgpt';
  }

  function workspaceLogo(text) {
    if (/^codex$/i.test(text)) return 'codex';
    if (/^chatgpt(?: ?(?:工作|work))?$/i.test(text)) return WORK_LOGO;
    return null;
  }

  function sidebarIconFor(text) {
    for (const [icon, labels] of SIDEBAR_ICONS) {
      for (const label of labels) {
        if (text === label || text.startsWith(label + ' ') || text.startsWith(label + '⌘')) return icon;
      }
    }
    return null;
  }

  function isProjectControl(element) {
    if (element.closest(PROJECT_ROW_SELECTOR)) return true;
    const hints = [
      element.getAttribute('aria-label'),
      element.getAttribute('data-testid'),
      element.getAttribute('title'),
      classText(element),
    ].map((value) => value || '').join(' ');
    return /folder|project[-_\s]?(?:row|item|link|button)|文件夹/i.test(hints);
  }

  function tagGlyph(container, icon) {
    if (EXTENDED_ICONS.includes(icon) && !EXTENDED_SUPPORT[icon]) return;
    let target;
    if (icon === 'folder') {
      const slot = container.querySelector(PROJECT_ICON_SLOT_SELECTOR);
      target = slot ? slot.querySelector('svg') : container.querySelector('svg');
    } else {
      target = container.querySelector('svg');
    }
    if (!target) return;
    const strays = Array.from(container.querySelectorAll('svg[' + GLYPH_ATTR + ']')).filter((svg) => svg !== target);
    if (container.getAttribute(ICON_ATTR) === icon && target.getAttribute(GLYPH_ATTR) === icon && strays.length === 0) return;
    for (const svg of strays) svg.removeAttribute(GLYPH_ATTR);
    setAttr(container, ICON_ATTR, icon);
    setAttr(target, GLYPH_ATTR, icon);
  }

  function clearGlyph(container) {
    removeAttr(container, ICON_ATTR);
    for (const element of container.querySelectorAll('[' + GLYPH_ATTR + ']')) element.removeAttribute(GLYPH_ATTR);
  }

  // Runs inside the observer callback, before Chromium paints React's commit.
  function repairProjectGlyphs(node) {
    const element = node && node.nodeType === 1 ? node : node && node.parentElement;
    if (!element) return;
    const rows = new Set();
    const own = element.closest(PROJECT_ROW_SELECTOR);
    if (own) rows.add(own);
    for (const row of element.querySelectorAll(PROJECT_ROW_SELECTOR)) rows.add(row);
    for (const row of rows) tagGlyph(row, 'folder');
  }

  function tagLabelled(scope, labels, icon) {
    const control = Array.from(scope.querySelectorAll('[aria-label]')).find(
      (element) => labels.includes(normalText(element.getAttribute('aria-label'))) && !isProjectControl(element),
    );
    if (control && !control.hasAttribute(ICON_ATTR)) tagGlyph(control, icon);
  }

  function annotateSidebar(sidebar) {
    const buttons = Array.from(sidebar.querySelectorAll('button'));
    for (const button of buttons) {
      if (button.hasAttribute(ICON_ATTR)) continue;
      const text = normalText(button.textContent);
      if (workspaceLogo(text)) {
        clearGlyph(button);
        continue;
      }
      if (isProjectControl(button)) continue;
      const icon = sidebarIconFor(text);
      if (icon) tagGlyph(button, icon);
    }
    tagLabelled(sidebar, ['搜索', 'Search'], 'search');
    tagLabelled(sidebar, ['设置', 'Settings'], 'settings');
    for (const control of sidebar.querySelectorAll('button, a, [role="button"], ' + PROJECT_ROW_SELECTOR)) {
      if (workspaceLogo(normalText(control.textContent))) continue;
      const row = control.closest(PROJECT_ROW_SELECTOR);
      if (row && row !== control) continue;
      if (isProjectControl(control)) tagGlyph(control, 'folder');
    }
    for (const button of buttons) {
      const logo = workspaceLogo(normalText(button.textContent));
      if (!logo) {
        removeAttr(button, LOGO_ATTR);
        continue;
      }
      clearGlyph(button);
      setAttr(button, LOGO_ATTR, logo);
    }
  }

  function annotateComposerButtons(composer) {
    for (const button of composer.querySelectorAll('button')) {
      if (button.hasAttribute(ICON_ATTR)) continue;
      const label = button.getAttribute('aria-label') || '';
      if (label.includes('添加文件') || /add file/i.test(label)) tagGlyph(button, 'attach');
      else if (label.includes('听写') || /dictat/i.test(label)) tagGlyph(button, 'mic');
      else if (button.querySelector('svg') && /sol|spark|codex|gpt/i.test(normalText(button.textContent))) tagGlyph(button, 'model');
    }
  }

  function annotateCards() {
    const cells = document.querySelectorAll('.' + HOME_CLASS + ' ' + HOME_SUGGESTIONS_SELECTOR + ' .grid > div');
    const count = Math.min(cells.length, CARD_ICONS.length);
    for (let index = 0; index < count; index += 1) {
      const button = cells[index].querySelector('button');
      if (button && !button.hasAttribute(ICON_ATTR)) tagGlyph(button, CARD_ICONS[index]);
    }
  }

  // A tag is a cache, not proof: React may swap the svg inside a tagged control.
  function repairTaggedGlyphs() {
    for (const element of document.querySelectorAll('[' + ICON_ATTR + ']')) {
      if (element.closest('#' + CHROME_ID + ', #' + STAGE_ID)) continue;
      tagGlyph(element, element.getAttribute(ICON_ATTR));
    }
  }

  function annotateIcons() {
    const sidebar = document.querySelector(SIDEBAR_SELECTOR);
    if (sidebar) annotateSidebar(sidebar);
    const composer = document.querySelector(COMPOSER_SELECTOR);
    if (composer) annotateComposerButtons(composer);
    annotateCards();
    repairTaggedGlyphs();
  }

  function detectShellMode(root, body) {
    const classes = (classText(root) + ' ' + classText(body)).toLowerCase();
    if (/\b(?:dark|theme-dark|appearance-dark)\b/.test(classes)) return 'dark';
    if (/\b(?:light|theme-light|appearance-light)\b/.test(classes)) return 'light';
    const hint = [
      root.getAttribute('data-theme'),
      root.getAttribute('data-appearance'),
      root.getAttribute('data-color-mode'),
      body.getAttribute('data-theme'),
    ].find((value) => value);
    if (hint) {
      const lower = hint.toLowerCase();
      if (lower.includes('dark')) return 'dark';
      if (lower.includes('light')) return 'light';
    }
    try {
      if (window.matchMedia('(prefers-color-scheme: dark)').matches) return 'dark';
    } catch (_) {
      // no media queries: fall back to light
    }
    return 'light';
  }

  function releaseMainCompat(element) {
    setClass(element, LEGACY_SHELL_MAIN_CLASS, false);
    removeAttr(element, SHELL_MAIN_COMPAT_ATTR);
  }

  function resolveShellMain() {
    // A main that only carries the class because we added it is no shell once its attribute is gone.
    const main =
      document.querySelector(SHELL_MAIN_SELECTOR) ||
      Array.from(document.querySelectorAll('main.' + LEGACY_SHELL_MAIN_CLASS)).find(
        (element) => !element.hasAttribute(SHELL_MAIN_COMPAT_ATTR),
      ) ||
      null;
    for (const element of document.querySelectorAll('[' + SHELL_MAIN_COMPAT_ATTR + ']')) {
      if (element !== main) releaseMainCompat(element);
    }
    if (main && !main.classList.contains(LEGACY_SHELL_MAIN_CLASS)) {
      setClass(main, LEGACY_SHELL_MAIN_CLASS, true);
      setAttr(main, SHELL_MAIN_COMPAT_ATTR, 'true');
    }
    return main;
  }

  function directChild(parent, selector) {
    if (!parent) return null;
    for (const child of parent.children) if (child.matches(selector)) return child;
    return null;
  }

  function integrateWindowsMenu(root, main) {
    const menu =
      Array.from(document.querySelectorAll(WINDOWS_MENU_SELECTOR)).find((element) =>
        element.classList.contains(WINDOWS_MENU_GROUP_CLASS),
      ) || null;
    const row = menu ? menu.nextElementSibling : null;
    const sidebar = directChild(row, 'aside.app-shell-left-panel');
    const rowMain = directChild(row, 'main.main-surface');
    let box = null;
    if (menu && sidebar && rowMain && rowMain === main) {
      const rect = menu.getBoundingClientRect();
      if (rect.width > 0 && rect.height > 0) box = rect;
    }
    const eligible = box !== null;
    for (const element of document.querySelectorAll('.' + WINDOWS_MENU_CLASS)) {
      if (!eligible || element !== menu) setClass(element, WINDOWS_MENU_CLASS, false);
    }
    for (const element of document.querySelectorAll('[' + WINDOWS_MENU_REGION_ATTR + ']')) {
      if (!eligible || !menu.contains(element)) element.removeAttribute(WINDOWS_MENU_REGION_ATTR);
    }
    if (!eligible) {
      for (const name of WINDOWS_VARS) removeRootVar(root, name);
      return;
    }
    const offset = menu.classList.contains(WINDOWS_MENU_CLASS) ? box.height : 0;
    const sidebarStyle = getComputedStyle(sidebar);
    const mainStyle = getComputedStyle(rowMain);
    const basePadding = (style) => Math.max(0, (parseFloat(style.paddingTop) || 0) - offset);
    const sidebarPadding = basePadding(sidebarStyle);
    const mainPadding = basePadding(mainStyle);
    const sidebarForeground = sidebarStyle.color;
    const mainForeground = mainStyle.color;
    setRootVar('--cvy-windows-menu-height', px(box.height));
    setRootVar('--cvy-windows-sidebar-padding-top', px(sidebarPadding));
    setRootVar('--cvy-windows-main-padding-top', px(mainPadding));
    setClass(menu, WINDOWS_MENU_CLASS, true);
    setRootVar('--cvy-windows-sidebar-foreground', sidebarForeground);
    setRootVar('--cvy-windows-main-foreground', mainForeground);
    const sidebarEdge = sidebar.getBoundingClientRect().right;
    for (const control of menu.querySelectorAll('button, [role="button"]')) {
      const rect = control.getBoundingClientRect();
      setAttr(control, WINDOWS_MENU_REGION_ATTR, rect.left + rect.width / 2 <= sidebarEdge ? 'sidebar' : 'main');
    }
  }

  function findHome() {
    const icon = document.querySelector(HOME_ICON_SELECTOR);
    if (icon) return icon.closest(MAIN_REGION_SELECTOR);
    for (const region of document.querySelectorAll(MAIN_REGION_SELECTOR)) {
      if (region.querySelector(HOME_SUGGESTIONS_SELECTOR)) return region;
    }
    const sticky = state.homeSticky;
    return sticky && sticky.isConnected ? sticky : null;
  }

  function fillTexts(layer) {
    for (const element of layer.querySelectorAll('[' + TEXT_ATTR + ']')) {
      const key = element.getAttribute(TEXT_ATTR);
      if (!hasOwn(STRINGS, key)) continue;
      const value = STRINGS[key];
      if (typeof value === 'string' && element.textContent !== value) element.textContent = value;
    }
  }

  function fillLayer(layer, content) {
    if (layer.getAttribute(STAMP_ATTR) === STAMP) return;
    layer.replaceChildren(document.importNode(content, true));
    layer.setAttribute(STAMP_ATTR, STAMP);
  }

  function ensureStyleElement(root) {
    let style = document.getElementById(STYLE_ID);
    if (!style || style.localName !== 'style') {
      style = document.createElement('style');
      style.id = STYLE_ID;
      (document.head || root).appendChild(style);
    }
    if (style.getAttribute(STAMP_ATTR) !== STAMP) {
      style.textContent = CSS_TEXT + '\n\n' + RUNTIME_CSS;
      style.setAttribute(STAMP_ATTR, STAMP);
    }
  }

  function ensureStage(main, atHome) {
    let stage = document.getElementById(STAGE_ID);
    if (!LAYERS.stage) {
      if (stage) removeElements(STAGE_ID);
      return;
    }
    if (!main) return;
    if (!stage || stage.parentElement !== main) {
      if (stage) stage.remove();
      stage = document.createElement('div');
      stage.id = STAGE_ID;
      main.insertBefore(stage, main.firstChild);
    }
    setAttr(stage, 'aria-hidden', 'true');
    for (const [property, value] of STAGE_STYLE) setStyle(stage, property, value);
    fillLayer(stage, LAYERS.stage);
    fillTexts(stage);
    setClass(stage, HOME_SHELL_CLASS, atHome);
  }

  function placeOverlay(overlay, main) {
    const rect = main.getBoundingClientRect();
    const next = [Math.round(rect.left), Math.round(rect.top), Math.round(rect.width), Math.round(rect.height)];
    if (next.every((value, index) => value === overlayRect[index])) return;
    overlayRect = next;
    ['left', 'top', 'width', 'height'].forEach((property, index) => setStyle(overlay, property, next[index] + 'px'));
  }

  function ensureOverlay(root, main, atHome) {
    let overlay = document.getElementById(CHROME_ID);
    if (!LAYERS.overlay) {
      if (overlay) removeElements(CHROME_ID);
      return;
    }
    if (overlay) setStyle(overlay, 'display', main ? '' : 'none');
    if (!main) return;
    if (!overlay || overlay.parentElement !== document.body) {
      if (overlay) overlay.remove();
      overlay = document.createElement('div');
      overlay.id = CHROME_ID;
      document.body.appendChild(overlay);
      overlayRect = [NaN, NaN, NaN, NaN];
    }
    setAttr(overlay, 'aria-hidden', 'true');
    for (const [property, value] of OVERLAY_STYLE) setStyle(overlay, property, value);
    fillLayer(overlay, LAYERS.overlay);
    fillTexts(overlay);
    placeOverlay(overlay, main);
    setClass(overlay, HOME_SHELL_CLASS, atHome);
    setAttr(overlay, SHELL_ATTR, root.getAttribute(SHELL_ATTR) || 'light');
  }

  function reconcile(root, body) {
    setClass(root, ROOT_CLASS, true);
    setAttr(root, THEME_ATTR, THEME_ID);
    setAttr(root, SHELL_ATTR, detectShellMode(root, body));
    for (const key of Object.keys(COLORS)) setRootVar('--cvy-color-' + key, String(COLORS[key]));
    for (const key of Object.keys(STRINGS)) setRootVar('--cvy-str-' + key, JSON.stringify(String(STRINGS[key])));
    ensureStyleElement(root);

    const main = resolveShellMain();
    integrateWindowsMenu(root, main);

    // Only positive signals move the home, so portals and dialogs never toggle it.
    const home = findHome();
    state.homeSticky = home;
    for (const element of document.querySelectorAll('.' + HOME_CLASS)) {
      if (element !== home) setClass(element, HOME_CLASS, false);
    }
    if (home) setClass(home, HOME_CLASS, true);
    if (main) setClass(main, HOME_SHELL_CLASS, home !== null);
    // A surface that stopped being the shell keeps no home mark of ours.
    const homeShells = [main, document.getElementById(STAGE_ID), document.getElementById(CHROME_ID)];
    for (const element of document.querySelectorAll('.' + HOME_SHELL_CLASS)) {
      if (!homeShells.includes(element)) setClass(element, HOME_SHELL_CLASS, false);
    }

    annotateIcons();
    annotateComposers(selectComposerSurfaces(document));
    ensureStage(main, home !== null);
    ensureOverlay(root, main, home !== null);
  }

  function ensure() {
    if (!owns()) return;
    const root = document.documentElement;
    const body = document.body;
    if (!root || !body) return;
    try {
      reconcile(root, body);
    } catch (error) {
      report(error);
    }
  }

  function scheduleEnsure() {
    if (scheduler.timeout !== null) clearTimeout(scheduler.timeout);
    scheduler.timeout = setTimeout(() => {
      scheduler.timeout = null;
      ensure();
    }, DEBOUNCE_MS);
  }

  function externalStyleSignature(root) {
    const style = root.style;
    const names = [];
    for (let index = 0; index < style.length; index += 1) {
      const name = style.item(index);
      if (!state.appliedVars.includes(name)) names.push(name);
    }
    names.sort();
    return names.map((name) => name + ':' + style.getPropertyValue(name) + '!' + style.getPropertyPriority(name)).join(';');
  }

  function touchesComposer(element) {
    if (!element || element.nodeType !== 1) return false;
    return element.closest(COMPOSER_SELECTOR) !== null || element.querySelector(COMPOSER_CONTENT_SELECTOR) !== null;
  }

  function onMutations(records) {
    if (!owns()) return;
    const root = document.documentElement;
    const overlay = document.getElementById(CHROME_ID);
    let relevant = false;
    for (const record of records) {
      const target = record.target;
      if (overlay && (target === overlay || overlay.contains(target))) continue;
      if (record.type === 'attributes' && record.attributeName === 'style') {
        if (target === root) {
          const signature = externalStyleSignature(root);
          if (signature === rootStyleSignature) continue;
          rootStyleSignature = signature;
        } else if (!touchesComposer(target)) {
          continue;
        }
      }
      // Every added node of the batch, not only the first record's: each may hold a fresh svg.
      if (record.type === 'childList') {
        repairProjectGlyphs(target);
        for (const node of record.addedNodes) repairProjectGlyphs(node);
      }
      relevant = true;
    }
    if (relevant) {
      annotateComposers.invalidate();
      scheduleEnsure();
    }
  }

  function tickClock() {
    if (!owns()) return;
    const overlay = document.getElementById(CHROME_ID);
    if (!overlay) return;
    const now = new Date();
    const text = [now.getHours(), now.getMinutes(), now.getSeconds()].map((part) => String(part).padStart(2, '0')).join(':');
    for (const element of overlay.querySelectorAll('[' + CLOCK_ATTR + ']')) {
      if (element.textContent !== text) element.textContent = text;
    }
  }

  function attachMedia(handler) {
    try {
      const query = window.matchMedia('(prefers-color-scheme: dark)');
      if (typeof query.addEventListener === 'function') query.addEventListener('change', handler);
      else query.addListener(handler);
      return query;
    } catch (_) {
      return null;
    }
  }

  function detachMedia(query, handler) {
    if (!query || !handler) return;
    ignoreErrors(() => {
      if (typeof query.removeEventListener === 'function') query.removeEventListener('change', handler);
      else query.removeListener(handler);
    });
  }

  function teardown(install) {
    if (!install || typeof install !== 'object') return;
    ignoreErrors(() => install.observer && install.observer.disconnect());
    ignoreErrors(() => clearInterval(install.timer));
    ignoreErrors(() => clearInterval(install.clock));
    ignoreErrors(() => {
      if (install.scheduler && install.scheduler.timeout !== null && install.scheduler.timeout !== undefined) {
        clearTimeout(install.scheduler.timeout);
        install.scheduler.timeout = null;
      }
    });
    ignoreErrors(() => install.resizeHandler && window.removeEventListener('resize', install.resizeHandler));
    detachMedia(install.mediaQuery, install.mediaHandler);
  }

  function prefersReducedMotion() {
    try {
      return window.matchMedia('(prefers-reduced-motion: reduce)').matches;
    } catch (_) {
      return false;
    }
  }

  function introDuration() {
    const raw = getComputedStyle(document.documentElement).getPropertyValue('--cvy-intro-duration').trim();
    const match = /^([+-]?(?:\d+(?:\.\d*)?|\.\d+)(?:e[+-]?\d+)?)(ms|s)$/i.exec(raw);
    if (!match) return 2500;
    const value = parseFloat(match[1]) * (match[2].toLowerCase() === 's' ? 1000 : 1);
    if (!Number.isFinite(value)) return 2500;
    return Math.min(15000, Math.max(1000, value));
  }

  function removeIntro(handle) {
    if (!handle || typeof handle !== 'object') return;
    ignoreErrors(() => {
      if (handle.timer !== null) clearTimeout(handle.timer);
      handle.timer = null;
      if (handle.video && handle.onError) handle.video.removeEventListener('error', handle.onError);
      if (handle.element && handle.element.parentNode) handle.element.remove();
      const owner = currentState();
      if (owner && owner.intro === handle) owner.intro = null;
    });
  }

  function mountIntro(plan) {
    const owner = currentState();
    if (owner) removeIntro(owner.intro);
    removeElements(INTRO_ID);
    const intro = document.createElement('div');
    intro.id = INTRO_ID;
    intro.setAttribute('aria-hidden', 'true');
    if (plan.reason) intro.setAttribute(VIDEO_ERROR_ATTR, plan.reason);
    for (const [tag, name] of [['i', 'cvy-intro-rays'], ['b', 'cvy-intro-figure'], ['u', 'cvy-intro-flash']]) {
      const part = document.createElement(tag);
      part.className = name;
      intro.appendChild(part);
    }
    const handle = { element: intro, timer: null, video: null, onError: null, fellBack: false };
    if (plan.video) {
      const video = document.createElement('video');
      video.className = 'cvy-intro-video';
      video.src = plan.video;
      video.autoplay = true;
      video.muted = true;
      video.defaultMuted = true;
      video.setAttribute('muted', '');
      video.playsInline = true;
      video.setAttribute('playsinline', '');
      video.preload = 'auto';
      video.controls = false;
      video.disablePictureInPicture = true;
      intro.insertBefore(video, intro.firstChild);
      handle.video = video;
    }
    document.body.appendChild(intro);
    handle.timer = setTimeout(() => {
      handle.timer = null;
      removeIntro(handle);
    }, plan.duration + INTRO_TAIL_MS);
    if (owner) owner.intro = handle;
    if (handle.video) playIntroVideo(handle, plan);
  }

  function playIntroVideo(handle, plan) {
    const video = handle.video;
    // Once, only while this intro is on screen and the runtime is on: late events change nothing.
    const fallBack = (reason) => ignoreErrors(() => {
      if (handle.fellBack) return;
      handle.fellBack = true;
      if (window[DISABLED_KEY] === true) return;
      if (!handle.element.isConnected || document.getElementById(INTRO_ID) !== handle.element) return;
      if (plan.art) mountIntro({ art: plan.art, video: '', duration: plan.duration, reason });
      else removeIntro(handle);
    });
    const describe = (error, fallback) =>
      ((error && error.name) || 'play') + ':' + ((error && error.message) || fallback);
    handle.onError = () => {
      const error = video.error;
      fallBack(error ? error.code + ':' + (error.message || 'media error') : 'media error');
    };
    video.addEventListener('error', handle.onError, { once: true });
    try {
      const playing = video.play();
      if (playing && typeof playing.catch === 'function') playing.catch((error) => fallBack(describe(error, 'rejected')));
    } catch (error) {
      fallBack(describe(error, 'failed'));
    }
  }

  function playIntro() {
    ignoreErrors(() => {
      if (prefersReducedMotion()) return;
      if (document.getElementById(INTRO_ID) || !document.body) return;
      const rootStyle = getComputedStyle(document.documentElement);
      const art =
        rootStyle.getPropertyValue('--cvy-asset-intro').trim() || rootStyle.getPropertyValue('--cvy-asset-vorn-punch').trim();
      const video = typeof MOTION['intro-video'] === 'string' ? MOTION['intro-video'] : '';
      if (!art && !video) return;
      mountIntro({ art, video, duration: introDuration(), reason: '' });
    });
  }

  function cleanup() {
    window[DISABLED_KEY] = true;
    const active = currentState() || state;
    const root = document.documentElement;
    if (root) {
      setClass(root, ROOT_CLASS, false);
      removeAttr(root, THEME_ATTR);
      removeAttr(root, SHELL_ATTR);
      const names = Array.isArray(active.appliedVars) ? active.appliedVars : state.appliedVars;
      for (const name of names.slice()) removeRootVar(root, String(name));
    }
    for (const name of [HOME_CLASS, HOME_SHELL_CLASS, WINDOWS_MENU_CLASS]) removeClassEverywhere(name);
    for (const name of [GLYPH_ATTR, ICON_ATTR, LOGO_ATTR, WINDOWS_MENU_REGION_ATTR, COMPOSER_OVERFLOW_ATTR, COMPOSER_MODE_ATTR]) {
      removeAttrEverywhere(name);
    }
    for (const element of document.querySelectorAll('[' + SHELL_MAIN_COMPAT_ATTR + ']')) releaseMainCompat(element);
    removeIntro(active.intro);
    if (active !== state) removeIntro(state.intro);
    for (const id of [STYLE_ID, CHROME_ID, STAGE_ID, INTRO_ID]) removeElements(id);
    teardown(active);
    if (active !== state) teardown(state);
    delete window[STATE_KEY];
    return true;
  }

  const previous = currentState();
  window[DISABLED_KEY] = false;
  teardown(previous);

  const root = document.documentElement;
  // Measure the shell's own padding on the first pass, not the padding we added.
  removeClassEverywhere(WINDOWS_MENU_CLASS);
  removeAttrEverywhere(WINDOWS_MENU_REGION_ATTR);
  if (root && previous && Array.isArray(previous.appliedVars)) {
    for (const name of previous.appliedVars) removeRootVar(root, String(name));
  }

  // Another skin's intro must not outlive it; the same skin's keeps running.
  const sameStamp = previous !== null && previous.stamp === STAMP;
  if (sameStamp) {
    state.intro = previous.intro || null;
  } else {
    removeIntro(previous && previous.intro);
    removeElements(INTRO_ID);
  }

  for (const name of [GLYPH_ATTR, ICON_ATTR, LOGO_ATTR, COMPOSER_OVERFLOW_ATTR, COMPOSER_MODE_ATTR]) removeAttrEverywhere(name);

  const LAYERS = splitChrome(chromeHtml);
  const annotateComposers = createComposerOverflowAnnotator({
    overflowAttribute: COMPOSER_OVERFLOW_ATTR,
    modeAttribute: COMPOSER_MODE_ATTR,
    readStyle: (node) => getComputedStyle(node),
    viewportSignature: () => window.innerWidth + 'x' + window.innerHeight,
  });
  const WORK_LOGO = workLogo();
  const EXTENDED_SUPPORT = {};
  for (const icon of EXTENDED_ICONS) EXTENDED_SUPPORT[icon] = hasExplicitGlyphStyle(icon);

  state.observer = new MutationObserver(onMutations);
  if (root) {
    state.observer.observe(root, { childList: true, subtree: true, attributes: true, attributeFilter: OBSERVED_ATTRIBUTES });
  }
  state.timer = setInterval(() => {
    if (!owns()) return;
    annotateComposers.invalidate();
    ensure();
  }, PERIODIC_MS);
  state.resizeHandler = () => {
    if (owns()) scheduleEnsure();
  };
  window.addEventListener('resize', state.resizeHandler, { passive: true });
  state.clock = setInterval(tickClock, CLOCK_MS);
  state.mediaHandler = () => {
    if (!owns()) return;
    annotateComposers.invalidate();
    scheduleEnsure();
  };
  state.mediaQuery = attachMedia(state.mediaHandler);

  window[STATE_KEY] = state;
  ensure();
  if (root) rootStyleSignature = externalStyleSignature(root);

  if (!sameStamp) playIntro();

  return { installed: true, version: VERSION, themeId: THEME_ID };
})(__CVY_CSS_JSON__, __CVY_THEME_JSON__, __CVY_CHROME_JSON__, __CVY_MOTION_JSON__)
