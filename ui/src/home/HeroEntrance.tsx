// The home screens' entrance: one timeline per scene, replayed whenever the
// scene key changes, and nothing at all under reduced motion. The timeline and
// GSAP are a module of their own, loaded on the first entrance: the first
// screen answers ready without them. Until it arrives the scope carries
// `data-entrance="pending"`, under which the stylesheet hides the marked
// elements; the entrance starts from invisible, so the user sees the same one.
import { useLayoutEffect, useRef, type RefObject } from 'react';
import { prefersReducedMotion } from '../motion';
import type { EntranceOptions } from './heroTimeline';

type TimelineModule = typeof import('./heroTimeline');

let loaded: TimelineModule | null = null;
let loading: Promise<TimelineModule> | null = null;

function loadTimeline(): Promise<TimelineModule> {
  loading ??= import('./heroTimeline').then(
    (module) => (loaded = module),
    (failure: unknown) => {
      loading = null;
      throw failure;
    },
  );
  return loading;
}

const PENDING = 'data-entrance';

function play(module: TimelineModule, root: HTMLElement, options: EntranceOptions): () => void {
  // Read by the start-up profile (platform/gtk/bench/page_bench.py) and the end-to-end tests.
  performance.mark('tvq:entrance');
  return module.playEntrance(root, options);
}

export interface HeroEntranceProps extends EntranceOptions {
  /** The page whose marked elements enter; the animation is scoped to it. */
  scope: RefObject<HTMLElement | null>;
  sceneKey: string;
}

export function HeroEntrance({ scope, sceneKey, splitHeadline, success }: HeroEntranceProps) {
  const options = useRef<EntranceOptions>({ splitHeadline, success });
  options.current = { splitHeadline, success };

  useLayoutEffect(() => {
    const root = scope.current;
    if (!root || prefersReducedMotion()) return;
    if (loaded) return play(loaded, root, options.current);

    let cancelled = false;
    let revert: (() => void) | null = null;
    root.setAttribute(PENDING, 'pending');
    loadTimeline().then(
      (module) => {
        if (cancelled) return;
        // The timeline's starting states are inline before the stylesheet lets go.
        revert = play(module, root, options.current);
        root.removeAttribute(PENDING);
      },
      (failure: unknown) => {
        // Without the animation the screen shows in its final state.
        console.error('[home] entrance unavailable', failure);
        if (!cancelled) root.removeAttribute(PENDING);
      },
    );
    return () => {
      cancelled = true;
      root.removeAttribute(PENDING);
      revert?.();
    };
  }, [scope, sceneKey]);

  return null;
}
