// The multi-model mode's place in the Connections tab, filled by the routing
// panel. Kept as its own module so the screen's tests can stand a fake in.
import { RoutingPanel } from './RoutingPanel';

export interface RoutingPanelSlotProps {
  /** Every routing status the panel learns replaces the screen's. */
  onStatus: (status: unknown) => void;
}

export function RoutingPanelSlot({ onStatus }: RoutingPanelSlotProps) {
  return <RoutingPanel onStatus={onStatus} />;
}
