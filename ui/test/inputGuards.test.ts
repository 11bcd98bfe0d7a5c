import { describe, it, expect, afterEach } from 'vitest';
import { installEarlyInputGuard, earlyGuardBlocksKey } from '../src/earlyInputGuard';
import { installContextMenuPolicy, isEditableContextTarget, shouldBlockWebviewShortcut } from '../src/contextMenuPolicy';

type KeySpec = { key: string; code?: string; ctrl?: boolean; meta?: boolean; shift?: boolean; alt?: boolean };

function keyEvent(spec: KeySpec, target?: EventTarget): KeyboardEvent {
  const event = new KeyboardEvent('keydown', {
    key: spec.key,
    code: spec.code ?? '',
    ctrlKey: !!spec.ctrl,
    metaKey: !!spec.meta,
    shiftKey: !!spec.shift,
    altKey: !!spec.alt,
    bubbles: true,
    cancelable: true,
  });
  if (target) Object.defineProperty(event, 'target', { value: target });
  return event;
}

const early: [string, KeySpec, boolean][] = [
  ['F5', { key: 'F5' }, true],
  ['Shift+F5', { key: 'F5', shift: true }, true],
  ['F7', { key: 'F7' }, true],
  ['BrowserRefresh', { key: 'BrowserRefresh' }, true],
  ['Ctrl+R', { key: 'r', code: 'KeyR', ctrl: true }, true],
  ['Ctrl+R on another layout', { key: 'к', code: 'KeyR', ctrl: true }, true],
  ['Meta+G', { key: 'g', meta: true }, true],
  ['Ctrl+L', { key: 'l', ctrl: true }, true],
  ['Ctrl+0', { key: '0', code: 'Digit0', ctrl: true }, true],
  ['Ctrl+NumpadAdd', { key: '+', code: 'NumpadAdd', ctrl: true }, true],
  ['Ctrl+=', { key: '=', ctrl: true }, true],
  ['Ctrl+Shift+I', { key: 'I', code: 'KeyI', ctrl: true, shift: true }, true],
  ['Meta+Alt+J', { key: 'j', meta: true, alt: true }, true],
  ['Meta+[', { key: '[', meta: true }, true],
  ['Meta+BracketRight', { key: 'x', code: 'BracketRight', meta: true }, true],
  ['Alt+ArrowLeft', { key: 'ArrowLeft', alt: true }, true],
  ['plain r', { key: 'r', code: 'KeyR' }, false],
  ['Ctrl+C', { key: 'c', ctrl: true }, false],
  ['Ctrl+A', { key: 'a', ctrl: true }, false],
  ['plain 0', { key: '0', code: 'Digit0' }, false],
  ['ArrowLeft', { key: 'ArrowLeft' }, false],
];

describe('early input guard', () => {
  it.each(early)('%s blocked: %s', (_label, spec, blocked) => {
    expect(earlyGuardBlocksKey(keyEvent(spec))).toBe(blocked);
  });

  it('swallows blocked events before any other listener and installs once per document', () => {
    const remove = installEarlyInputGuard(document);
    expect(installEarlyInputGuard(document)).toBe(remove);
    const seen: string[] = [];
    const spy = (e: Event) => seen.push(e.type);
    document.addEventListener('keydown', spy, true);
    document.addEventListener('contextmenu', spy, true);
    document.addEventListener('mousedown', spy, true);

    const f5 = keyEvent({ key: 'F5' });
    document.body.dispatchEvent(f5);
    const menu = new MouseEvent('contextmenu', { bubbles: true, cancelable: true });
    document.body.dispatchEvent(menu);
    const back = new MouseEvent('mousedown', { button: 3, bubbles: true, cancelable: true });
    document.body.dispatchEvent(back);
    const left = new MouseEvent('mousedown', { button: 0, bubbles: true, cancelable: true });
    document.body.dispatchEvent(left);

    expect([f5.defaultPrevented, menu.defaultPrevented, back.defaultPrevented, left.defaultPrevented]).toEqual([true, true, true, false]);
    expect(seen).toEqual(['mousedown']);

    remove();
    const later = keyEvent({ key: 'F5' });
    document.body.dispatchEvent(later);
    expect(later.defaultPrevented).toBe(false);
    expect(installEarlyInputGuard(document)).not.toBe(remove);
    installEarlyInputGuard(document)();
    document.removeEventListener('keydown', spy, true);
    document.removeEventListener('contextmenu', spy, true);
    document.removeEventListener('mousedown', spy, true);
  });
});

function make(html: string): HTMLElement {
  const host = document.createElement('div');
  host.innerHTML = html;
  document.body.appendChild(host);
  return host;
}

