import { describe, it, expect, beforeEach } from 'vitest';
import { standIn } from './support/standin';
import { freshPage } from './support/page';
import {
  readCatalog,
  readCatalogSkin,
  readThemeList,
  readThemeListItem,
  skinItemFromCatalog,
  skinItemFromInstalled,
  type SkinItem,
  type ThemeListItem,
} from '../src/skins/skinItem';

beforeEach(() => freshPage());

// As `codex_theme_list` writes an entry.
function listEntry(id: string, overrides: Record<string, unknown> = {}, meta: Record<string, unknown> = {}) {
  return {
    id,
    name: `Skin ${id}`,
    description: 'Quiet night colours',
    dir: `/store/${id}`,
    hasNativeTheme: false,
    colors: { background: '#101418', text: '#e6edf3' },
    preview: `/store/${id}/preview.png`,
    meta: { version: '1.2.0', author: 'mia', codexVerified: '26.1', appearance: 'dark', tags: ['night', 'calm'], license: 'MIT', previews: [], ...meta },
    origin: 'store',
    ...overrides,
  };
}

// As `codex_theme_catalog` writes an entry: all 24 keys.
function catalogEntry(overrides: Record<string, unknown> = {}) {
  return {
    id: 'ver_0123456789abcdef0123',
    themeId: 'aurora',
    name: 'Aurora',
    description: 'Northern lights',
    version: '2.0.0',
    author: 'lin',
    appearance: 'dark',
    license: 'CC-BY-4.0',
    tags: ['sky'],
    codexVerified: '26.2',
    bytes: 3145728,
    sha256: 'ab'.repeat(32),
    pack: 'packs/aurora.codexskin',
    preview: 'previews/aurora.webp',
    category: 'stars',
    colors: { bg: '#000' },
    art: { focusX: 0.3, focusY: 0.7, safeArea: null, taskMode: null },
    previewStyle: { opacity: 0.8, blur: 2, radius: 16, borderAlpha: 0.2, shadow: 'standard', parts: [], hover: false, focusVisible: false },
    rightsStatus: 'redistributable',
    installable: true,
    source: 'Pixel Hall',
    sourceUrl: 'https://example.org/aurora',
    sourcePackageUrl: null,
    sourceBase: '',
    ...overrides,
  };
}

const withoutLoader = ({ loadPreview, ...rest }: SkinItem) => ({ ...rest, loader: loadPreview !== null });
const installedList = (...entries: unknown[]): ThemeListItem[] => readThemeList(entries);

describe('skin entry from an installed skin', () => {
  it('takes its facts from the summary and its meta', () => {
    const item = skinItemFromInstalled(readThemeListItem(listEntry('aurora'))!);
    expect(withoutLoader(item)).toEqual({
      kind: 'local',
      id: 'aurora',
      name: 'Skin aurora',
      description: 'Quiet night colours',
      colors: { background: '#101418', text: '#e6edf3' },
      version: '1.2.0',
      author: 'mia',
      codexVerified: '26.1',
      appearance: 'dark',
      license: 'MIT',
      tags: ['night', 'calm'],
      hasPreview: true,
      loader: true,
      origin: 'store',
    });
  });

  it.each([
    ['no preview image', { preview: null }, {}, { hasPreview: false, loader: false }],
    ['a development-folder skin', { origin: 'dev' }, {}, { origin: 'dev' }],
    ['a meta without the optional facts', {}, { version: null, author: null, license: null, tags: null }, { version: null, author: null, license: null, tags: [] }],
    ['outside colours of the wrong type', { colors: { ok: '#fff', bad: 3, worse: { x: 1 } } }, {}, { colors: { ok: '#fff' } }],
  ])('%s', (_, overrides, meta, expected) => {
    const item = withoutLoader(skinItemFromInstalled(readThemeListItem(listEntry('aurora', overrides, meta))!));
    expect(item).toMatchObject(expected);
  });

  it('loads its preview through codex_theme_preview', async () => {
    standIn.answer('codex_theme_preview', 'data:image/png;base64,AAAA');
    const item = skinItemFromInstalled(readThemeListItem(listEntry('aurora'))!);
    await expect(item.loadPreview!()).resolves.toBe('data:image/png;base64,AAAA');
    expect(standIn.callsOf('codex_theme_preview').map((c) => c.args)).toEqual([{ themeRef: 'aurora' }]);
  });
});

