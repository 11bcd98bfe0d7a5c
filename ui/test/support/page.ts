import { vi } from 'vitest';
import { standIn } from './standin';

/** Answers media queries: reduced motion as asked, and never a dark system scheme. */
export function mockMediaQueries(reducedMotion: () => boolean = () => true): void {
  vi.spyOn(window, 'matchMedia').mockImplementation(
    (q: string) =>
      ({ matches: reducedMotion() && q.includes('reduce'), addEventListener() {}, removeEventListener() {} }) as unknown as MediaQueryList,
  );
}

/** A page as it starts: no native answers scripted, empty storage, English. */
export function freshPage(): void {
  standIn.reset();
  localStorage.clear();
  localStorage.setItem('tvq.lang', 'en');
}
