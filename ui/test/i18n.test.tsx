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
import { ROOT_TEXTS } from '../src/RootBoundary';
import zhCN from '../src/i18n/locales/zh-CN';
import { FIXED_ENGLISH, FIXED_TEXTS, KEY_GROUPS } from './support/fixedTexts';
import type { MessageKey } from '../src/i18n/types';

(globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;

const placeholders = (text: string) => [...text.matchAll(/\{([A-Za-z]+)\}/g)].map((m) => m[1]).sort();

// The languages translated from English (Chinese is written alongside it), each with
// its list of keys whose text is deliberately the English one (a name, an example address).
const TRANSLATED: LangCode[] = ['zh-TW', 'ja', 'ko', 'fr', 'de', 'es', 'pt-BR', 'ru', 'ar'];
const keepFiles = import.meta.glob<MessageKey[]>('./i18n-keep/*.ts', { eager: true, import: 'default' });
const keepList = (code: LangCode): MessageKey[] => keepFiles[`./i18n-keep/${code}.ts`] ?? [];

const SCRIPTS: Partial<Record<LangCode, RegExp>> = {
  'zh-TW': /\p{Script=Han}/u,
  ja: /[\p{Script=Han}\p{Script=Hiragana}\p{Script=Katakana}]/u,
  ko: /\p{Script=Hangul}/u,
  ru: /\p{Script=Cyrillic}/u,
  ar: /\p{Script=Arabic}/u,
};

// Characters that exist only in Simplified writing; Traditional text has its own
// form of each (這 設 載 關 開 請 發 單 數 為 務 時 …). Characters that are also
// Traditional words of their own (后, 里, 面, 干, 准 …) are left out.
const SIMPLIFIED_ONLY = [...'这设载关开请发单数为务时从执备应装错认选项当择动们还进过对实页启该护检测证签验镜态键级终统间长门问题显隐络连码输败误权确语闭储缓径钮简'];

// Placeholders whose value is a path, a version, a size or a count: in right-to-left
// text each sits between a first-strong isolate and its closing mark.
const LTR_VALUES = ['version', 'v', 'size', 'path', 'current', 'target', 'from', 'to', 'n', 'm'];

// Texts that name another control carry that control's label, so a reader finds it.
const NAMED_LABELS: [MessageKey, MessageKey[]][] = [
  ['settings.health.banner', ['settings.health.header', 'settings.more.header']],
  ['uninstall.needAdopt', ['home.external.cta']],
  ['home.error.sub', ['nav.settings']],
];

const textsOf = (code: LangCode) => Object.entries(TABLES[code]) as [MessageKey, string][];

describe('language tables', () => {
  const englishKeys = Object.keys(en).sort();

  it('English has the 392 screen keys, the web-link question and the label line', () => {
    const deepLinkKeys = englishKeys.filter((key) => key.startsWith('themes.deepLink.'));
    expect(deepLinkKeys).toEqual([
      'themes.deepLink.body',
      'themes.deepLink.cancel',
      'themes.deepLink.confirm',
      'themes.deepLink.restart',
      'themes.deepLink.rights',
      'themes.deepLink.rights.redistributable',
      'themes.deepLink.rights.sourceDirect',
      'themes.deepLink.rights.unconfirmed',
      'themes.deepLink.source',
      'themes.deepLink.sourceDefault',
      'themes.deepLink.title',
    ]);
    expect(englishKeys).toContain('settings.health.line');
    expect(englishKeys.length - deepLinkKeys.length - 1).toBe(392);
    for (const key of englishKeys) expect((en as Record<string, string>)[key].length).toBeGreaterThan(0);
  });

  it.each(LANGUAGES.map((l) => l.code))('%s has exactly the English keys and placeholders', (code) => {
    const table = TABLES[code] as Record<string, unknown>;
    expect(Object.keys(table).sort()).toEqual(englishKeys);
    for (const key of englishKeys) {
      const text = table[key];
      // The type admits no gap; this catches one forced past it.
      expect(typeof text === 'string' && text.trim() !== '', `${code} misses ${key}`).toBe(true);
      expect(placeholders(text as string), `${code} ${key}`).toEqual(placeholders((en as Record<string, string>)[key]));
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
    const chinese = zhCN as Record<string, string>;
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

describe('translated tables', () => {
  const english = en as Record<MessageKey, string>;

  it.each(TRANSLATED)('%s keeps an English text only where its keep list says so', (code) => {
    expect(keepFiles[`./i18n-keep/${code}.ts`], `${code} has no keep list`).toBeDefined();
    const keep = keepList(code);
    expect(new Set(keep).size, `${code} keep list repeats a key`).toBe(keep.length);
    for (const key of keep) expect(english[key], `${code} keeps unknown ${key}`).toBeDefined();
    for (const [key, text] of textsOf(code)) {
      if (text === english[key]) expect(keep, `${code} ${key} is still English`).toContain(key);
      // A stale entry would let a later English copy of the key pass unnoticed.
      else expect(keep, `${code} keeps ${key}, which is translated`).not.toContain(key);
    }
  });

  it.each(Object.keys(SCRIPTS) as LangCode[])('%s writes every text in its script', (code) => {
    const keep = keepList(code);
    for (const [key, text] of textsOf(code)) {
      // A pattern of placeholders and punctuation alone has no script to be written in.
      const words = text.replace(/\{[A-Za-z]+\}/g, '');
      if (!keep.includes(key) && /\p{L}/u.test(words)) expect(text, `${code} ${key}`).toMatch(SCRIPTS[code]!);
    }
  });

  it('zh-TW uses no Simplified-only character', () => {
    for (const [key, text] of textsOf('zh-TW')) {
      const found = [...text].filter((c) => SIMPLIFIED_ONLY.includes(c));
      expect(found, `zh-TW ${key}: ${text}`).toEqual([]);
    }
  });

  it('ar isolates come in pairs around a placeholder, and every value placeholder is isolated', () => {
    const keep = keepList('ar');
    for (const [key, text] of textsOf('ar')) {
      const rest = text.replace(/\u2068\{[A-Za-z]+\}\u2069/g, '');
      expect(rest, `ar ${key} has a stray isolate mark`).not.toMatch(/[\u2066-\u2069]/);
      // A text kept as in English ("~{size}") is shown in a left-to-right box of its own.
      if (keep.includes(key)) continue;
      for (const name of placeholders(text).filter((p) => LTR_VALUES.includes(p))) {
        expect(text, `ar ${key} leaves {${name}} unisolated`).toContain(`\u2068{${name}}\u2069`);
      }
    }
  });

  it('ar uses the Arabic comma and question mark', () => {
    const keep = keepList('ar');
    for (const [key, text] of textsOf('ar')) {
      if (!keep.includes(key)) expect(text.replace(/https?:\/\/\S+/g, ''), `ar ${key}`).not.toMatch(/[,?]/);
    }
  });

  it('ar crash texts say what the root crash screen says in Arabic', () => {
    const root = ROOT_TEXTS.ar;
    for (const [key, line] of [
      ['crash.reload', root.reload],
      ['crash.quit', root.quit],
      ['crash.bodyActive', root.active],
      ['crash.bodyCritical', root.critical],
      ['crash.bodyPaused', root.paused],
    ] as const) {
      expect(TABLES.ar[key], key).toBe(line);
    }
  });

  it.each(TRANSLATED)('%s names other controls by their own labels', (code) => {
    const table = TABLES[code];
    for (const [key, labels] of NAMED_LABELS) {
      for (const label of labels) {
        expect(table[key].toLocaleLowerCase(code), `${code} ${key}`).toContain(table[label].toLocaleLowerCase(code));
      }
    }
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
    const german = TABLES.de as Record<string, string | undefined>;
    const own = german['nav.back'];
    delete german['nav.back'];
    try {
      expect(translate('de', 'nav.back')).toBe('Back');
    } finally {
      german['nav.back'] = own;
    }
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
    expect(host.textContent).toBe(translate('ar', 'nav.back'));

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
