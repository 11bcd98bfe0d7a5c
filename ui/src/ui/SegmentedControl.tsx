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
  const placed = useRef(false);
  const selected = options.findIndex((o) => o.value === value);

  useLayoutEffect(() => {
    const container = group.current;
    if (!container) return;
    const place = () => {
      const button = container.querySelectorAll<HTMLElement>('[role="radio"]')[selected];
      if (!button) {
        setHighlight(null);
        return;
      }
      // The first placement and size changes jump; a change of choice slides.
      setHighlight({ left: button.offsetLeft, width: button.offsetWidth, animate: placed.current });
      placed.current = true;
    };
    place();
    if (typeof ResizeObserver !== 'function') return;
    const observer = new ResizeObserver(() => {
      placed.current = false;
      place();
    });
    observer.observe(container);
    return () => observer.disconnect();
  }, [selected, options.length]);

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
