import { describe, it, expect, afterEach } from 'vitest';
import { StrictMode, useState } from 'react';
import { render, press, click, type Rendered } from './support/render';
import { SegmentedControl } from '../src/ui/SegmentedControl';
import { Switch } from '../src/ui/Switch';

let view: Rendered | null = null;
afterEach(() => {
  view?.unmount();
  view = null;
  document.documentElement.removeAttribute('dir');
});

function Harness() {
  const [value, setValue] = useState<'a' | 'b' | 'c'>('a');
  return (
    <SegmentedControl
      label="letters"
      value={value}
      onChange={setValue}
      options={[
        { value: 'a', label: 'A' },
        { value: 'b', label: 'B' },
        { value: 'c', label: 'C' },
      ]}
    />
  );
}

const checked = () => document.querySelector('[role="radio"][aria-checked="true"]')?.textContent;

describe('segmented control keys', () => {
  it.each([
    ['ltr', ['ArrowRight', 'ArrowRight', 'ArrowRight', 'ArrowLeft', 'ArrowUp', 'ArrowDown'], ['B', 'C', 'A', 'C', 'B', 'C']],
    ['rtl', ['ArrowRight', 'ArrowLeft', 'ArrowLeft', 'ArrowLeft', 'ArrowUp', 'ArrowDown'], ['C', 'A', 'B', 'C', 'B', 'C']],
  ])('in %s pages the arrows move, focus and wrap', (dir, keys, expected) => {
    document.documentElement.setAttribute('dir', dir);
    view = render(
      <StrictMode>
        <Harness />
      </StrictMode>,
    );
    const seen: (string | undefined)[] = [];
    for (const key of keys) {
      press(document.activeElement === document.body ? document.querySelector('[role="radio"]')! : document.activeElement!, key);
      seen.push(checked());
      expect(document.activeElement?.textContent).toBe(checked());
    }
    expect(seen).toEqual(expected);
  });

  it('only the chosen radio is in the tab order; other keys do nothing', () => {
    view = render(<Harness />);
    expect([...document.querySelectorAll('[role="radio"]')].map((b) => b.getAttribute('tabindex'))).toEqual(['0', '-1', '-1']);
    const event = press(document.querySelector('[role="radio"]')!, 'Enter');
    expect(event.defaultPrevented).toBe(false);
    expect(checked()).toBe('A');
  });
});

describe('switch', () => {
  it('is a switch whose checked state toggles on click', () => {
    function Toggle() {
      const [on, setOn] = useState(false);
      return <Switch checked={on} onChange={setOn} label="x" />;
    }
    view = render(<Toggle />);
    const button = document.querySelector('[role="switch"]') as HTMLButtonElement;
    expect(button.getAttribute('aria-checked')).toBe('false');
    click(button);
    expect(document.querySelector('[role="switch"]')!.getAttribute('aria-checked')).toBe('true');
  });
});
