import { useLayoutEffect, useRef, useState } from 'react';

const ELLIPSIS = '…';

/** The text with its middle replaced by an ellipsis, keeping `kept` characters of it. */
export function middleCut(text: string, kept: number): string {
  const chars = Array.from(text);
  if (kept >= chars.length) return text;
  const head = Math.ceil(kept / 2);
  return chars.slice(0, head).join('') + ELLIPSIS + chars.slice(chars.length - (kept - head)).join('');
}

/**
 * A one-line value (a folder, say) that keeps its start and its end in view:
 * when it is wider than its box, the middle gives way to an ellipsis. The whole
 * text stays in the tooltip and is what assistive technology reads.
 */
export function MiddleEllipsis({ text, className }: { text: string; className?: string }) {
  const box = useRef<HTMLSpanElement>(null);
  const probe = useRef<HTMLSpanElement>(null);
  const [shown, setShown] = useState(text);

  useLayoutEffect(() => {
    const outer = box.current;
    const measure = probe.current;
    if (!outer || !measure) return;
    const fit = () => {
      const style = getComputedStyle(outer);
      const room = outer.clientWidth - parseFloat(style.paddingLeft || '0') - parseFloat(style.paddingRight || '0');
      const width = (candidate: string) => {
        measure.textContent = candidate;
        return measure.getBoundingClientRect().width;
      };
      const length = Array.from(text).length;
      // Nothing to measure against (not laid out yet, or hidden): show it whole.
      if (room <= 0 || width(text) <= room) {
        setShown(text);
        return;
      }
      // The longest cut that still fits; widths grow with the characters kept.
      let low = 0;
      let high = length - 1;
      while (low < high) {
        const mid = Math.ceil((low + high) / 2);
        if (width(middleCut(text, mid)) <= room) low = mid;
        else high = mid - 1;
      }
      setShown(middleCut(text, low));
    };
    fit();
    if (typeof ResizeObserver !== 'function') return;
    const observer = new ResizeObserver(fit);
    observer.observe(outer);
    return () => observer.disconnect();
  }, [text]);

  return (
    <span ref={box} className={`middle-ellipsis${className ? ` ${className}` : ''}`} dir="ltr" title={text}>
      <span aria-hidden="true">{shown}</span>
      <span className="visually-hidden">{text}</span>
      <span ref={probe} className="middle-ellipsis-probe" aria-hidden="true" />
    </span>
  );
}
