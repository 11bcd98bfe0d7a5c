import type { ReactNode } from 'react';
import { NavBar, type NavBarProps } from '../Frame';

/** A screen under the navigation bar with its own scrolling body. */
export function ScreenPanel({ children, bodyClassName, ...bar }: NavBarProps & { children?: ReactNode; bodyClassName?: string }) {
  return (
    <section className="panel">
      <NavBar {...bar} />
      <div className={`screen-body${bodyClassName ? ` ${bodyClassName}` : ''}`}>{children}</div>
    </section>
  );
}
