import { describe, it, expect } from 'vitest';
import { codexHomeText, formatDisplayDate, formatMegabytes, samePath } from '../src/format';

describe('display date', () => {
  it.each([
    ['empty text', ''],
    ['null', null],
    ['missing', undefined],
    ['an invalid text', 'not a date'],
    ['NaN', Number.NaN],
  ])('%s gives nothing', (_label, value) => {
    expect(formatDisplayDate(value, 'en')).toBe('');
  });

  it('reads numbers as Unix seconds and texts as dates, in the given language', () => {
    const fromSeconds = formatDisplayDate(1_700_000_000, 'en');
    const fromText = formatDisplayDate(new Date(1_700_000_000_000).toISOString(), 'en');
    expect(fromSeconds).toBe(fromText);
    expect(fromSeconds).toMatch(/2023/);
    expect(formatDisplayDate(0, 'en')).toMatch(/19(69|70)/);
  });

  it('falls back to the default local form for a language tag it cannot use', () => {
    expect(formatDisplayDate(1_700_000_000, 'not a tag!')).toBe(new Date(1_700_000_000_000).toLocaleString());
  });
});

describe('megabytes', () => {
  it.each([
    [0, '0.0 MB'],
    [1048576, '1.0 MB'],
    [1572864, '1.5 MB'],
    [157286400, '150.0 MB'],
    [104857, '0.1 MB'],
  ])('%d bytes read %s', (bytes, text) => {
    expect(formatMegabytes(bytes)).toBe(text);
  });
});

describe('paths', () => {
  it.each([
    ['%LOCALAPPDATA%\\Programs\\Codex', '%localappdata%/programs/codex/', true],
    ['  C:\\Codex\\\\ ', 'c:/codex', true],
    ['C:/Codex', 'C:/Codex2', false],
    ['/', '', true],
    ['D:\\a', 'C:\\a', false],
  ])('%j and %j are the same: %s', (a, b, same) => {
    expect(samePath(a, b)).toBe(same);
  });

  it('names the Codex home per platform', () => {
    expect(codexHomeText('windows')).toBe('%USERPROFILE%\\.codex');
    expect(codexHomeText('macos')).toBe('~/.codex');
    expect(codexHomeText('other')).toBe('~/.codex');
  });
});
