import type en from './locales/en';

export type MessageKey = keyof typeof en;
/** A language's table: every key, null where the text is not translated yet. */
export type LocaleTable = Record<MessageKey, string | null>;
