import type { MessageKey } from './i18n/types';
import type { Translate } from './i18n/languages';

/** A failure as the screens show it. */
export interface UiFailure {
  code: string;
  message: string;
  detail: string | null;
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

export function describeFailure(error: unknown, t: Translate): UiFailure {
  const code = errorCode(error) ?? 'unknown';
  const message = t(textKeyForCode(code));
  const raw = errorMessage(error).trim();
  const detail = raw !== '' && raw !== message && raw !== code ? raw : null;
  return { code, message, detail };
}

export function failureMessage(error: unknown, t: Translate): string {
  return describeFailure(error, t).message;
}

export function localFailure(message: string, code = 'unknown'): UiFailure {
  return { code, message, detail: null };
}

export function failureWithCode(error: unknown, t: Translate, code: string, message: string): UiFailure {
  return { ...describeFailure(error, t), code, message };
}
