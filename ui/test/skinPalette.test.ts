import { describe, it, expect } from 'vitest';
import { luminance, parseColor, saturation, skinPalette, THEME_PALETTE } from '../src/skins/palette';

const rgb = (r: number, g: number, b: number) => `rgb(${r}, ${g}, ${b})`;

describe('colour parsing', () => {
  it.each([
    ['#f00', { r: 255, g: 0, b: 0 }],
    ['#F0a8', { r: 255, g: 0, b: 170 }],
    ['#abcde', { r: 170, g: 187, b: 204 }],
    ['#123456', { r: 18, g: 52, b: 86 }],
    ['#1234567', { r: 18, g: 52, b: 86 }],
    ['#12345678', { r: 18, g: 52, b: 86 }],
    ['  #000  ', { r: 0, g: 0, b: 0 }],
    ['rgb(10, 20, 30)', { r: 10, g: 20, b: 30 }],
    ['RGBA(10,20,30,0.5)', { r: 10, g: 20, b: 30 }],
    ['rgb(50%, 10.5%, .5)', { r: 50, g: 10.5, b: 0.5 }],
    ['rgba(300, -4, 0)', { r: 300, g: -4, b: 0 }],
  ])('%s reads as %o', (text, expected) => {
    expect(parseColor(text)).toEqual(expected);
  });

  it.each(['', 'red', '#12', '#123456789', '#ggg', 'rgb(1, 2)', 'rgb(1 2 3)', 'hsl(0, 0%, 0%)', 'rgb(1,2,3); background: url(x)', 'rgb(1e3, 2, 3)'])(
    '%j is skipped',
    (text) => {
      expect(parseColor(text)).toBeNull();
    },
  );

  it.each([
    [{ r: 255, g: 255, b: 255 }, 1, 0],
    [{ r: 0, g: 0, b: 0 }, 0, 0],
    [{ r: 255, g: 0, b: 0 }, 0.2126, 1],
    [{ r: 100, g: 50, b: 0 }, (0.2126 * 100 + 0.7152 * 50) / 255, 1],
    [{ r: 200, g: 100, b: 100 }, (0.2126 * 200 + 0.7152 * 100 + 0.0722 * 100) / 255, 0.5],
  ])('%o has luminance %f and saturation %f', (color, lum, sat) => {
    expect(luminance(color)).toBeCloseTo(lum, 10);
    expect(saturation(color)).toBeCloseTo(sat, 10);
  });
});

describe('skin palette', () => {
  it.each([
    ['no colours at all', {}, THEME_PALETTE],
    ['no parsable colour', { bg: 'red', fg: 'hsl(0 0% 0%)', x: '#12' }, THEME_PALETTE],
    [
      'one colour fills every role',
      { only: '#3b82f6', ignored: 'transparent' },
      { backdrop: rgb(59, 130, 246), panel: rgb(59, 130, 246), accent: rgb(59, 130, 246), ink: rgb(59, 130, 246) },
    ],
    [
      'of two greys the first listed is the accent',
      { light: '#808080', dark: '#404040' },
      { backdrop: rgb(64, 64, 64), panel: rgb(128, 128, 128), accent: rgb(128, 128, 128), ink: rgb(128, 128, 128) },
    ],
    [
      'equal accent weight keeps the table order',
      { dim: '#000', mid: '#777', bright: '#fff' },
      { backdrop: rgb(0, 0, 0), panel: rgb(119, 119, 119), accent: rgb(0, 0, 0), ink: rgb(255, 255, 255) },
    ],
    [
      'a dark skin: the vivid yellow outweighs the blue named accent',
      { accent: '#3b82f6', background: '#101418', panel: 'rgb(28, 34, 43)', text: '#e6edf3', warn: '#ffcc00' },
      { backdrop: rgb(16, 20, 24), panel: rgb(28, 34, 43), accent: rgb(255, 204, 0), ink: rgb(230, 237, 243) },
    ],
    [
      'a light skin with an unparsable entry',
      { bg: '#fafafa', card: '#eeeeee', ink: '#222', link: 'rgba(220, 38, 38, 0.9)', glow: 'oklch(70% 0.1 200)' },
      { backdrop: rgb(34, 34, 34), panel: rgb(220, 38, 38), accent: rgb(220, 38, 38), ink: rgb(250, 250, 250) },
    ],
    [
      'the accent weighs saturation against distance from middle lightness',
      { pale: 'rgb(255, 230, 230)', vivid: 'rgb(230, 30, 30)', deep: 'rgb(60, 0, 0)' },
      { backdrop: rgb(60, 0, 0), panel: rgb(230, 30, 30), accent: rgb(230, 30, 30), ink: rgb(255, 230, 230) },
    ],
  ])('%s', (_, colors, expected) => {
    expect(skinPalette(colors)).toEqual(expected);
  });
});
