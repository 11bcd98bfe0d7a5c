import type { KeyboardEvent } from 'react';

// Arrow keys of radio-like groups: Left and Right follow the reading direction,
// Up and Down move backwards and forwards, and the choice wraps around.

function isRightToLeft(element: Element): boolean {
  return element.closest('[dir]')?.getAttribute('dir') === 'rtl';
}

/** The step an arrow key takes in a group (-1, +1), or 0 for any other key. */
export function arrowStep(key: string, element: Element): number {
  const rtl = isRightToLeft(element);
  switch (key) {
    case 'ArrowUp':
      return -1;
    case 'ArrowDown':
      return 1;
    case 'ArrowLeft':
      return rtl ? 1 : -1;
    case 'ArrowRight':
      return rtl ? -1 : 1;
    default:
      return 0;
  }
}

export function wrapIndex(index: number, count: number): number {
  return ((index % count) + count) % count;
}

/** Moves the choice of a radio group by an arrow key: focuses the next radio and chooses it. */
export function moveChoiceByArrow(event: KeyboardEvent<HTMLElement>, index: number, count: number, choose: (next: number) => void): void {
  const step = arrowStep(event.key, event.currentTarget);
  if (step === 0) return;
  event.preventDefault();
  const next = wrapIndex(index + step, count);
  event.currentTarget.closest('[role="radiogroup"]')?.querySelectorAll<HTMLElement>('[role="radio"]')[next]?.focus();
  choose(next);
}
