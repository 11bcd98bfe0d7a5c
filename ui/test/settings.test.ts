import { describe, it, expect, beforeEach } from 'vitest';
import { normalizeSettings, readCachedSettings, DEFAULT_SETTINGS } from '../src/settingsModel';

describe('settings normalisation', () => {
  it('derives the check switches from a lone periodicCheck', () => {
    const s = normalizeSettings({ periodicCheck: false });
    expect(s.autoCheck).toBe(false);
    expect(s.periodicCheck).toBe(false);
    expect(s.checkOnStartup).toBe(true);
    expect(s.periodicCheckIntervalSeconds).toBe(900);
    expect(s.signedOnly).toBe(true);
  });

  it('falls back to the legacy autoCheck for both switches', () => {
    const s = normalizeSettings({ autoCheck: false });
    expect([s.periodicCheck, s.checkOnStartup, s.autoCheck]).toEqual([false, false, false]);
  });

  it.each([
    [30, 60],
    [10_000_000, 604800],
    ['soon', 900],
    [null, 60],
    ['', 60],
    [120.9, 120],
    ['3600', 3600],
    [undefined, 900],
    [Infinity, 900],
  ])('interval %p becomes %p', (input, expected) => {
    expect(normalizeSettings({ periodicCheckIntervalSeconds: input }).periodicCheckIntervalSeconds).toBe(expected);
  });

  it.each([
    [{ source: 'custom', customUrl: '   ' }, 'auto', ''],
    [{ source: 'custom', customUrl: ' https://m.example/x ' }, 'custom', 'https://m.example/x'],
    [{ source: 'weird' }, 'weird', ''],
    [{ source: 7 }, 'auto', ''],
    [{}, 'auto', ''],
    [{ source: 'mirror', customUrl: 5 }, 'mirror', ''],
  ])('source of %j is %s with url %j', (input, source, url) => {
    const s = normalizeSettings(input);
    expect(s.source).toBe(source);
    expect(s.customUrl).toBe(url);
  });

  it.each([
    [{ proxyMode: 'socks' }, 'system', ''],
    [{ proxyMode: 'direct' }, 'direct', ''],
    [{ proxyMode: 'custom', customProxyUrl: ' ' }, 'system', ''],
    [{ proxyMode: 'custom', customProxyUrl: ' http://127.0.0.1:7890 ' }, 'custom', 'http://127.0.0.1:7890'],
  ])('proxy of %j is %s', (input, mode, url) => {
    const s = normalizeSettings(input);
    expect(s.proxyMode).toBe(mode);
    expect(s.customProxyUrl).toBe(url);
  });

  it.each([
    [{ platform: 'linux', target: 'a', version: '1', skippedAt: 1 }, null],
    [
      { platform: 'windows', target: ' t ', version: ' 1.2 ', skippedAt: -5 },
      { platform: 'windows', target: 't', version: '1.2', skippedAt: 0 },
    ],
    [
      { platform: 'macos', target: 'b', version: '3', skippedAt: '1700.7' },
      { platform: 'macos', target: 'b', version: '3', skippedAt: 1700 },
    ],
    [{ platform: 'macos', target: ' ', version: '3', skippedAt: 1 }, null],
    [{ platform: 'macos', target: 'b', version: '3', skippedAt: 'never' }, null],
    ['yesterday', null],
  ])('skipped update %j becomes %j', (input, expected) => {
    expect(normalizeSettings({ skippedCodexUpdate: input }).skippedCodexUpdate).toEqual(expected);
  });

  it('keeps unknown keys and schemaVersion, blanks skin texts to null', () => {
    const s = normalizeSettings({ schemaVersion: 3, futureKey: 'x', codexTheme: '  ', codexThemeDir: ' /d ', disableCodexSelfUpdates: 'yes' });
    expect(s.schemaVersion).toBe(3);
    expect(s.futureKey).toBe('x');
    expect(s.codexTheme).toBeNull();
    expect(s.codexThemeDir).toBe(' /d ');
    expect(s.disableCodexSelfUpdates).toBe(false);
  });

  it('turns a non-object into the defaults', () => {
    expect(normalizeSettings(null)).toEqual({ ...DEFAULT_SETTINGS });
    expect(normalizeSettings([1, 2])).toEqual({ ...DEFAULT_SETTINGS });
  });
});

describe('settings cache', () => {
  beforeEach(() => localStorage.clear());

  it.each([
    ['missing', null],
    ['not JSON', '{oops'],
    ['not an object', '42'],
  ])('gives the defaults when the cache is %s', (_label, raw) => {
    if (raw !== null) localStorage.setItem('tvq.settings', raw);
    expect(readCachedSettings()).toEqual({ ...DEFAULT_SETTINGS });
  });

  it('normalises what it reads', () => {
    localStorage.setItem('tvq.settings', JSON.stringify({ periodicCheckIntervalSeconds: 5, proxyMode: 'x' }));
    const s = readCachedSettings();
    expect(s.periodicCheckIntervalSeconds).toBe(60);
    expect(s.proxyMode).toBe('system');
  });
});
