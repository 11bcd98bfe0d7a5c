export type PlatformName = 'macos' | 'windows' | 'other';

export function currentPlatform(): PlatformName {
  if (typeof navigator === 'undefined') return 'other';
  const platform = (navigator.platform || '').toLowerCase();
  const agent = (navigator.userAgent || '').toLowerCase();
  if (platform.startsWith('mac') || agent.includes('mac os') || agent.includes('macintosh')) return 'macos';
  if (platform.startsWith('win') || agent.includes('windows')) return 'windows';
  return 'other';
}

export function isWindows(): boolean {
  return currentPlatform() === 'windows';
}
