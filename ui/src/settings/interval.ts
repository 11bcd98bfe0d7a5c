// The check interval as the Settings screen shows and edits it.
import type { MessageKey } from '../i18n/types';
import type { Translate } from '../i18n/languages';

export const LEAST_INTERVAL_SECONDS = 60;

export const INTERVAL_PRESETS: readonly { seconds: number; label: MessageKey }[] = [
  { seconds: 900, label: 'settings.general.interval15m' },
  { seconds: 3600, label: 'settings.general.interval1h' },
  { seconds: 21600, label: 'settings.general.interval6h' },
];

export type IntervalPart = 'hours' | 'minutes' | 'seconds';
export interface IntervalParts {
  hours: number;
  minutes: number;
  seconds: number;
}

const PART_LIMIT: Record<IntervalPart, number> = { hours: 168, minutes: 59, seconds: 59 };

function wholePart(value: unknown): number {
  const n = typeof value === 'number' ? value : Number(value);
  return Number.isFinite(n) ? Math.trunc(n) : 0;
}

export function isPresetInterval(seconds: number): boolean {
  return INTERVAL_PRESETS.some((p) => p.seconds === seconds);
}

export function splitInterval(interval: unknown): IntervalParts {
  const t = Math.max(LEAST_INTERVAL_SECONDS, interval === undefined || interval === null ? 0 : wholePart(interval));
  return { hours: Math.trunc(t / 3600), minutes: Math.trunc((t % 3600) / 60), seconds: t % 60 };
}

/** The interval after one custom field was edited to `typed`. */
export function intervalWithPart(interval: unknown, part: IntervalPart, typed: unknown): number {
  const parts = splitInterval(interval);
  const text = typeof typed === 'string' ? typed.trim() : typed;
  const value = text === '' ? 0 : wholePart(text);
  parts[part] = Math.min(PART_LIMIT[part], Math.max(0, value));
  return Math.max(LEAST_INTERVAL_SECONDS, parts.hours * 3600 + parts.minutes * 60 + parts.seconds);
}

export function intervalText(interval: number, t: Translate): string {
  const preset = INTERVAL_PRESETS.find((p) => p.seconds === interval);
  if (preset) return t(preset.label);
  const { hours, minutes, seconds } = splitInterval(interval);
  const parts: string[] = [];
  if (hours) parts.push(`${hours}${t('settings.general.intervalHoursSuffix')}`);
  if (minutes) parts.push(`${minutes}${t('settings.general.intervalMinutesSuffix')}`);
  if (seconds) parts.push(`${seconds}${t('settings.general.intervalSecondsSuffix')}`);
  return parts.length > 0 ? parts.join(' ') : `1${t('settings.general.intervalMinutesSuffix')}`;
}
