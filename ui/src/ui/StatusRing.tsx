import type { ReactNode } from 'react';

export type RingVariant = 'accent' | 'amber' | 'danger' | 'muted' | 'success';

export function StatusRing({ icon, variant = 'accent', spin = false, glow = false }: { icon: ReactNode; variant?: RingVariant; spin?: boolean; glow?: boolean }) {
  const classes = ['status-ring', `status-ring--${variant}`, spin ? 'status-ring--spin' : '', glow ? 'status-ring--glow' : ''].filter(Boolean).join(' ');
  return (
    <span className={classes} aria-hidden="true">
      {icon}
    </span>
  );
}
