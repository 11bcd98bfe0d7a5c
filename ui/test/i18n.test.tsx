import { describe, it, expect, beforeEach, afterEach } from 'vitest';
import { act } from 'react';
import { createRoot, type Root } from 'react-dom/client';
import {
  LANGUAGES,
  TABLES,
  detectLanguage,
  matchLanguage,
  translate,
  type LangCode,
} from '../src/i18n/languages';
import { I18nProvider, useI18n } from '../src/i18n/I18nProvider';
import en from '../src/i18n/locales/en';
import zhCN from '../src/i18n/locales/zh-CN';
import { FIXED_ENGLISH, FIXED_TEXTS, KEY_GROUPS } from './support/fixedTexts';

(globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;

// Tables whose translation has not been written yet: they may leave entries null
// (falling back to English). A translated table must carry every text.
const NOT_YET_TRANSLATED: LangCode[] = ['zh-TW', 'ja', 'ko', 'fr', 'de', 'es', 'pt-BR', 'ru', 'ar'];

const placeholders = (text: string) => [...text.matchAll(/\{([A-Za-z]+)\}/g)].map((m) => m[1]).sort();

describe('language tables', () => {
  const englishKeys = Object.keys(en).sort();

  it('English has all 392 keys', () => {
    expect(englishKeys).toHaveLength(392);
    for (const key of englishKeys) expect((en as Record<string, string>)[key].length).toBeGreaterThan(0);
  });

  it.each(LANGUAGES.map((l) => l.code))('%s has exactly the English keys and placeholders', (code) => {
    const table = TABLES[code] as Record<string, string | null>;
    expect(Object.keys(table).sort()).toEqual(englishKeys);
    for (const key of englishKeys) {
      const text = table[key];
      if (text === null) {
        expect(NOT_YET_TRANSLATED, `${code} misses ${key}`).toContain(code);
        continue;
      }
      expect(placeholders(text), `${code} ${key}`).toEqual(placeholders((en as Record<string, string>)[key]));
    }
  });

  it.each(LANGUAGES.map((l) => l.code))('%s names exactly the fixed keys, group by group', (code) => {
    const keys = Object.keys(TABLES[code]);
    for (const [group, groupKeys] of Object.entries(KEY_GROUPS)) {
      const inTable = keys.filter((key) => key === group || key.startsWith(`${group}.`)).sort();
      expect(inTable, `${code} ${group}`).toEqual([...groupKeys].sort());
    }
    expect(keys.sort()).toEqual(Object.values(KEY_GROUPS).flat().sort());
  });

  it('English and Chinese carry the fixed texts word for word', () => {
    const english = en as Record<string, string>;
    const chinese = zhCN as Record<string, string | null>;
    for (const [key, text] of Object.entries(FIXED_TEXTS)) {
      expect(english[key], key).toBe(text.en);
      expect(chinese[key], key).toBe(text.zhCN);
    }
    for (const [key, text] of Object.entries(FIXED_ENGLISH)) expect(english[key], key).toBe(text);
  });

  it('app.name is Tessarin everywhere', () => {
    for (const l of LANGUAGES) expect(translate(l.code, 'app.name')).toBe('Tessarin');
  });
});

describe('choosing the language', () => {
  it.each([
    ['zh-TW', ['en-US'], 'zh-TW'],
    ['xx', ['de-AT', 'en'], 'de'],
    [null, ['de-AT', 'en'], 'de'],
    [null, ['zh-Hant-HK'], 'zh-TW'],
    [null, ['sv', 'fi'], 'en'],
    [null, [], 'en'],
    [null, [''], 'en'],
    ['ZH-cn', ['fr-CA'], 'fr'],
  ])('stored %p with browser %j gives %s', (stored, browser, expected) => {
    expect(detectLanguage(stored, browser)).toBe(expected);
  });

  it.each([
    ['zh', 'zh-CN'],
    ['zh-cn', 'zh-CN'],
    ['zh-SG', 'zh-CN'],
    ['zh-Hans', 'zh-CN'],
    ['zh-hk', 'zh-TW'],
    ['zh-Hant-TW', 'zh-TW'],
    ['zh-MO', 'zh-TW'],
    ['pt-PT', 'pt-BR'],
    ['pt', 'pt-BR'],
    ['en-GB', 'en'],
    ['ar-EG', 'ar'],
    ['pt-BR', 'pt-BR'],
    ['ja-JP', 'ja'],
    ['', undefined],
    ['tlh', undefined],
  ])('%s maps to %s', (tag, expected) => {
    expect(matchLanguage(tag)).toBe(expected);
  });
});

describe('translate', () => {
  it('falls back to English, then to the key', () => {
    expect(translate('de', 'nav.back')).toBe('Back');
    expect(translate('zh-CN', 'nav.back')).toBe('返回');
    expect(translate('zh-CN', 'no.such.key')).toBe('no.such.key');
  });

  it('replaces every occurrence of a placeholder and leaves unknown ones', () => {
    const action = translate('en', 'progress.pause');
    expect(translate('en', 'progress.stopRejected', { action })).toBe(
      'The backend rejected the Pause request. The task is still running; try again.',
    );
    expect(translate('en', 'success.flow', { from: '1.0' })).toBe('Updated 1.0 → {to}');
    expect(translate('en', 'app.name', { x: 1 })).toBe('Tessarin');
    // A value is inserted as text, never re-read as a pattern.
    expect(translate('en', 'home.source', { source: '$&{source}' })).toBe('Source: $&{source}');
  });
});

describe('I18nProvider', () => {
  let host: HTMLDivElement;
  let root: Root;
  let api: ReturnType<typeof useI18n> | undefined;

  function Probe() {
    api = useI18n();
    return <span>{api.t('nav.back')}</span>;
  }

  beforeEach(() => {
    localStorage.clear();
    host = document.createElement('div');
    root = createRoot(host);
  });
  afterEach(() => act(() => root.unmount()));

  it('starts from the stored choice, writes lang and dir, and switches right to left', async () => {
    localStorage.setItem('tvq.lang', 'zh-CN');
    await act(async () => root.render(<I18nProvider><Probe /></I18nProvider>));
    expect(host.textContent).toBe('返回');
    expect(document.documentElement.lang).toBe('zh-CN');
    expect(document.documentElement.dir).toBe('ltr');

    act(() => api!.setLang('ar'));
    expect(document.documentElement.dir).toBe('rtl');
    expect(localStorage.getItem('tvq.lang')).toBe('ar');
    expect(api!.lang).toBe('ar');
    expect(host.textContent).toBe('Back');

    act(() => api!.setLang('en'));
    expect(document.documentElement.dir).toBe('ltr');
  });

  it('throws outside the provider', () => {
    const Bad = () => {
      useI18n();
      return null;
    };
    const r = createRoot(document.createElement('div'));
    expect(() => act(() => r.render(<Bad />))).toThrow('useI18n must be used within I18nProvider');
  });
});
