import { describe, it, expect, beforeEach, afterEach, vi } from 'vitest';
import { act, useState } from 'react';
import { render, press, click, type Rendered } from './support/render';
import { Sheet, type InitialFocus } from '../src/ui/Sheet';

let view: Rendered | null = null;
let reduced = true;

beforeEach(() => {
  reduced = true;
  vi.spyOn(window, 'matchMedia').mockImplementation(
    (q: string) => ({ matches: reduced && q.includes('reduce'), addEventListener() {}, removeEventListener() {} }) as unknown as MediaQueryList,
  );
});
afterEach(() => {
  view?.unmount();
  view = null;
  vi.restoreAllMocks();
  vi.useRealTimers();
});

function Harness({ initialFocus, dismissable = true }: { initialFocus?: InitialFocus; dismissable?: boolean }) {
  const [open, setOpen] = useState(false);
  return (
    <>
      <button id="opener" onClick={() => setOpen(true)}>
        open
      </button>
      <Sheet open={open} onDismiss={() => setOpen(false)} initialFocus={initialFocus} dismissable={dismissable}>
        <input id="first" />
        <button id="disabled" disabled>
          off
        </button>
        <button id="ghost" className="btn ghost">
          cancel
        </button>
        <button id="hidden" hidden>
          hidden
        </button>
        <button id="last" className="btn primary">
          ok
        </button>
      </Sheet>
    </>
  );
}

function openSheet(props: { initialFocus?: InitialFocus; dismissable?: boolean } = {}) {
  view = render(<Harness {...props} />);
  const opener = document.getElementById('opener')!;
  opener.focus();
  click(opener);
  return opener;
}

describe('sheet', () => {
  it.each([
    ['dismiss', 'ghost'],
    ['primary', 'last'],
    [undefined, 'first'],
  ])('initial focus %s lands on #%s', (mode, id) => {
    openSheet({ initialFocus: mode });
    expect(document.activeElement?.id).toBe(id);
  });

  it('container focus lands on the dialog itself', () => {
    openSheet({ initialFocus: 'container' });
    expect(document.activeElement?.getAttribute('role')).toBe('dialog');
  });

  it('wraps Tab and Shift+Tab inside the dialog, skipping disabled and hidden controls', () => {
    openSheet({ initialFocus: 'primary' });
    const dialog = document.querySelector('[role="dialog"]')!;
    const tab = press(document.activeElement!, 'Tab');
    expect(tab.defaultPrevented).toBe(true);
    expect(document.activeElement?.id).toBe('first');
    press(document.activeElement!, 'Tab', { shiftKey: true });
    expect(document.activeElement?.id).toBe('last');
    // In the middle, Tab is left to the browser.
    (document.getElementById('ghost') as HTMLElement).focus();
    expect(press(dialog, 'Tab').defaultPrevented).toBe(false);
  });

  it('Escape dismisses and focus returns to the opener', () => {
    const opener = openSheet();
    press(document.activeElement!, 'Escape');
    expect(document.querySelector('[role="dialog"]')).toBeNull();
    expect(document.activeElement).toBe(opener);
  });

  it('a click on the scrim dismisses, a click inside does not', () => {
    openSheet();
    click(document.getElementById('first')!);
    expect(document.querySelector('[role="dialog"]')).not.toBeNull();
    click(document.querySelector('.sheet-scrim')!);
    expect(document.querySelector('[role="dialog"]')).toBeNull();
  });

  it('a sheet that is not dismissable ignores Escape and the scrim', () => {
    openSheet({ dismissable: false });
    press(document.activeElement!, 'Escape');
    click(document.querySelector('.sheet-scrim')!);
    expect(document.querySelector('[role="dialog"]')).not.toBeNull();
  });

  it('stays on screen while closing, at most 400 ms without an animation end', () => {
    reduced = false;
    vi.useFakeTimers();
    openSheet();
    press(document.activeElement!, 'Escape');
    expect(document.querySelector('.sheet-scrim.is-closing')).not.toBeNull();
    act(() => {
      vi.advanceTimersByTime(399);
    });
    expect(document.querySelector('[role="dialog"]')).not.toBeNull();
    act(() => {
      vi.advanceTimersByTime(1);
    });
    expect(document.querySelector('[role="dialog"]')).toBeNull();
    expect(document.activeElement?.id).toBe('opener');
  });
});
