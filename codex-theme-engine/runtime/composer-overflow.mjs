// Finds Codex's composers and marks which node of each is the outer shell,
// which one scrolls the editor and which ancestors are scrolling lanes, so a
// fixed style sheet can pin their overflow whatever a skin's CSS does.
// Everything comes in through arguments: this text is also inlined into the
// renderer runtime, where no module scope exists.

const SURFACE_SELECTOR = '.composer-surface-chrome';
const EDITOR_SELECTOR = '.ProseMirror[contenteditable="true"], [contenteditable="true"], textarea';
const EDITABLE_SELECTOR = '[data-codex-composer], ' + EDITOR_SELECTOR;

export function selectComposerSurfaces(root) {
  if (!root || typeof root.querySelectorAll !== 'function') return [];
  const surfaces = [];
  const seen = new Set();
  const add = (surface) => {
    if (surface && !seen.has(surface)) {
      seen.add(surface);
      surfaces.push(surface);
    }
  };
  for (const marker of root.querySelectorAll('[data-codex-composer]')) add(marker.closest(SURFACE_SELECTOR));
  for (const surface of root.querySelectorAll('[data-codex-composer-root] ' + SURFACE_SELECTOR)) add(surface);
  if (surfaces.length > 0) return surfaces;
  // Renderers older than the composer markers: only surfaces that hold an editor.
  return Array.from(root.querySelectorAll(SURFACE_SELECTOR)).filter((surface) => surface.querySelector(EDITOR_SELECTOR));
}

function classText(node) {
  return typeof node.className === 'string' ? node.className : '';
}

function nodeSignature(node) {
  return node.tagName + '\u0000' + classText(node) + '\u0000' + (node.getAttribute('style') || '');
}

function isScrollableOverflow(value) {
  return value === 'auto' || value === 'scroll';
}

function hasFiniteMaxHeight(style) {
  const value = style ? style.maxHeight : 'none';
  if (!value || value === 'none') return false;
  const height = parseFloat(value);
  return Number.isFinite(height) && height > 0;
}

// A skin may have masked a lane's computed overflow; its utility class still tells.
function declaresScrollableOverflow(node) {
  return classText(node)
    .split(/\s+/)
    .some((token) => /^!?overflow-y-(?:auto|scroll)$/.test(token));
}

// From the editable up to the composer's direct child; null when it never gets there.
function pathToComposer(editable, composer) {
  const path = [];
  let node = editable;
  while (node && node !== composer) {
    path.push(node);
    node = node.parentElement;
  }
  return node === composer && path.length > 0 ? path : null;
}

function sameNodes(a, b) {
  return a.length === b.length && a.every((node, index) => node === b[index]);
}

export function createComposerOverflowAnnotator(options) {
  const overflowAttribute = options.overflowAttribute;
  const modeAttribute = options.modeAttribute;
  const readStyle = options.readStyle;
  const viewportSignature = options.viewportSignature;
  let cache = new WeakMap();
  const annotatedNodes = new Set();
  const modeNodes = new Set();

  const overflowYOf = (node) => {
    const style = readStyle(node);
    return style ? String(style.overflowY || '') : '';
  };

  function classify(composer, path, signature) {
    // The hardening sheet forces overflow on role nodes, so measure without the roles.
    const noted = [];
    for (const node of annotatedNodes) {
      if (node !== composer && !composer.contains(node)) continue;
      const role = node.getAttribute(overflowAttribute);
      if (role === null) continue;
      noted.push([node, role]);
      node.removeAttribute(overflowAttribute);
    }
    const notedMode = composer.getAttribute(modeAttribute);
    if (notedMode !== null) composer.removeAttribute(modeAttribute);

    const roles = new Map([[composer, 'shell']]);
    let editorRoot = null;
    try {
      const overflowY = new Map();
      let fallback = null;
      for (const node of path) {
        const style = readStyle(node);
        const value = style ? String(style.overflowY || '') : '';
        overflowY.set(node, value);
        if (!isScrollableOverflow(value)) continue;
        if (!fallback) fallback = node;
        if (hasFiniteMaxHeight(style)) {
          editorRoot = node;
          break;
        }
      }
      if (!editorRoot) editorRoot = fallback;
      if (editorRoot) {
        roles.set(editorRoot, 'editor');
        for (let node = editorRoot.parentElement; node && node !== composer; node = node.parentElement) {
          const value = overflowY.has(node) ? overflowY.get(node) : overflowYOf(node);
          if (isScrollableOverflow(value) || declaresScrollableOverflow(node)) roles.set(node, 'lane');
        }
      }
    } finally {
      for (const [node, role] of noted) {
        if (node.getAttribute(overflowAttribute) !== role) node.setAttribute(overflowAttribute, role);
      }
      if (notedMode !== null && composer.getAttribute(modeAttribute) !== notedMode) {
        composer.setAttribute(modeAttribute, notedMode);
      }
    }

    const entry = { path, signature, roles, mode: editorRoot ? 'scrolling' : 'single-line' };
    cache.set(composer, entry);
    return entry;
  }

  function sync(remembered, desired, attribute) {
    for (const node of Array.from(remembered)) {
      if (desired.has(node)) continue;
      if (node.hasAttribute(attribute)) node.removeAttribute(attribute);
      remembered.delete(node);
    }
    for (const [node, value] of desired) {
      if (node.getAttribute(attribute) !== value) node.setAttribute(attribute, value);
      remembered.add(node);
    }
  }

  function annotate(composers) {
    const desiredRoles = new Map();
    const desiredModes = new Map();
    const viewport = String(viewportSignature());
    for (const composer of composers || []) {
      if (!composer || composer.nodeType !== 1) continue;
      const editable = composer.querySelector(EDITABLE_SELECTOR);
      if (!editable) continue;
      const path = pathToComposer(editable, composer);
      if (!path) continue;
      const signature = viewport + '\u0001' + [composer].concat(path).map(nodeSignature).join('\u0002');
      let entry = cache.get(composer);
      if (!entry || entry.signature !== signature || !sameNodes(entry.path, path)) {
        entry = classify(composer, path, signature);
      }
      for (const [node, role] of entry.roles) desiredRoles.set(node, role);
      desiredModes.set(composer, entry.mode);
    }
    sync(annotatedNodes, desiredRoles, overflowAttribute);
    sync(modeNodes, desiredModes, modeAttribute);
  }

  annotate.invalidate = () => {
    cache = new WeakMap();
  };
  return annotate;
}
