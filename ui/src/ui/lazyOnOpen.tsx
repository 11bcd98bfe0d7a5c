import { lazy, Suspense, useState, type ComponentType } from 'react';

/**
 * A sheet whose module is loaded the first time it opens: until then it renders
 * nothing; once opened it stays mounted, so that it can animate closed.
 */
export function lazyOnOpen<P extends { open: boolean }>(load: () => Promise<ComponentType<P>>): ComponentType<P> {
  const Loaded = lazy(() => load().then((component) => ({ default: component })));
  return function OpenedOnce(props: P) {
    const [wanted, setWanted] = useState(props.open);
    if (props.open && !wanted) setWanted(true);
    if (!wanted) return null;
    return (
      <Suspense fallback={null}>
        <Loaded {...props} />
      </Suspense>
    );
  };
}
