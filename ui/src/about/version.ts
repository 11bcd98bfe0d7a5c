// The manager's running version and the order of version texts.
import packageInfo from '../../package.json';

/** The version this page belongs to; the package, CMake and the native side carry the same text. */
export const RUNNING_VERSION: string = packageInfo.version;

function versionParts(text: string): number[] {
  let rest = text.replace(/^[vV]/, '');
  const cut = rest.search(/[+-]/);
  if (cut >= 0) rest = rest.slice(0, cut);
  return rest.split('.').map((part) => {
    const value = /^\d+$/.test(part.trim()) ? Number.parseInt(part, 10) : 0;
    return Number.isFinite(value) ? value : 0;
  });
}

/** True when `version` is the same as or newer than `other`; build and pre-release suffixes are ignored. */
export function isVersionAtLeast(version: string, other: string): boolean {
  const a = versionParts(version);
  const b = versionParts(other);
  for (let i = 0; i < Math.max(a.length, b.length); i += 1) {
    const x = a[i] ?? 0;
    const y = b[i] ?? 0;
    if (x !== y) return x > y;
  }
  return true;
}
