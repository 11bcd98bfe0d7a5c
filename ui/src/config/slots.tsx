// Places held for the parts of the screen that land separately: the routing
// panel of the multi-model mode, and the Tools and Advanced tabs with their
// raw editor. Each gets what it will need from the screen.
import type { ConfigCopy } from './copy';
import type { CodexConfigSnapshot } from './model';
import type { Confirmation } from './ConfigDialogs';

export interface RoutingPanelSlotProps {
  /** Every routing status the panel learns replaces the screen's. */
  onStatus: (status: unknown) => void;
}

export function RoutingPanelSlot(_props: RoutingPanelSlotProps) {
  return <section className="cfg-slot" data-slot="routing-panel" aria-hidden="true" />;
}

export interface ConfigTabSlotProps {
  copy: ConfigCopy;
  snapshot: CodexConfigSnapshot;
  locked: boolean;
  /** The raw editor was asked for (the overview's repair button). */
  rawEditorOpen: boolean;
  onConfirm: (confirmation: Confirmation) => void;
  onCloseRawEditor: () => void;
}

export function ToolsTabSlot(_props: ConfigTabSlotProps) {
  return <section className="cfg-slot" data-slot="tools" aria-hidden="true" />;
}

export function AdvancedTabSlot({ rawEditorOpen }: ConfigTabSlotProps) {
  return <section className="cfg-slot" data-slot="advanced" data-raw-editor={rawEditorOpen ? 'open' : undefined} aria-hidden="true" />;
}
