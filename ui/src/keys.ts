// Shared key matching for the input guards: keys compare in lower case by `key` and
// by `code`; a single letter also matches its `Key<letter>` code.

export function keyIs(event: KeyboardEvent, name: string): boolean {
  const key = (event.key || '').toLowerCase();
  const code = (event.code || '').toLowerCase();
  const want = name.toLowerCase();
  if (key === want || code === want) return true;
  return want.length === 1 && /[a-z]/.test(want) && code === `key${want}`;
}

export function keyIsAny(event: KeyboardEvent, names: readonly string[]): boolean {
  return names.some((n) => keyIs(event, n));
}

/** Matches only on `key` (for symbols whose `code` differs between layouts). */
export function keyValueIs(event: KeyboardEvent, values: readonly string[]): boolean {
  return values.includes(event.key);
}

export function codeIs(event: KeyboardEvent, codes: readonly string[]): boolean {
  const code = (event.code || '').toLowerCase();
  return codes.some((c) => c.toLowerCase() === code);
}

export const LONE_KEYS_EARLY = ['F3', 'F5', 'F7', 'F12', 'BrowserBack', 'BrowserForward', 'BrowserRefresh', 'BrowserSearch'];
export const LONE_KEYS_AFTER = ['F3', 'F5', 'F12', 'BrowserBack', 'BrowserForward'];
export const DEVTOOLS_LETTERS = ['i', 'j', 'c'];
export const HISTORY_BRACKET_KEYS = ['[', ']'];
export const HISTORY_BRACKET_CODES = ['BracketLeft', 'BracketRight'];
export const BACK_FORWARD_BUTTONS = [3, 4];
