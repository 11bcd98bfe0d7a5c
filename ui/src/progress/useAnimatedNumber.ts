import { useEffect, useRef, useState } from 'react';
import { prefersReducedMotion } from '../motion';

export const ANIMATION_MS = 480;

const easeOutCubic = (t: number) => 1 - (1 - t) ** 3;

/** Moves the shown value towards `target` over `duration`; a new target starts from the value shown then. */
export function useAnimatedNumber(target: number, duration = ANIMATION_MS): number {
  const [shown, setShown] = useState(target);
  const shownRef = useRef(target);

  useEffect(() => {
    const from = shownRef.current;
    if (from === target) return;
    const jump = () => {
      shownRef.current = target;
      setShown(target);
    };
    if (prefersReducedMotion() || typeof window.requestAnimationFrame !== 'function') {
      jump();
      return;
    }
    let start: number | null = null;
    let frame = 0;
    const step = (now: number) => {
      if (start === null) start = now;
      const t = duration > 0 ? Math.min(1, (now - start) / duration) : 1;
      const value = from + (target - from) * easeOutCubic(t);
      shownRef.current = value;
      setShown(value);
      if (t < 1) frame = window.requestAnimationFrame(step);
    };
    frame = window.requestAnimationFrame(step);
    return () => window.cancelAnimationFrame(frame);
  }, [target, duration]);

  return shown;
}
