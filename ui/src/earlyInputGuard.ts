// Keeps the web view's own reload, find, print, zoom, developer-tools and history
// behaviour away from the user until the application's own policy is in place.
import {
  BACK_FORWARD_BUTTONS,
  DEVTOOLS_LETTERS,
  HISTORY_BRACKET_CODES,
  HISTORY_BRACKET_KEYS,
  LONE_KEYS_EARLY,
  codeIs,
  keyIsAny,
  keyValueIs,
} from './keys';

const CTRL_OR_META_LETTERS = ['f', 'g', 'j', 'l', 'o', 'p', 'r', 's', 'u'];
const ZOOM_KEYS = ['0', '+', '-', '='];
const ZOOM_CODES = ['Digit0', 'Equal', 'Minus', 'NumpadAdd', 'NumpadSubtract', 'Numpad0'];

export function earlyGuardBlocksKey(e: KeyboardEvent): boolean {
  if (keyIsAny(e, LONE_KEYS_EARLY)) return true;
  const ctrlOrMeta = e.ctrlKey || e.metaKey;
  if (ctrlOrMeta && keyIsAny(e, CTRL_OR_META_LETTERS)) return true;
  if (ctrlOrMeta && (keyValueIs(e, ZOOM_KEYS) || codeIs(e, ZOOM_CODES))) return true;
  if (e.ctrlKey && e.shiftKey && keyIsAny(e, DEVTOOLS_LETTERS)) return true;
  if (e.metaKey && e.altKey && keyIsAny(e, DEVTOOLS_LETTERS)) return true;
  if (e.metaKey && (keyValueIs(e, HISTORY_BRACKET_KEYS) || codeIs(e, HISTORY_BRACKET_CODES))) return true;
  if (e.altKey && keyIsAny(e, ['ArrowLeft', 'ArrowRight'])) return true;
  return false;
}

function swallow(event: Event): void {
  event.preventDefault();
  event.stopImmediatePropagation();
}

const registry = new WeakMap<Document, () => void>();

/** Installs the guard once per document; a second install returns the same remover. */
export function installEarlyInputGuard(doc: Document = document): () => void {
  const existing = registry.get(doc);
  if (existing) return existing;

  const onContextMenu = (e: Event) => swallow(e);
  const onMouse = (e: Event) => {
    if (BACK_FORWARD_BUTTONS.includes((e as MouseEvent).button)) swallow(e);
  };
  const onKey = (e: Event) => {
    if (earlyGuardBlocksKey(e as KeyboardEvent)) swallow(e);
  };
  const entries: [string, EventListener][] = [
    ['contextmenu', onContextMenu],
    ['keydown', onKey],
    ['mousedown', onMouse],
    ['mouseup', onMouse],
    ['auxclick', onMouse],
  ];
  for (const [type, fn] of entries) doc.addEventListener(type, fn, true);

  const remove = () => {
    for (const [type, fn] of entries) doc.removeEventListener(type, fn, true);
    if (registry.get(doc) === remove) registry.delete(doc);
  };
  registry.set(doc, remove);
  return remove;
}
