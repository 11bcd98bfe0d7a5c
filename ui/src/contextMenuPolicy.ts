// The input policy for the page's whole life after boot: narrower than the early
// guard, and leaving the edit menu to text fields.
import { currentPlatform, type PlatformName } from './platform';
import {
  BACK_FORWARD_BUTTONS,
  DEVTOOLS_LETTERS,
  HISTORY_BRACKET_CODES,
  HISTORY_BRACKET_KEYS,
  LONE_KEYS_AFTER,
  codeIs,
  keyIsAny,
  keyValueIs,
} from './keys';

const PRIMARY_LETTERS = ['f', 'p', 'r', 's', 'u'];
const NON_TEXT_INPUT_TYPES = new Set(['button', 'checkbox', 'radio', 'submit', 'reset', 'file', 'image', 'range', 'color', 'hidden']);
const EDITABLE_VALUES = new Set(['', 'true', 'plaintext-only']);

function hasEditableAttribute(el: Element): boolean {
  const value = el.getAttribute('contenteditable');
  return value !== null && EDITABLE_VALUES.has(value.toLowerCase());
}

function isElement(target: unknown): target is Element {
  return typeof Element !== 'undefined' && target instanceof Element;
}

export function isEditableContextTarget(target: EventTarget | null): boolean {
  let element: Element | null = null;
  if (typeof Node !== 'undefined' && target instanceof Node && target.nodeType === Node.TEXT_NODE) {
    element = target.parentElement;
  } else if (isElement(target)) {
    element = target;
  }
  if (!element) return false;

  let candidate: Element | null = null;
  for (let el: Element | null = element; el; el = el.parentElement) {
    if (el.matches('input, textarea, [role="textbox"]') || hasEditableAttribute(el)) {
      candidate = el;
      break;
    }
  }
  if (!candidate) return (element as HTMLElement).isContentEditable === true;

  if (candidate instanceof HTMLInputElement) {
    const type = (candidate.getAttribute('type') || 'text').toLowerCase() || 'text';
    return !NON_TEXT_INPUT_TYPES.has(type);
  }
  if (candidate instanceof HTMLTextAreaElement || candidate.getAttribute('role') === 'textbox') return true;
  return hasEditableAttribute(candidate);
}

export function shouldBlockWebviewShortcut(event: KeyboardEvent, platform: PlatformName = currentPlatform()): boolean {
  const mac = platform === 'macos';
  if (keyIsAny(event, LONE_KEYS_AFTER)) return true;
  const primary = mac ? event.metaKey : event.ctrlKey;
  if (primary && keyIsAny(event, PRIMARY_LETTERS)) return true;
  if (!mac && event.ctrlKey && event.shiftKey && keyIsAny(event, DEVTOOLS_LETTERS)) return true;
  if (mac && event.metaKey && event.altKey && keyIsAny(event, DEVTOOLS_LETTERS)) return true;
  if (event.metaKey && (keyValueIs(event, HISTORY_BRACKET_KEYS) || codeIs(event, HISTORY_BRACKET_CODES))) return true;
  if (event.altKey && keyIsAny(event, ['ArrowLeft', 'ArrowRight'])) {
    // On macOS Alt+Arrow moves the caret by word inside text.
    return !(mac && isEditableContextTarget(event.target));
  }
  return false;
}

function block(event: Event): void {
  event.preventDefault();
  event.stopPropagation();
}

export function installContextMenuPolicy(enabled = true): () => void {
  if (!enabled || typeof document === 'undefined') return () => {};
  const doc = document;
  const onContextMenu = (e: Event) => {
    if (!isEditableContextTarget(e.target)) e.preventDefault();
  };
  const onMouse = (e: Event) => {
    if (BACK_FORWARD_BUTTONS.includes((e as MouseEvent).button)) block(e);
  };
  const onKey = (e: Event) => {
    if (shouldBlockWebviewShortcut(e as KeyboardEvent)) block(e);
  };
  const entries: [string, EventListener][] = [
    ['contextmenu', onContextMenu],
    ['keydown', onKey],
    ['mousedown', onMouse],
    ['mouseup', onMouse],
    ['auxclick', onMouse],
  ];
  for (const [type, fn] of entries) doc.addEventListener(type, fn, true);
  return () => {
    for (const [type, fn] of entries) doc.removeEventListener(type, fn, true);
  };
}
