// Formatting shared by the screens.
import type { PlatformName } from './platform';

function hasValue(value: unknown): boolean {
  return value !== undefined && value !== null && value !== '';
}

/** A date for display: numbers are Unix seconds, anything else a date text; nothing for empty or invalid values. */
export function formatDisplayDate(value: unknown, lang: string): string {
  if (!hasValue(value)) return '';
  const date = typeof value === 'number' ? new Date(value * 1000) : new Date(String(value));
  if (Number.isNaN(date.getTime())) return '';
  try {
    return new Intl.DateTimeFormat(lang, { dateStyle: 'medium', timeStyle: 'short' }).format(date);
  } catch {
    return date.toLocaleString();
  }
}

export function formatMegabytes(bytes: number): string {
  return `${(bytes / 1048576).toFixed(1)} MB`;
}

export function codexHomeText(platform: PlatformName): string {
  return platform === 'windows' ? '%USERPROFILE%\\.codex' : '~/.codex';
}

/** A path as Windows compares it: trimmed, without trailing separators, backslashes only, lower case. */
export function normalizePath(path: string): string {
  return path.trim().replace(/[/\\]+$/, '').replace(/\//g, '\\').toLowerCase();
}

/** Paths compare equal ignoring surrounding blanks, trailing separators, slash direction and case. */
export function samePath(a: string, b: string): boolean {
  return normalizePath(a) === normalizePath(b);
}