describe('skin entry from a catalogue skin', () => {
  it('carries the catalogue facts', () => {
    const item = skinItemFromCatalog(readCatalogSkin(catalogEntry())!, []);
    expect(withoutLoader(item)).toEqual({
      kind: 'store',
      id: 'ver_0123456789abcdef0123',
      name: 'Aurora',
      description: 'Northern lights',
      colors: { bg: '#000' },
      version: '2.0.0',
      author: 'lin',
      codexVerified: '26.2',
      appearance: 'dark',
      license: 'CC-BY-4.0',
      tags: ['sky'],
      hasPreview: true,
      loader: true,
      installedVersion: null,
      category: 'stars',
      rightsStatus: 'redistributable',
      source: 'Pixel Hall',
      sourceUrl: 'https://example.org/aurora',
      bytes: 3145728,
      art: { focusX: 0.3, focusY: 0.7 },
      previewStyle: { opacity: 0.8, blur: 2, radius: 16, borderAlpha: 0.2, shadow: 'standard' },
      installable: true,
    });
  });

  const store = (id: string, version: string | null) => listEntry(id, {}, { version });
  const dev = (id: string, version: string) => listEntry(id, { origin: 'dev' }, { version });

  it.each([
    ['nothing installed', {}, [], null],
    ['the store copy of its themeId', {}, [store('other', '9'), store('aurora', '1.0.0')], '1.0.0'],
    ['only a development copy', {}, [dev('aurora', '5.0.0')], null],
    ['a development copy before the store copy', {}, [dev('aurora', '5.0.0'), store('aurora', '1.1.0')], '1.1.0'],
    ['a store copy named by the entry id, while themeId names another', {}, [store('ver_0123456789abcdef0123', '3')], null],
    ['no themeId: the entry id', { themeId: null }, [store('ver_0123456789abcdef0123', '3.0.0')], '3.0.0'],
    ['an empty themeId: the entry id', { themeId: '' }, [store('ver_0123456789abcdef0123', '3.0.0'), store('aurora', '1')], '3.0.0'],
    ['a store copy without a version', {}, [store('aurora', null)], null],
  ])('installedVersion with %s', (_, overrides, installed, expected) => {
    const item = skinItemFromCatalog(readCatalogSkin(catalogEntry(overrides))!, installedList(...installed));
    expect(item.installedVersion).toBe(expected);
  });

  it.each([
    ['true', true, true],
    ['false', false, false],
    ['absent', undefined, true],
    ['null', null, true],
    ['the text "false"', 'false', true],
  ])('installable when the entry says %s is %s', (_, installable, expected) => {
    expect(skinItemFromCatalog(readCatalogSkin(catalogEntry({ installable }))!, []).installable).toBe(expected);
  });

  it.each([
    ['without colours, art or style', { colors: undefined, art: null, previewStyle: undefined, category: null }, { colors: {}, art: null, previewStyle: null, category: null }],
    ['with empty version and author texts', { version: '', author: '' }, { version: null, author: null }],
    ['with an art of the wrong types', { art: { focusX: '0.2', focusY: null } }, { art: { focusX: null, focusY: null } }],
    ['with tags of mixed types', { tags: ['a', 1, null, 'b'] }, { tags: ['a', 'b'] }],
  ])('%s', (_, overrides, expected) => {
    expect(skinItemFromCatalog(readCatalogSkin(catalogEntry(overrides))!, [])).toMatchObject(expected);
  });

  it('always has a preview, loaded through codex_theme_catalog_preview with the entry path and version', async () => {
    standIn.answer('codex_theme_catalog_preview', 'data:image/webp;base64,UklG');
    const item = skinItemFromCatalog(readCatalogSkin(catalogEntry({ version: '' }))!, []);
    expect(item.hasPreview).toBe(true);
    await expect(item.loadPreview!()).resolves.toBe('data:image/webp;base64,UklG');
    expect(standIn.callsOf('codex_theme_catalog_preview').map((c) => c.args)).toEqual([{ preview: 'previews/aurora.webp', version: '' }]);
  });
});

describe('reading the lists', () => {
  it('drops entries that are not records or have no id, and answers no entries for a list of the wrong shape', () => {
    expect(readCatalog([catalogEntry(), null, 'x', { name: 'no id' }, { id: '' }, catalogEntry({ id: 'b' })]).map((e) => e.id)).toEqual([
      'ver_0123456789abcdef0123',
      'b',
    ]);
    expect(readThemeList([listEntry('a'), 42, { id: 7 }]).map((e) => e.id)).toEqual(['a']);
    expect(readCatalog({ skins: [] })).toEqual([]);
    expect(readThemeList(null)).toEqual([]);
  });
});
