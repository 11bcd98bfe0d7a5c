import en from './locales/en';
import zhCN from './locales/zh-CN';
import zhTW from './locales/zh-TW';
import ja from './locales/ja';
import ko from './locales/ko';
import fr from './locales/fr';
import de from './locales/de';
import es from './locales/es';
import ptBR from './locales/pt-BR';
import ru from './locales/ru';
import ar from './locales/ar';
import type { LocaleTable, MessageKey } from './types';
import type { LangCode } from './detect';

export * from './detect';

// In the build each table module hands over a function that parses its JSON
// text (build-support/localeTablesAsJson.ts): a table is parsed when it is
// first read, so the start pays for English and the user's language only.
export type TableSource = LocaleTable | (() => LocaleTable);

export function parsedOnFirstRead(sources: Record<LangCode, TableSource>): Record<LangCode, LocaleTable> {
  const tables = {} as Record<LangCode, LocaleTable>;
  for (const code of Object.keys(sources) as LangCode[]) {
    const source = sources[code];
    Object.defineProperty(tables, code, {
      enumerable: true,
      configurable: true,
      get() {
        const table = typeof source === 'function' ? source() : source;
        Object.defineProperty(tables, code, { value: table, enumerable: true });
        return table;
      },
    });
  }
  return tables;
}

export const TABLES: Record<LangCode, LocaleTable> = parsedOnFirstRead({
  en,
  'zh-CN': zhCN,
  'zh-TW': zhTW,
  ja,
  ko,
  fr,
  de,
  es,
  'pt-BR': ptBR,
  ru,
  ar,
});

export type Placeholders = Record<string, unknown>;

/** Looks a key up in `lang`, then English, then gives the key itself; fills `{name}` placeholders. */
export function translate(lang: LangCode, key: string, vars?: Placeholders): string {
  const own = (TABLES[lang] as Record<string, string | undefined>)[key];
  const english = (TABLES.en as Record<string, string | undefined>)[key];
  let text = typeof own === 'string' ? own : typeof english === 'string' ? english : key;
  if (vars) {
    for (const [name, value] of Object.entries(vars)) {
      text = text.split(`{${name}}`).join(String(value));
    }
  }
  return text;
}

export type Translate = (key: MessageKey | string, vars?: Placeholders) => string;
