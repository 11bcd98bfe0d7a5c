// @vitest-environment node
import { describe, it, expect } from 'vitest';
import { tablesAsJson } from '../build-support/localeTablesAsJson';
import { parsedOnFirstRead, type LangCode, type TableSource } from '../src/i18n/languages';
import type { LocaleTable } from '../src/i18n/types';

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
    expect(rewritten!.startsWith('const table = () => JSON.parse(')).toBe(true);
    expect((tableOf(rewritten!) as () => unknown)()).toEqual(tableOf(code));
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

describe('language tables parsed when first read', () => {
  it('parses a table once, on its first read, and lists every language without parsing', () => {
    const parsed: string[] = [];
    const source = (code: string) => () => {
      parsed.push(code);
      return { 'app.name': `Tessarin ${code}` } as unknown as LocaleTable;
    };
    const plain = { 'app.name': 'Tessarin' } as unknown as LocaleTable;
    const tables = parsedOnFirstRead({ en: plain, fr: source('fr'), ar: source('ar') } as unknown as Record<LangCode, TableSource>);
    expect(Object.keys(tables)).toEqual(['en', 'fr', 'ar']);
    expect(parsed).toEqual([]);
    expect(tables.en).toBe(plain);
    const french = tables.fr;
    expect(french).toEqual({ 'app.name': 'Tessarin fr' });
    expect(tables.fr).toBe(french);
    expect(parsed).toEqual(['fr']);
    expect(Object.keys(tables)).toEqual(['en', 'fr', 'ar']);
  });
});
