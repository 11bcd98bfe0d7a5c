import type en from './locales/en';

export type MessageKey = keyof typeof en;
/** A language's table: a text for every key, so a missing one fails the type check. */
export type LocaleTable = Record<MessageKey, string>;
