import { createContext, useCallback, useContext, useLayoutEffect, useMemo, useState, type ReactNode } from 'react';
import { withViewTransition } from '../theme';
import {
  LANG_STORAGE_KEY,
  browserLanguages,
  detectLanguage,
  directionOf,
  readStoredLang,
  translate,
  type LangCode,
  type Translate,
} from './languages';

export interface I18nValue {
  lang: LangCode;
  setLang: (code: LangCode) => void;
  t: Translate;
}

const I18nContext = createContext<I18nValue | null>(null);

function applyToPage(code: LangCode): void {
  const root = document.documentElement;
  root.lang = code;
  root.dir = directionOf(code);
}

export function I18nProvider({ children }: { children: ReactNode }) {
  const [lang, setLangState] = useState<LangCode>(() => detectLanguage(readStoredLang(), browserLanguages()));

  useLayoutEffect(() => {
    applyToPage(lang);
  }, [lang]);

  const setLang = useCallback((code: LangCode) => {
    try {
      window.localStorage.setItem(LANG_STORAGE_KEY, code);
    } catch {
      // Storage may be unavailable; the choice then lasts for this page only.
    }
    applyToPage(code);
    withViewTransition(() => setLangState(code));
  }, []);

  const t = useCallback<Translate>((key, vars) => translate(lang, key, vars), [lang]);
  const value = useMemo(() => ({ lang, setLang, t }), [lang, setLang, t]);
  return <I18nContext.Provider value={value}>{children}</I18nContext.Provider>;
}

export function useI18n(): I18nValue {
  const value = useContext(I18nContext);
  if (!value) throw new Error('useI18n must be used within I18nProvider');
  return value;
}
