import { useEffect, useState } from 'react';
import { managerApi } from '../managerApi';
import { currentPlatform } from '../platform';
import { WindowsHome } from '../home/windows/WindowsHome';
import { MacHome } from '../home/MacHome';

/** The home view of this platform, decided once. */
export function HomeScreen({ onOpenSettings }: { onOpenSettings: () => void }) {
  const [windows] = useState(() => currentPlatform() === 'windows');
  const [hostArchitecture, setHostArchitecture] = useState<string | null>(null);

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

  return windows ? (
    <WindowsHome onOpenSettings={onOpenSettings} hostArchitecture={hostArchitecture} />
  ) : (
    <MacHome onOpenSettings={onOpenSettings} hostArchitecture={hostArchitecture} />
  );
}
