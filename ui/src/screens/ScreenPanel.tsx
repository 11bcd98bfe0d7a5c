import type { ReactNode } from 'react';
import { NavBar, type NavBarProps } from '../Frame';

export interface ScreenPanelProps extends NavBarProps {
  children?: ReactNode;
  bodyClassName?: string;
  /** The body cannot be used meanwhile (loading, a dialog open). */
  inert?: boolean;
  /** Dialogs of the screen, outside the body so that they stay usable while it is inert. */
  overlay?: ReactNode;
}

/** A screen under the navigation bar with its own scrolling body. */
export function ScreenPanel({ children, bodyClassName, inert = false, overlay, ...bar }: ScreenPanelProps) {
  return (
    <section className="panel">
      <NavBar {...bar} />
      <div className={`screen-body${bodyClassName ? ` ${bodyClassName}` : ''}`} inert={inert}>
        {children}
      </div>
      {overlay}
    </section>
  );
}
