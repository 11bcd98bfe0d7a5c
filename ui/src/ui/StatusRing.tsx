import type { ReactNode } from 'react';

export type RingVariant = 'accent' | 'amber' | 'danger';

export function StatusRing({ icon, variant = 'accent', spin = false }: { icon: ReactNode; variant?: RingVariant; spin?: boolean }) {
  return (
    <span className={`status-ring status-ring--${variant}${spin ? ' status-ring--spin' : ''}`} aria-hidden="true">
      {icon}
    </span>
  );
}
