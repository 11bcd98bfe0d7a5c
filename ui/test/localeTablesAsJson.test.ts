// @vitest-environment node
import { describe, it, expect } from 'vitest';
import { tablesAsJson } from '../build-support/localeTablesAsJson';

// Runs a module body that defines `table` and hands it back.
function tableOf(code: string): unknown {
  return new Function(`${code}\nreturn table;`)();
}

describe('language tables as JSON text', () => {
  it('keeps every key and text, quotes and escapes included', () => {
    const code = [
      'const table = {',
      '  "app.name": "Tessarin",',
      '  plain: "x",',
      "  'home.skip.toast': \"Skipped {version}; it's \\\"gone\\\"\\n\\u00e9 \\u{1F600}\",",
      '  quotes: `"{name}" can\'t`,',
      '  "dup": "first",',
      '  "dup": "second",',
      '};',
    ].join('\n');
    const rewritten = tablesAsJson(code);
    expect(rewritten).toContain('JSON.parse(');
    expect(tableOf(rewritten!)).toEqual(tableOf(code));
    expect(rewritten!.startsWith('const table = JSON.parse(')).toBe(true);
  });

  it.each([
    ['a computed key', 'const table = { ["a" + "b"]: "x" };'],
    ['a value that is not a text', 'const table = { a: 1 };'],
    ['a template text', 'const table = { a: `x${1}` };'],
    ['a spread', 'const base = 1; const table = { ...base };'],
    ['a method', 'const table = { a() { return "x"; } };'],
    ['a prototype key', 'const table = { "__proto__": "x" };'],
    ['two objects', 'const a = { x: "1" }; const table = { y: "2" };'],
    ['no object', 'const table = "x";'],
  ])('leaves a module with %s to the caller', (_name, code) => {
    expect(tablesAsJson(code)).toBeNull();
  });
});
