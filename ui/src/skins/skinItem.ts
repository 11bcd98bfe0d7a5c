// The one entry shape that skin cards, rows and the detail dialog draw, built
// from an installed skin (`codex_theme_list`) or a catalogue skin
// (`codex_theme_catalog`). Both lists carry outside text (skin manifests, the
// catalogue), so every field is read by type and falls back instead of trusting
// the shape.
import { managerApi } from '../managerApi';

export type SkinKind = 'local' | 'store';
export type ThemeOrigin = 'dev' | 'store';
export type RightsStatus = 'redistributable' | 'source-direct' | 'review-required';
export type PreviewShadow = 'none' | 'standard' | 'soft';

/** Answers a `data:` URL of the preview image, or null when there is none. */
export type PreviewLoader = () => Promise<string | null>;

export type SkinColors = Record<string, string>;

/** What an installed skin's meta and a catalogue entry both say about a skin. */
export interface ThemeMeta {
  version: string | null;
  author: string | null;
  codexVerified: string | null;
  appearance: string | null;
  license: string | null;
  tags: string[];
}

export interface ThemeListItem {
  id: string;
  name: string;
  description: string;
  colors: SkinColors;
  preview: string | null;
  meta: ThemeMeta;
  origin: ThemeOrigin;
}

export interface CatalogArt {
  focusX: number | null;
  focusY: number | null;
}

export interface CatalogPreviewStyle {
  opacity: number | null;
  blur: number | null;
  radius: number | null;
  borderAlpha: number | null;
  shadow: string | null;
}

export interface CatalogSkin {
  id: string;
  themeId: string | null;
  name: string;
  description: string;
  version: string;
  author: string;
  appearance: string | null;
  license: string | null;
  tags: string[];
  codexVerified: string | null;
  bytes: number | null;
  preview: string;
  category: string | null;
  colors: SkinColors;
  art: CatalogArt | null;
  previewStyle: CatalogPreviewStyle | null;
  rightsStatus: string | null;
  installable: boolean;
  source: string | null;
  sourceUrl: string | null;
}

export interface SkinItem extends ThemeMeta {
  kind: SkinKind;
  id: string;
  name: string;
  description: string;
  colors: SkinColors;
  hasPreview: boolean;
  /** Absent when the entry has no preview image. */
  loadPreview: PreviewLoader | null;
  // Installed skins only.
  origin?: ThemeOrigin;
  // Catalogue skins only.
  installedVersion?: string | null;
  category?: string | null;
  rightsStatus?: string | null;
  source?: string | null;
  sourceUrl?: string | null;
  bytes?: number | null;
  art?: CatalogArt | null;
  previewStyle?: CatalogPreviewStyle | null;
  installable?: boolean;
}

type Fields = Record<string, unknown>;

function fields(value: unknown): Fields | null {
  return value !== null && typeof value === 'object' && !Array.isArray(value) ? (value as Fields) : null;
}

const text = (value: unknown): string => (typeof value === 'string' ? value : '');

/** A text that says something; empty texts count as absent (the catalogue writes "" for a missing version). */
const presentText = (value: unknown): string | null => (typeof value === 'string' && value !== '' ? value : null);

const finite = (value: unknown): number | null => (typeof value === 'number' && Number.isFinite(value) ? value : null);

function textList(value: unknown): string[] {
  return Array.isArray(value) ? value.filter((v): v is string => typeof v === 'string') : [];
}

function colorTable(value: unknown): SkinColors {
  const table: SkinColors = {};
  const source = fields(value);
  if (!source) return table;
  for (const [name, color] of Object.entries(source)) {
    if (typeof color === 'string') table[name] = color;
  }
  return table;
}

function readArt(value: unknown): CatalogArt | null {
  const art = fields(value);
  return art ? { focusX: finite(art.focusX), focusY: finite(art.focusY) } : null;
}

function readPreviewStyle(value: unknown): CatalogPreviewStyle | null {
  const style = fields(value);
  if (!style) return null;
  return {
    opacity: finite(style.opacity),
    blur: finite(style.blur),
    radius: finite(style.radius),
    borderAlpha: finite(style.borderAlpha),
    shadow: presentText(style.shadow),
  };
}

