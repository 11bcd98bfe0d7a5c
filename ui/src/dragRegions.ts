// Elements marked `data-app-drag` move the window; a double click on them
// toggles maximize in the expanded mode only.

export const DRAG_ATTRIBUTE = 'data-app-drag';
const DRAG_THRESHOLD_PX = 2;

export interface DragHost {
  /** Inside the desktop shell; elsewhere a press is only kept from selecting text. */
  desktop: () => boolean;
  expanded: () => boolean;
  startDragging: () => void;
  toggleMaximize: () => void;
}

export function installDragRegions(host: DragHost): () => void {
  let start: { x: number; y: number } | null = null;

  const onDown = (event: MouseEvent) => {
    if (event.button !== 0) return;
    const target = event.target;
    if (!(target instanceof Element) || !target.hasAttribute(DRAG_ATTRIBUTE)) return;
    event.preventDefault();
    if (!host.desktop()) return;
    if (event.detail >= 2) {
      start = null;
      if (host.expanded()) host.toggleMaximize();
      return;
    }
    start = { x: event.screenX, y: event.screenY };
  };
  const onMove = (event: MouseEvent) => {
    if (!start) return;
    const moved = Math.abs(event.screenX - start.x) + Math.abs(event.screenY - start.y);
    if (moved < DRAG_THRESHOLD_PX) return;
    start = null;
    host.startDragging();
  };
  const forget = () => {
    start = null;
  };

  document.addEventListener('mousedown', onDown, true);
  document.addEventListener('mousemove', onMove, true);
  document.addEventListener('mouseup', forget, true);
  window.addEventListener('blur', forget);
  return () => {
    document.removeEventListener('mousedown', onDown, true);
    document.removeEventListener('mousemove', onMove, true);
    document.removeEventListener('mouseup', forget, true);
    window.removeEventListener('blur', forget);
  };
}
