// The multi-model mode's place in the Connections tab, filled by the routing
// panel. Kept as its own module so the screen's tests can stand a fake in.
import { RoutingPanel } from './RoutingPanel';

export interface RoutingPanelSlotProps {
  /** Every routing status the panel learns replaces the screen's. */
  onStatus: (status: unknown) => void;
  /** The relay's API address from the screen's snapshot. */
  relayApiBase: string;
}

export function RoutingPanelSlot({ onStatus, relayApiBase }: RoutingPanelSlotProps) {
  return <RoutingPanel onStatus={onStatus} relayApiBase={relayApiBase} />;
}
