import { useLayoutEffect, useRef, useState } from 'react';
import { moveChoiceByArrow } from './arrowKeys';

export interface SegmentOption<T extends string> {
  value: T;
  label: string;
}

export interface SegmentedControlProps<T extends string> {
  options: readonly SegmentOption<T>[];
  value: T;
  onChange: (value: T) => void;
  label: string;
  disabled?: boolean;
  className?: string;
}

interface Highlight {
  left: number;
  width: number;
  animate: boolean;
}

/** A radio group of buttons with a sliding highlight. */
export function SegmentedControl<T extends string>({ options, value, onChange, label, disabled, className }: SegmentedControlProps<T>) {
  const group = useRef<HTMLDivElement>(null);
  const [highlight, setHighlight] = useState<Highlight | null>(null);
  // Where the highlight was last placed: only a change of choice slides.
  const placed = useRef<{ index: number; left: number; width: number } | null>(null);
  const selected = options.findIndex((o) => o.value === value);

  // Labels change with the language, and so do the segments' widths.
  const labels = options.map((o) => o.label).join('\u0000');

  useLayoutEffect(() => {
    const container = group.current;
    if (!container) return;
    const place = (slide: boolean) => {
      const button = container.querySelectorAll<HTMLElement>('[role="radio"]')[selected];
      if (!button) {
        setHighlight(null);
        return;
      }
      const box = { index: selected, left: button.offsetLeft, width: button.offsetWidth };
      const last = placed.current;
      // An observer's first report measures what was just placed: a slide under way goes on.
      if (!slide && last && last.index === box.index && last.left === box.left && last.width === box.width) return;
      placed.current = box;
      setHighlight({ left: box.left, width: box.width, animate: slide });
    };
    // The first placement, new labels, size and direction changes jump.
    const jump = () => place(false);
    place(placed.current !== null && placed.current.index !== selected);
    const stops: (() => void)[] = [];
    if (typeof ResizeObserver === 'function') {
      const observer = new ResizeObserver(jump);
      observer.observe(container);
      for (const button of container.querySelectorAll('[role="radio"]')) observer.observe(button);
      stops.push(() => observer.disconnect());
    }
    // A switch to or from a right-to-left language mirrors the segments without
    // changing any size, so the page's direction is watched on its own.
    if (typeof MutationObserver === 'function') {
      const observer = new MutationObserver(jump);
      observer.observe(document.documentElement, { attributes: true, attributeFilter: ['dir'] });
      stops.push(() => observer.disconnect());
    }
    return () => stops.forEach((stop) => stop());
  }, [selected, options.length, labels]);

  return (
    <div ref={group} className={`segmented${className ? ` ${className}` : ''}`} role="radiogroup" aria-label={label} aria-disabled={disabled || undefined}>
      {highlight && (
        <span
          className={`segmented-highlight${highlight.animate ? ' is-animated' : ''}`}
          style={{ left: 0, transform: `translateX(${highlight.left}px)`, width: highlight.width }}
          aria-hidden="true"
        />
      )}
      {options.map((option, index) => {
        const checked = index === selected;
        return (
          <button
            key={option.value}
            type="button"
            role="radio"
            aria-checked={checked}
            tabIndex={checked || (selected < 0 && index === 0) ? 0 : -1}
            className={`segment${checked ? ' is-selected' : ''}`}
            disabled={disabled}
            onClick={() => onChange(option.value)}
            onKeyDown={(event) => {
              if (!disabled) moveChoiceByArrow(event, index, options.length, (next) => onChange(options[next].value));
            }}
          >
            {option.label}
          </button>
        );
      })}
    </div>
  );
}