/** One entry of `codex_theme_list`; null when it has no id to act on. */
export function readThemeListItem(value: unknown): ThemeListItem | null {
  const item = fields(value);
  if (!item || !presentText(item.id)) return null;
  const meta = fields(item.meta) ?? {};
  return {
    id: item.id as string,
    name: text(item.name),
    description: text(item.description),
    colors: colorTable(item.colors),
    preview: presentText(item.preview),
    meta: {
      version: presentText(meta.version),
      author: presentText(meta.author),
      codexVerified: presentText(meta.codexVerified),
      appearance: presentText(meta.appearance),
      license: presentText(meta.license),
      tags: textList(meta.tags),
    },
    origin: item.origin === 'dev' ? 'dev' : 'store',
  };
}

/** One entry of `codex_theme_catalog`; null when it has no id to act on. */
export function readCatalogSkin(value: unknown): CatalogSkin | null {
  const entry = fields(value);
  if (!entry || !presentText(entry.id)) return null;
  return {
    id: entry.id as string,
    themeId: presentText(entry.themeId),
    name: text(entry.name),
    description: text(entry.description),
    version: text(entry.version),
    author: text(entry.author),
    appearance: presentText(entry.appearance),
    license: presentText(entry.license),
    tags: textList(entry.tags),
    codexVerified: presentText(entry.codexVerified),
    bytes: finite(entry.bytes),
    preview: text(entry.preview),
    category: presentText(entry.category),
    colors: colorTable(entry.colors),
    art: readArt(entry.art),
    previewStyle: readPreviewStyle(entry.previewStyle),
    rightsStatus: presentText(entry.rightsStatus),
    installable: entry.installable !== false,
    source: presentText(entry.source),
    sourceUrl: presentText(entry.sourceUrl),
  };
}

function readList<T>(value: unknown, read: (entry: unknown) => T | null): T[] {
  if (!Array.isArray(value)) return [];
  return value.map(read).filter((entry): entry is T => entry !== null);
}

export const readThemeList = (value: unknown): ThemeListItem[] => readList(value, readThemeListItem);
export const readCatalog = (value: unknown): CatalogSkin[] => readList(value, readCatalogSkin);

export function skinItemFromInstalled(item: ThemeListItem): SkinItem {
  const { id } = item;
  const hasPreview = item.preview !== null;
  return {
    kind: 'local',
    id,
    name: item.name,
    description: item.description,
    colors: item.colors,
    ...item.meta,
    hasPreview,
    loadPreview: hasPreview ? () => managerApi.codexThemePreview(id) : null,
    origin: item.origin,
  };
}

/**
 * The version of this catalogue entry's skin in the store, or null when it is not installed.
 * Development-folder copies do not count: installing from the catalogue writes to the store.
 */
export function installedVersionOf(entry: CatalogSkin, installed: readonly ThemeListItem[]): string | null {
  const themeId = entry.themeId ?? entry.id;
  const match = installed.find((item) => item.origin === 'store' && item.id === themeId);
  return match?.meta.version ?? null;
}

export function skinItemFromCatalog(entry: CatalogSkin, installed: readonly ThemeListItem[]): SkinItem {
  const { preview, version } = entry;
  return {
    kind: 'store',
    id: entry.id,
    name: entry.name,
    description: entry.description,
    colors: entry.colors,
    version: presentText(entry.version),
    author: presentText(entry.author),
    codexVerified: entry.codexVerified,
    appearance: entry.appearance,
    license: entry.license,
    tags: entry.tags,
    hasPreview: true,
    loadPreview: () => managerApi.codexThemeCatalogPreview(preview, version),
    installedVersion: installedVersionOf(entry, installed),
    category: entry.category,
    rightsStatus: entry.rightsStatus,
    source: entry.source,
    sourceUrl: entry.sourceUrl,
    bytes: entry.bytes,
    art: entry.art,
    previewStyle: entry.previewStyle,
    installable: entry.installable,
  };
}
