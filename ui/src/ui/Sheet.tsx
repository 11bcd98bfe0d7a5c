import { useCallback, useEffect, useLayoutEffect, useRef, useState, type KeyboardEvent, type ReactNode } from 'react';
import { prefersReducedMotion } from '../motion';

export type InitialFocus = 'dismiss' | 'primary' | 'container' | string;

export interface SheetProps {
  open: boolean;
  onDismiss: () => void;
  dismissable?: boolean;
  scrimClass?: 'scrim' | 'quit-scrim';
  initialFocus?: InitialFocus;
  labelledBy?: string;
  describedBy?: string;
  centeredInExpanded?: boolean;
  alwaysCentered?: boolean;
  /** Where the focus goes once the sheet has closed; the control that opened it when absent or gone. */
  returnFocus?: () => HTMLElement | null;
  children: ReactNode;
}

const CLOSE_FALLBACK_MS = 400;
const FOCUSABLE = 'button, a[href], input, select, textarea, [tabindex]';

function isShown(el: HTMLElement): boolean {
  for (let node: HTMLElement | null = el; node; node = node.parentElement) {
    if (node.hidden || node.getAttribute('aria-hidden') === 'true') return false;
    const style = window.getComputedStyle(node);
    if (style.display === 'none' || style.visibility === 'hidden') return false;
  }
  return true;
}

export function focusableIn(container: HTMLElement): HTMLElement[] {
  return [...container.querySelectorAll<HTMLElement>(FOCUSABLE)].filter((el) => {
    if (el.getAttribute('tabindex') === '-1') return false;
    if ((el as HTMLButtonElement).disabled) return false;
    return isShown(el);
  });
}

function initialTarget(dialog: HTMLElement, mode: InitialFocus | undefined): HTMLElement | null {
  const all = focusableIn(dialog);
  if (mode === 'container') return dialog;
  if (mode === 'dismiss') return all.find((el) => el.classList.contains('ghost')) ?? all[0] ?? null;
  if (mode === 'primary') {
    return all.find((el) => el.classList.contains('primary') || el.classList.contains('danger')) ?? all[0] ?? null;
  }
  if (mode !== undefined) {
    // Any other value is a selector: the first focusable control matching it.
    const match = all.find((el) => el.matches(mode));
    if (match) return match;
  }
  return all.find((el) => el instanceof HTMLInputElement && el.type === 'radio' && el.checked) ?? all[0] ?? null;
}

/** A modal dialog rising from the bottom edge; every dialog of the application uses it. */
export function Sheet({
  open,
  onDismiss,
  dismissable = true,
  scrimClass = 'scrim',
  initialFocus,
  labelledBy,
  describedBy,
  centeredInExpanded = false,
  alwaysCentered = false,
  returnFocus,
  children,
}: SheetProps) {
  const [present, setPresent] = useState(open);
  const [closing, setClosing] = useState(false);
  const dialogRef = useRef<HTMLDivElement>(null);
  const openerRef = useRef<Element | null>(null);
  const closeTimer = useRef<ReturnType<typeof setTimeout> | null>(null);
  const returnFocusRef = useRef(returnFocus);
  returnFocusRef.current = returnFocus;

  const finishClose = useCallback(() => {
    if (closeTimer.current) clearTimeout(closeTimer.current);
    closeTimer.current = null;
    setPresent(false);
    setClosing(false);
    const chosen = returnFocusRef.current?.() ?? null;
    const opener = chosen?.isConnected ? chosen : openerRef.current;
    openerRef.current = null;
    if (opener instanceof HTMLElement && opener.isConnected) opener.focus({ preventScroll: true });
  }, []);

  useLayoutEffect(() => {
    if (open) {
      if (closeTimer.current) clearTimeout(closeTimer.current);
      closeTimer.current = null;
      if (!present || closing) {
        if (!openerRef.current) openerRef.current = document.activeElement;
        setPresent(true);
        setClosing(false);
      } else if (!openerRef.current) {
        openerRef.current = document.activeElement;
      }
    } else if (present && !closing) {
      if (prefersReducedMotion()) {
        finishClose();
      } else {
        setClosing(true);
        closeTimer.current = setTimeout(finishClose, CLOSE_FALLBACK_MS);
      }
    }
  }, [open, present, closing, finishClose]);

  useEffect(() => {
    if (!open || !present || closing) return;
    const dialog = dialogRef.current;
    if (!dialog) return;
    const target = initialTarget(dialog, initialFocus);
    target?.focus({ preventScroll: true });
    // Only on opening: later renders keep the user's focus.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [open, present, closing]);

  useEffect(
    () => () => {
      if (closeTimer.current) clearTimeout(closeTimer.current);
    },
    [],
  );

  if (!present) return null;

  const onKeyDown = (event: KeyboardEvent<HTMLDivElement>) => {
    if (event.key === 'Escape') {
      if (dismissable && open) {
        event.preventDefault();
        event.stopPropagation();
        onDismiss();
      }
      return;
    }
    if (event.key !== 'Tab') return;
    const dialog = dialogRef.current;
    if (!dialog) return;
    const items = focusableIn(dialog);
    if (items.length === 0) {
      event.preventDefault();
      dialog.focus();
      return;
    }
    const first = items[0];
    const last = items[items.length - 1];
    const active = document.activeElement;
    if (event.shiftKey && (active === first || !dialog.contains(active) || active === dialog)) {
      event.preventDefault();
      last.focus();
    } else if (!event.shiftKey && (active === last || !dialog.contains(active))) {
      event.preventDefault();
      first.focus();
    }
  };

  const classes = [
    scrimClass,
    'sheet-scrim',
    closing ? 'is-closing' : 'is-open',
    alwaysCentered ? 'sheet-centered' : '',
    centeredInExpanded ? 'sheet-centered-expanded' : '',
  ]
    .filter(Boolean)
    .join(' ');

  return (
    <div
      className={classes}
      onClick={(event) => {
        if (event.target === event.currentTarget && dismissable && open) onDismiss();
      }}
    >
      <div
        className="sheet-frame"
        onAnimationEnd={(event) => {
          if (closing && event.target === event.currentTarget) finishClose();
        }}
      >
        <div
          ref={dialogRef}
          className="sheet"
          role="dialog"
          aria-modal="true"
          aria-labelledby={labelledBy}
          aria-describedby={describedBy}
          tabIndex={-1}
          onKeyDown={onKeyDown}
        >
          {children}
        </div>
      </div>
    </div>
  );
}
