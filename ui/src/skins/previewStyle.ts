// The style properties that the style sheet draws a skin's miniature from.
import type { CatalogArt, CatalogPreviewStyle } from './skinItem';
import type { Palette } from './palette';

export type PreviewProperties = Record<`--preview-${string}`, string>;

export const PREVIEW_SHADOWS = {
  none: 'none',
  standard: '0 12px 28px rgba(0,0,0,.34)',
  soft: '0 8px 22px rgba(0,0,0,.22)',
} as const;

// Only an inline picture of a kind the loaders produce, and nothing but Base64
// after the comma: no quote, bracket or blank can end the url() early.
const PREVIEW_IMAGE = /^data:image\/(?:png|jpeg|webp);base64,[A-Za-z0-9+/]+={0,2}$/;

/** The CSS image for a loader's answer, or null for anything that is not a plain preview picture. */
export function previewImage(answer: unknown): string | null {
  return typeof answer === 'string' && PREVIEW_IMAGE.test(answer) ? `url("${answer}")` : null;
}

const numberOr = (value: number | null | undefined, fallback: number): number =>
  typeof value === 'number' && Number.isFinite(value) ? value : fallback;

// Fractions become percentages without float noise (0.07 → 7%, not 7.000000000000001%).
const percent = (fraction: number): string => `${Number((fraction * 100).toFixed(4))}%`;

function focus(value: number | null | undefined): string {
  return percent(Math.min(1, Math.max(0, numberOr(value, 0.5))));
}

function shadow(kind: string | null | undefined): string {
  if (kind === 'none') return PREVIEW_SHADOWS.none;
  if (kind === 'standard') return PREVIEW_SHADOWS.standard;
  return PREVIEW_SHADOWS.soft;
}

export interface PreviewLook {
  palette: Palette;
  image: string | null;
  art?: CatalogArt | null;
  previewStyle?: CatalogPreviewStyle | null;
}

export function previewProperties({ palette, image, art, previewStyle }: PreviewLook): PreviewProperties {
  return {
    '--preview-bg': image ?? 'none',
    '--preview-backdrop': palette.backdrop,
    '--preview-panel': palette.panel,
    '--preview-accent': palette.accent,
    '--preview-ink': palette.ink,
    '--preview-focus-x': focus(art?.focusX),
    '--preview-focus-y': focus(art?.focusY),
    '--preview-opacity': String(numberOr(previewStyle?.opacity, 1)),
    '--preview-blur': `${numberOr(previewStyle?.blur, 0)}px`,
    '--preview-radius': `${numberOr(previewStyle?.radius, 12)}px`,
    '--preview-border-alpha': String(numberOr(previewStyle?.borderAlpha, 0.14)),
    '--preview-shadow': shadow(previewStyle?.shadow),
  };
}
