// The four colours a skin's miniature is painted with, picked from the skin's
// own colour table. Pure: the same table always gives the same palette.
import type { SkinColors } from './skinItem';

export interface Palette {
  backdrop: string;
  panel: string;
  accent: string;
  ink: string;
}

export interface Rgb {
  r: number;
  g: number;
  b: number;
}

/** A skin without a colour we can read is drawn in the frame's own theme. */
export const THEME_PALETTE: Palette = {
  backdrop: 'var(--surface-2)',
  panel: 'var(--surface-3)',
  accent: 'var(--accent)',
  ink: 'var(--text)',
};

const HEX = /^#([0-9a-f]{3,8})$/i;
const NUMBER = String.raw`\s*([+-]?(?:\d+(?:\.\d*)?|\.\d+))%?\s*`;
const RGB = new RegExp(String.raw`^rgba?\(${NUMBER},${NUMBER},${NUMBER}(?:,${NUMBER})?\)$`, 'i');

function parseHex(digits: string): Rgb {
  const short = digits.length < 6;
  const channel = (index: number) =>
    short ? parseInt(digits[index], 16) * 17 : parseInt(digits.slice(index * 2, index * 2 + 2), 16);
  return { r: channel(0), g: channel(1), b: channel(2) };
}

/**
 * `#` with 3 to 8 hex digits (one per channel below 6 digits, else two; only the
 * first three channels count), or `rgb()` / `rgba()` with comma-separated
 * numbers, where a `%` is dropped and the number kept as written.
 */
export function parseColor(value: string): Rgb | null {
  const trimmed = value.trim();
  const hex = HEX.exec(trimmed);
  if (hex) return parseHex(hex[1]);
  const rgb = RGB.exec(trimmed);
  if (!rgb) return null;
  const [r, g, b] = [rgb[1], rgb[2], rgb[3]].map(Number);
  return [r, g, b].every(Number.isFinite) ? { r, g, b } : null;
}

export const luminance = ({ r, g, b }: Rgb): number => (0.2126 * r + 0.7152 * g + 0.0722 * b) / 255;

export function saturation({ r, g, b }: Rgb): number {
  const max = Math.max(r, g, b);
  const min = Math.min(r, g, b);
  return max <= 0 ? 0 : (max - min) / max;
}

/** Vivid colours of middle lightness make the best accent. */
const accentWeight = (color: Rgb): number => saturation(color) * (1 - Math.abs(luminance(color) - 0.55));

// Written from the parsed channels, so what reaches the style sheet is always
// a plain colour, whatever else the skin's text held.
const cssColor = ({ r, g, b }: Rgb): string => `rgb(${r}, ${g}, ${b})`;

export function skinPalette(colors: SkinColors): Palette {
  const parsed = Object.values(colors)
    .map(parseColor)
    .filter((color): color is Rgb => color !== null);
  if (parsed.length === 0) return THEME_PALETTE;
  // Array sorts are stable: equal luminance keeps the table's order.
  const byLuminance = [...parsed].sort((a, b) => luminance(a) - luminance(b));
  let accent = parsed[0];
  for (const color of parsed) if (accentWeight(color) > accentWeight(accent)) accent = color;
  return {
    backdrop: cssColor(byLuminance[0]),
    panel: cssColor(byLuminance[1] ?? byLuminance[0]),
    accent: cssColor(accent),
    ink: cssColor(byLuminance[byLuminance.length - 1]),
  };
}