describe('editable targets', () => {
  afterEach(() => {
    document.body.innerHTML = '';
  });

  it.each([
    ['<input id="t">', true],
    ['<input id="t" type="">', true],
    ['<input id="t" type="EMAIL">', true],
    ['<input id="t" type="checkbox">', false],
    ['<input id="t" type="Submit">', false],
    ['<textarea id="t"></textarea>', true],
    ['<div role="textbox"><span id="t">x</span></div>', true],
    ['<div contenteditable=""><b id="t">x</b></div>', true],
    ['<div contenteditable="plaintext-only" id="t"></div>', true],
    ['<div contenteditable="true"><p contenteditable="false"><span id="t">x</span></p></div>', true],
    ['<button id="t">b</button>', false],
    ['<div id="t">plain</div>', false],
  ])('%s editable: %s', (html, expected) => {
    const host = make(html);
    expect(isEditableContextTarget(host.querySelector('#t'))).toBe(expected);
  });

  it('reads a text node through its parent and refuses non-elements', () => {
    const host = make('<textarea>abc</textarea><p>xyz</p>');
    expect(isEditableContextTarget(host.querySelector('textarea')!.firstChild)).toBe(true);
    expect(isEditableContextTarget(host.querySelector('p')!.firstChild)).toBe(false);
    expect(isEditableContextTarget(window)).toBe(false);
    expect(isEditableContextTarget(null)).toBe(false);
  });
});

describe('after-boot policy', () => {
  afterEach(() => {
    document.body.innerHTML = '';
  });

  const cases: [string, KeySpec, 'macos' | 'windows' | 'other', boolean][] = [
    ['F5', { key: 'F5' }, 'windows', true],
    ['F7 passes', { key: 'F7' }, 'windows', false],
    ['BrowserRefresh passes', { key: 'BrowserRefresh' }, 'other', false],
    ['Ctrl+0 passes', { key: '0', code: 'Digit0', ctrl: true }, 'windows', false],
    ['Ctrl+P on Windows', { key: 'p', ctrl: true }, 'windows', true],
    ['Meta+P on Windows passes', { key: 'p', meta: true }, 'windows', false],
    ['Meta+P on macOS', { key: 'p', meta: true }, 'macos', true],
    ['Ctrl+P on macOS passes', { key: 'p', ctrl: true }, 'macos', false],
    ['Ctrl+G passes', { key: 'g', ctrl: true }, 'windows', false],
    ['Ctrl+Shift+I on Windows', { key: 'I', ctrl: true, shift: true }, 'windows', true],
    ['Ctrl+Shift+I on macOS passes', { key: 'I', ctrl: true, shift: true }, 'macos', false],
    ['Meta+Alt+I on macOS', { key: 'i', meta: true, alt: true }, 'macos', true],
    ['Meta+Alt+I on Windows passes', { key: 'i', meta: true, alt: true }, 'windows', false],
    ['Meta+] everywhere', { key: ']', meta: true }, 'other', true],
    ['Alt+ArrowRight', { key: 'ArrowRight', alt: true }, 'macos', true],
  ];

  it.each(cases)('%s', (_label, spec, platform, blocked) => {
    expect(shouldBlockWebviewShortcut(keyEvent(spec), platform)).toBe(blocked);
  });

  it('lets Alt+ArrowLeft move the caret in text on macOS only', () => {
    const input = make('<input>').querySelector('input')!;
    expect(shouldBlockWebviewShortcut(keyEvent({ key: 'ArrowLeft', alt: true }, input), 'macos')).toBe(false);
    expect(shouldBlockWebviewShortcut(keyEvent({ key: 'ArrowLeft', alt: true }, input), 'windows')).toBe(true);
  });

  it('keeps the edit menu for text fields and blocks it elsewhere', () => {
    const remove = installContextMenuPolicy();
    const host = make('<input id="text"><input id="box" type="checkbox"><button id="btn">b</button>');
    const fire = (id: string) => {
      const event = new MouseEvent('contextmenu', { bubbles: true, cancelable: true });
      host.querySelector(`#${id}`)!.dispatchEvent(event);
      return event.defaultPrevented;
    };
    expect([fire('text'), fire('box'), fire('btn')]).toEqual([false, true, true]);
    remove();
    expect(fire('btn')).toBe(false);
  });

  it('installs nothing when disabled', () => {
    const remove = installContextMenuPolicy(false);
    const event = keyEvent({ key: 'F5' });
    document.body.dispatchEvent(event);
    expect(event.defaultPrevented).toBe(false);
    remove();
  });
});
