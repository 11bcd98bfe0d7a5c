import { describe, it, expect } from 'vitest';
import { intervalText, intervalWithPart, isPresetInterval, splitInterval } from '../src/settings/interval';
import { translate } from '../src/i18n/languages';

const t = (key: string, vars?: Record<string, unknown>) => translate('en', key, vars);

describe('check interval', () => {
  it.each([
    [900, '15 min'],
    [3600, '1 hour'],
    [21600, '6 hours'],
    [5400, '1h 30m'],
    [3601, '1h 1s'],
    [60, '1m'],
    [30, '1m'],
    [0, '1m'],
    [90061, '25h 1m 1s'],
  ])('%d s reads %s', (seconds, text) => {
    expect(intervalText(seconds, t)).toBe(text);
  });

  it.each([
    [5400, { hours: 1, minutes: 30, seconds: 0 }],
    [59, { hours: 0, minutes: 1, seconds: 0 }],
    [undefined, { hours: 0, minutes: 1, seconds: 0 }],
    [3725.9, { hours: 1, minutes: 2, seconds: 5 }],
    ['7200', { hours: 2, minutes: 0, seconds: 0 }],
  ])('%p splits into %j', (interval, parts) => {
    expect(splitInterval(interval)).toEqual(parts);
  });

  it.each([
    ['0 h 0 m 0 s saves 60', 60, 'minutes', '0', 60],
    ['30 s added to 1 m', 60, 'seconds', '30', 90],
    ['0 h 0 m 30 s saves 60', 3630, 'hours', '0', 60],
    ['hours 200 become 168', 900, 'hours', '200', 168 * 3600 + 900],
    ['minutes 75 become 59', 3600, 'minutes', '75', 3600 + 59 * 60],
    ['a negative part is 0', 5400, 'minutes', '-5', 3600],
    ['a fraction keeps its whole part', 3600, 'minutes', '2.9', 3720],
    ['text that is no number is 0', 5400, 'minutes', 'abc', 3600],
    ['an empty field is 0', 5400, 'hours', '', 1800],
    ['infinity is 0', 5400, 'hours', 'Infinity', 1800],
  ])('%s', (_label, interval, part, typed, result) => {
    expect(intervalWithPart(interval, part as 'hours', typed)).toBe(result);
  });

  it('knows the presets', () => {
    expect([900, 3600, 21600, 5400, 60].map(isPresetInterval)).toEqual([true, true, true, false, false]);
  });
});
