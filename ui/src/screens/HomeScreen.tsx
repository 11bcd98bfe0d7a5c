import { lazy, Suspense, useEffect, useState } from 'react';
import { managerApi } from '../managerApi';
import { homePlatform, loadHome, type HomeComponent, type HomePlatform } from './platformHome';

const loadedHomes: Record<HomePlatform, HomeComponent> = {
  windows: lazy(() => loadHome('windows').then((Home) => ({ default: Home }))),
  other: lazy(() => loadHome('other').then((Home) => ({ default: Home }))),
};

/**
 * The home view of this platform. The bootstrap hands in the home it loaded
 * beside the application, so that the first paint already shows it; without
 * one (a test mounting the application alone) it loads here.
 */
export function HomeScreen({ onOpenSettings, Home }: { onOpenSettings: () => void; Home?: HomeComponent }) {
  const [hostArchitecture, setHostArchitecture] = useState<string | null>(null);
  const [platform] = useState(homePlatform);

  useEffect(() => {
    let alive = true;
    managerApi.getHostArchitecture().then(
      (arch) => {
        if (alive && typeof arch === 'string') setHostArchitecture(arch);
      },
      () => undefined,
    );
    return () => {
      alive = false;
    };
  }, []);

  if (Home) return <Home onOpenSettings={onOpenSettings} hostArchitecture={hostArchitecture} />;
  const LoadedHome = loadedHomes[platform];
  return (
    <Suspense fallback={null}>
      <LoadedHome onOpenSettings={onOpenSettings} hostArchitecture={hostArchitecture} />
    </Suspense>
  );
}
