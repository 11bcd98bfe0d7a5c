// Language choice without the tables, so that early screens can use it cheaply.
export type LangCode = 'en' | 'zh-CN' | 'zh-TW' | 'ja' | 'ko' | 'fr' | 'de' | 'es' | 'pt-BR' | 'ru' | 'ar';
export type TextDirection = 'ltr' | 'rtl';

export interface Language {
  code: LangCode;
  native: string;
  dir: TextDirection;
}

export const LANGUAGES: readonly Language[] = [
  { code: 'en', native: 'English', dir: 'ltr' },
  { code: 'zh-CN', native: '简体中文', dir: 'ltr' },
  { code: 'zh-TW', native: '繁體中文', dir: 'ltr' },
  { code: 'ja', native: '日本語', dir: 'ltr' },
  { code: 'ko', native: '한국어', dir: 'ltr' },
  { code: 'fr', native: 'Français', dir: 'ltr' },
  { code: 'de', native: 'Deutsch', dir: 'ltr' },
  { code: 'es', native: 'Español', dir: 'ltr' },
  { code: 'pt-BR', native: 'Português', dir: 'ltr' },
  { code: 'ru', native: 'Русский', dir: 'ltr' },
  { code: 'ar', native: 'العربية', dir: 'rtl' },
];

export const LANG_STORAGE_KEY = 'tvq.lang';


const CODES = new Set<string>(LANGUAGES.map((l) => l.code));

export function isLangCode(value: unknown): value is LangCode {
  return typeof value === 'string' && CODES.has(value);
}

export function directionOf(code: LangCode): TextDirection {
  return LANGUAGES.find((l) => l.code === code)?.dir ?? 'ltr';
}

/** Maps one browser language tag to one of our codes, or undefined. */
export function matchLanguage(tag: string): LangCode | undefined {
  if (typeof tag !== 'string') return undefined;
  const lower = tag.toLowerCase();
  if (lower === '') return undefined;
  if (lower.startsWith('zh')) {
    const subtags = lower.split('-');
    return subtags.some((s) => s === 'tw' || s === 'hk' || s === 'mo' || s === 'hant') ? 'zh-TW' : 'zh-CN';
  }
  if (isLangCode(tag)) return tag;
  const primary = lower.split('-')[0];
  return LANGUAGES.find((l) => l.code.toLowerCase().split('-')[0] === primary)?.code;
}

/** The stored choice wins when valid; then the browser's languages in order; then English. */
export function detectLanguage(stored: unknown, browserLanguages: readonly string[]): LangCode {
  if (isLangCode(stored)) return stored;
  for (const tag of browserLanguages) {
    const code = matchLanguage(tag);
    if (code) return code;
  }
  return 'en';
}

export function browserLanguages(withSingleFallback = true): string[] {
  if (typeof navigator === 'undefined') return [];
  if (Array.isArray(navigator.languages) && navigator.languages.length > 0) return [...navigator.languages];
  if (!withSingleFallback) return [];
  return [navigator.language ?? ''];
}

export function readStoredLang(): string | null {
  try {
    return window.localStorage.getItem(LANG_STORAGE_KEY);
  } catch {
    return null;
  }
}

