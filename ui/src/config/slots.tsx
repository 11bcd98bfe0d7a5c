// The place held for the routing panel of the multi-model mode, which lands
// separately; it gets what it will need from the screen.

export interface RoutingPanelSlotProps {
  /** Every routing status the panel learns replaces the screen's. */
  onStatus: (status: unknown) => void;
}

export function RoutingPanelSlot(_props: RoutingPanelSlotProps) {
  return <section className="cfg-slot" data-slot="routing-panel" aria-hidden="true" />;
}
