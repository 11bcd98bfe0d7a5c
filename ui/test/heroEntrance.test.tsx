import { describe, it, expect, beforeEach, afterEach, vi } from 'vitest';
import { act, useRef, type ComponentType } from 'react';
import { render, settle, type Rendered } from './support/render';
import { mockMediaQueries } from './support/page';
import type { HeroEntranceProps } from '../src/home/HeroEntrance';

// The entrance's timeline module is loaded on first use and kept: each test
// takes a fresh copy of the component, and may hold the module's arrival.
type Entrance = ComponentType<HeroEntranceProps>;

let view: Rendered | null = null;
let reducedMotion = false;
let loads = 0;
let arrival: Promise<void> = Promise.resolve();
let failure: Error | null = null;

// One copy of the timeline module (and so of GSAP) serves every test: two GSAP
// instances in one page would not be the page's case.
let timelineModule: unknown = null;

async function freshEntrance(): Promise<Entrance> {
  vi.resetModules();
  vi.doMock('../src/home/heroTimeline', async (original: () => Promise<unknown>) => {
    loads += 1;
    await arrival;
    if (failure) throw failure;
    timelineModule ??= await original();
    return timelineModule;
  });
  return (await import('../src/home/HeroEntrance')).HeroEntrance;
}

function Scene({ Entrance, scene }: { Entrance: Entrance; scene: string }) {
  const scope = useRef<HTMLDivElement>(null);
  // As on the homes: the scope's ref is in place before the entrance's effect runs.
  return (
    <>
      <div ref={scope} className="scope">
        <div key={scene}>
          <span data-hero="ring">ring</span>
          <h1 data-hero="headline">{scene}</h1>
          <p data-hero="sub">sub</p>
          <p data-hero="sub" aria-hidden="true">placeholder</p>
          <div data-hero="actions">
            <button type="button">Launch</button>
          </div>
        </div>
      </div>
      <Entrance scope={scope} sceneKey={scene} splitHeadline={false} success={false} />
    </>
  );
}

const scope = () => document.querySelector<HTMLElement>('.scope')!;
const pending = () => scope().getAttribute('data-entrance');
const inline = (selector: string) => {
  const el = document.querySelector<HTMLElement>(selector)!;
  return { visibility: el.style.visibility, opacity: el.style.opacity };
};
const STARTING = { visibility: 'hidden', opacity: '0' };

/** The inline styles of `selectors` at the moment the scope's pending mark goes. */
function atRelease(selectors: string[]): Promise<Record<string, unknown>[]> {
  return new Promise((resolve) => {
    const observer = new MutationObserver(() => {
      if (pending() !== null) return;
      observer.disconnect();
      resolve(selectors.map(inline));
    });
    observer.observe(scope(), { attributes: true, attributeFilter: ['data-entrance'] });
  });
}
const UNTOUCHED = { visibility: '', opacity: '' };

function show(Entrance: Entrance, scene: string): void {
  if (view) act(() => view!.root.render(<Scene Entrance={Entrance} scene={scene} />));
  else view = render(<Scene Entrance={Entrance} scene={scene} />);
}

beforeEach(() => {
  reducedMotion = false;
  loads = 0;
  arrival = Promise.resolve();
  failure = null;
  mockMediaQueries(() => reducedMotion);
  performance.clearMarks('tvq:entrance');
});
afterEach(() => {
  view?.unmount();
  view = null;
  vi.doUnmock('../src/home/heroTimeline');
  vi.restoreAllMocks();
});

describe('hero entrance', () => {
  it('keeps the hero hidden by the stylesheet from the first commit until its timeline arrives, then plays the latest scene', async () => {
    let deliver = () => {};
    arrival = new Promise((resolve) => (deliver = resolve));
    const Entrance = await freshEntrance();
    show(Entrance, 'en/loading-checking');
    expect(pending()).toBe('pending');
    expect(inline('[data-hero="ring"]')).toEqual(UNTOUCHED);

    // A new scene while the module is on its way still waits hidden.
    show(Entrance, 'en/uptodate');
    await settle();
    expect(pending()).toBe('pending');
    expect(performance.getEntriesByName('tvq:entrance')).toHaveLength(0);

    const released = atRelease(['[data-hero="ring"]', '[data-hero="headline"]', '[data-hero="actions"] > button', '[data-hero="sub"][aria-hidden]']);
    deliver();
    // The timeline held the starting state when the stylesheet let go: nothing showed before it.
    expect(await released).toEqual([STARTING, STARTING, STARTING, UNTOUCHED]);
    expect(performance.getEntriesByName('tvq:entrance')).toHaveLength(1);
    expect(loads).toBe(1);
  });

  it('plays a later scene in the same commit once the timeline is there', async () => {
    const Entrance = await freshEntrance();
    show(Entrance, 'en/loading-checking');
    await atRelease([]);
    show(Entrance, 'en/uptodate');
    expect(pending()).toBeNull();
    expect(inline('[data-hero="ring"]')).toEqual(STARTING);
    expect(loads).toBe(1);
  });

  it('under reduced motion hides nothing and loads no timeline', async () => {
    reducedMotion = true;
    const Entrance = await freshEntrance();
    show(Entrance, 'en/uptodate');
    expect(pending()).toBeNull();
    await settle();
    expect(inline('[data-hero="ring"]')).toEqual(UNTOUCHED);
    expect(loads).toBe(0);
  });

  it('shows the final state when the timeline cannot be loaded, and tries again on the next scene', async () => {
    failure = new Error('refused by the policy');
    const logged = vi.spyOn(console, 'error').mockImplementation(() => {});
    const Entrance = await freshEntrance();
    show(Entrance, 'en/loading-checking');
    expect(pending()).toBe('pending');
    expect(await atRelease(['[data-hero="ring"]'])).toEqual([UNTOUCHED]);
    expect(logged).toHaveBeenCalledWith('[home] entrance unavailable', expect.any(Error));

    failure = null;
    show(Entrance, 'en/uptodate');
    expect(pending()).toBe('pending');
    expect(await atRelease(['[data-hero="ring"]'])).toEqual([STARTING]);
    expect(loads).toBe(2);
  });

  it('leaves nothing hidden when the page goes before the timeline arrives', async () => {
    let deliver = () => {};
    arrival = new Promise((resolve) => (deliver = resolve));
    const Entrance = await freshEntrance();
    show(Entrance, 'en/loading-checking');
    const page = scope();
    view!.unmount();
    view = null;
    expect(page.hasAttribute('data-entrance')).toBe(false);
    deliver();
    await settle();
    expect(performance.getEntriesByName('tvq:entrance')).toHaveLength(0);
  });
});
