import type { MessageKey } from './i18n/types';
import type { Translate } from './i18n/languages';

/**
 * A text of the language tables with its values, kept as such and rendered only
 * when shown, so that a screen holding it follows a change of the language. A
 * value may itself be a key of the tables.
 */
export interface TableText {
  key: MessageKey;
  vars?: Record<string, string | { key: MessageKey }>;
}

export function renderText(text: TableText, t: Translate): string {
  if (!text.vars) return t(text.key);
  const vars: Record<string, string> = {};
  for (const [name, value] of Object.entries(text.vars)) vars[name] = typeof value === 'string' ? value : t(value.key);
  return t(text.key, vars);
}

/**
 * A failure as a screen keeps it: its text from the language tables (rendered
 * when shown) or, for a text that came from elsewhere, that text as it came.
 */
export interface UiFailure {
  code: string;
  text: TableText | { raw: string };
  /** The native side's own message, shown behind the details toggle when it adds something. */
  detail: string | null;
}

/** A failure as the screen shows it now, in the current language. */
export interface ShownFailure {
  code: string;
  message: string;
  detail: string | null;
}

export function showFailure(failure: UiFailure, t: Translate): ShownFailure {
  const message = 'raw' in failure.text ? failure.text.raw : renderText(failure.text, t);
  const detail = failure.detail !== null && failure.detail !== message && failure.detail !== failure.code ? failure.detail : null;
  return { code: failure.code, message, detail };
}

export interface CommandError {
  code?: string;
  message?: string;
}

function isObject(value: unknown): value is Record<string, unknown> {
  return value !== null && typeof value === 'object';
}

function hasText(value: unknown): value is string {
  return typeof value === 'string' && value.trim() !== '';
}

/** Any object with a text `code` or a text `message` counts as an error record. */
export function isErrorRecord(value: unknown): value is CommandError {
  return isObject(value) && (typeof value.code === 'string' || typeof value.message === 'string');
}

function safeJson(value: unknown): string {
  try {
    return JSON.stringify(value) ?? String(value);
  } catch {
    return String(value);
  }
}

export function errorMessage(error: unknown): string {
  if (error instanceof Error) return error.message;
  if (typeof error === 'string') return error;
  if (isErrorRecord(error)) {
    if (hasText(error.message)) return error.message;
    if (hasText(error.code)) return error.code;
    return safeJson(error);
  }
  return String(error);
}

export function errorCode(error: unknown): string | undefined {
  if (isObject(error) && hasText(error.code)) return error.code;
  return undefined;
}

export function isDownloadCancelled(error: unknown): boolean {
  return errorMessage(error).toLowerCase().includes('download cancelled');
}

export const ERROR_TEXT_KEYS: Readonly<Record<string, MessageKey>> = Object.freeze({
  network: 'error.network',
  timeout: 'error.timeout',
  disk_space: 'error.disk_space',
  disk_write: 'error.disk_write',
  permission: 'error.permission',
  signature: 'error.signature',
  artifact: 'error.artifact',
  incompatible: 'error.incompatible',
  install: 'error.install',
  cancelled: 'progress.cancelled',
  operation_busy: 'error.busy',
  stale_expectation: 'home.stale.rechecked',
  unsupported_platform: 'error.unsupported',
  internal_error: 'error.generic',
  engine_error: 'error.generic',
  contract_mismatch: 'error.generic',
});

export function textKeyForCode(code: string): MessageKey {
  return Object.prototype.hasOwnProperty.call(ERROR_TEXT_KEYS, code) ? ERROR_TEXT_KEYS[code] : 'error.generic';
}

/** A rejection as a screen keeps it: the text of its code, its own message as the detail. */
export function describeFailure(error: unknown): UiFailure {
  const code = errorCode(error) ?? 'unknown';
  const raw = errorMessage(error).trim();
  return { code, text: { key: textKeyForCode(code) }, detail: raw !== '' ? raw : null };
}

export function failureMessage(error: unknown, t: Translate): string {
  return showFailure(describeFailure(error), t).message;
}

export function localFailure(message: string, code = 'unknown'): UiFailure {
  return { code, text: { raw: message }, detail: null };
}

export function failureWithCode(error: unknown, code: string, text: TableText): UiFailure {
  return { ...describeFailure(error), code, text };
}
