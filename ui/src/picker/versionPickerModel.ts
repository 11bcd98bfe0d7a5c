// The release picker's rules: architectures, order, badges and the texts of sizes,
// dates and packages.
import type { HistoricalAsset, HistoricalRelease, HistoricalReleaseCatalog } from '../records';

export type PickerPlatform = 'macos' | 'windows';
export type PickerArch = 'arm64' | 'x64';

export function normalizeArch(value: string | null | undefined): PickerArch | null {
  const text = typeof value === 'string' ? value.trim().toLowerCase() : '';
  if (text === 'arm64' || text === 'aarch64') return 'arm64';
  if (text === 'x64' || text === 'x86_64' || text === 'amd64') return 'x64';
  return null;
}

const MB = 1048576;

/** Whole megabytes below 1,024 MB, gigabytes with one decimal from there. */
export function sizeText(bytes: number): string {
  const megabytes = (Number.isFinite(bytes) && bytes > 0 ? bytes : 0) / MB;
  return megabytes >= 1024 ? `${(megabytes / 1024).toFixed(1)} GB` : `${Math.round(megabytes)} MB`;
}

export function dateText(publishedAt: string | null | undefined): string {
  return typeof publishedAt === 'string' && publishedAt !== '' ? publishedAt.slice(0, 10) : '—';
}

export function localFormats(platform: PickerPlatform): string[] {
  return platform === 'macos' ? ['.dmg', '.zip'] : ['.msix'];
}

export function isCurrentRelease(release: HistoricalRelease, currentVersion: string, platform: PickerPlatform): boolean {
  if (currentVersion === '') return false;
  if (release.version === currentVersion) return true;
  return platform === 'windows' && release.assets.some((asset) => asset.packageVersion === currentVersion);
}

/** The first current release first, then the others in catalogue order. */
export function orderReleases(releases: HistoricalRelease[], currentVersion: string, platform: PickerPlatform): HistoricalRelease[] {
  const first = releases.findIndex((r) => isCurrentRelease(r, currentVersion, platform));
  if (first <= 0) return releases;
  return [releases[first], ...releases.slice(0, first), ...releases.slice(first + 1)];
}

/** Disk images first, then zip archives, then the rest, each in catalogue order. */
export function orderAssets(assets: HistoricalAsset[]): HistoricalAsset[] {
  const rank = (asset: HistoricalAsset) => (asset.format === 'dmg' ? 0 : asset.format === 'zip' ? 1 : 2);
  return assets.map((asset, index) => ({ asset, index })).sort((a, b) => rank(a.asset) - rank(b.asset) || a.index - b.index).map((e) => e.asset);
}

export function packageLine(asset: HistoricalAsset): string {
  const parts = [String(asset.format).toUpperCase(), asset.architecture];
  if (asset.packageVersion) parts.push(asset.packageVersion);
  return parts.join(' · ');
}

export interface ReleaseListing {
  releases: HistoricalRelease[];
  current: (release: HistoricalRelease) => boolean;
  recommendedTag: string | null;
  /** The release that takes focus: the first that is not current and has assets. */
  focusTag: string | null;
}

export function listReleases(releases: HistoricalRelease[], currentVersion: string, platform: PickerPlatform): ReleaseListing {
  const current = (release: HistoricalRelease) => isCurrentRelease(release, currentVersion, platform);
  const ordered = orderReleases(releases, currentVersion, platform);
  return {
    releases: ordered,
    current,
    recommendedTag: ordered.find((r) => !current(r))?.tag ?? null,
    focusTag: ordered.find((r) => !current(r) && r.assets.length > 0)?.tag ?? null,
  };
}

const isText = (value: unknown): value is string => typeof value === 'string';
const isObject = (value: unknown): value is Record<string, unknown> => value !== null && typeof value === 'object' && !Array.isArray(value);

function readAsset(value: unknown): HistoricalAsset | null {
  if (!isObject(value) || !isText(value.name) || !isText(value.format) || !isText(value.architecture)) return null;
  const size = typeof value.size === 'number' && Number.isFinite(value.size) ? value.size : 0;
  return { name: value.name, size, architecture: value.architecture, format: value.format, packageVersion: isText(value.packageVersion) ? value.packageVersion : null };
}

/** The catalogue's releases, leaving out entries the picker could not show. */
export function readCatalog(answer: HistoricalReleaseCatalog | null | undefined): HistoricalRelease[] {
  const releases = isObject(answer) && Array.isArray(answer.releases) ? answer.releases : [];
  return releases.flatMap((value: unknown) => {
    if (!isObject(value) || !isText(value.tag) || !isText(value.version)) return [];
    const assets = Array.isArray(value.assets) ? value.assets.map(readAsset).filter((a): a is HistoricalAsset => a !== null) : [];
    return [{ tag: value.tag, version: value.version, publishedAt: isText(value.publishedAt) ? value.publishedAt : null, assets }];
  });
}
