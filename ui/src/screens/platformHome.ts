// The home of this platform, as a module of its own: the other platform's home
// never loads.
import type { ComponentType } from 'react';
import { currentPlatform } from '../platform';

export interface HomeProps {
  onOpenSettings: () => void;
  hostArchitecture: string | null;
}

export type HomeComponent = ComponentType<HomeProps>;

export type HomePlatform = 'windows' | 'other';

export const homePlatform = (): HomePlatform => (currentPlatform() === 'windows' ? 'windows' : 'other');

export function loadHome(platform: HomePlatform): Promise<HomeComponent> {
  return platform === 'windows'
    ? import('../home/windows/WindowsHome').then((m) => m.WindowsHome)
    : import('../home/MacHome').then((m) => m.MacHome);
}

export function loadPlatformHome(): Promise<HomeComponent> {
  return loadHome(homePlatform());
}
