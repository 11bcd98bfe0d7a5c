// The home screens' entrance timeline, a module of its own: GSAP and its
// plugins load after the first screen has answered ready (see HeroEntrance).
// Elements take part through `data-hero` marks: ring, headline, sub, figure,
// meta, actions.
import { gsap } from 'gsap';
import { CustomEase } from 'gsap/CustomEase';
import { SplitText } from 'gsap/SplitText';
import { DrawSVGPlugin } from 'gsap/DrawSVGPlugin';

gsap.registerPlugin(CustomEase, SplitText, DrawSVGPlugin);
CustomEase.create('tvq-out', '0.16,1,0.3,1');
CustomEase.create('tvq-pop', '0.34,1.3,0.5,1');

const CLEARED = 'transform,opacity,visibility';

export interface EntranceOptions {
  splitHeadline: boolean;
  success: boolean;
}

function marked(root: HTMLElement, name: string): HTMLElement[] {
  return [...root.querySelectorAll<HTMLElement>(`[data-hero="${name}"]`)].filter((el) => el.getAttribute('aria-hidden') !== 'true');
}

/** One tween per element, `stagger` apart, each clearing its inline styles when it ends. */
function rise(tl: gsap.core.Timeline, els: Element[], at: number, from: gsap.TweenVars, to: gsap.TweenVars, stagger = 0): void {
  els.forEach((el, i) => tl.fromTo(el, from, { ...to, clearProps: CLEARED }, at + i * stagger));
}

function buildTimeline(root: HTMLElement, { splitHeadline, success }: EntranceOptions): void {
  const tl = gsap.timeline({ defaults: { ease: 'tvq-out', duration: 0.58 } });
  rise(tl, marked(root, 'ring'), 0, { scale: 0.62, autoAlpha: 0 }, { scale: 1, autoAlpha: 1, ease: 'tvq-pop', duration: 0.72 });

  const headline = root.querySelector<HTMLElement>('[data-hero="headline"]');
  if (headline) {
    if (splitHeadline) {
      const split = SplitText.create(headline, { type: 'chars' });
      rise(tl, split.chars, 0.14, { yPercent: 90, autoAlpha: 0 }, { yPercent: 0, autoAlpha: 1, duration: 0.55 }, 0.034);
      tl.eventCallback('onComplete', () => split.revert());
    } else {
      rise(tl, [headline], 0.14, { y: 12, autoAlpha: 0 }, { y: 0, autoAlpha: 1, duration: 0.5 });
    }
  }

  rise(tl, marked(root, 'sub'), 0.24, { y: 10, autoAlpha: 0 }, { y: 0, autoAlpha: 1, duration: 0.5 }, 0.06);
  rise(tl, marked(root, 'figure'), 0.26, { y: 10, autoAlpha: 0 }, { y: 0, autoAlpha: 1, duration: 0.5 }, 0.07);
  rise(tl, marked(root, 'meta'), 0.32, { y: 12, autoAlpha: 0 }, { y: 0, autoAlpha: 1, duration: 0.5 }, 0.07);
  const actions = marked(root, 'actions').flatMap((row) => [...row.children]);
  rise(tl, actions, 0.38, { y: 14, autoAlpha: 0 }, { y: 0, autoAlpha: 1, duration: 0.5 }, 0.08);

  const checkMark = success ? root.querySelector<SVGElement>('[data-hero="ring"] .tvq-icon-check-mark') : null;
  if (checkMark) {
    const drawn = () => {
      checkMark.style.removeProperty('stroke-dasharray');
      checkMark.style.removeProperty('stroke-dashoffset');
    };
    tl.fromTo(checkMark, { drawSVG: '0%' }, { drawSVG: '100%', duration: 0.5, onComplete: drawn }, 0.46);
  }
}

/**
 * Starts the entrance of `root`'s marked elements; each takes its starting
 * (invisible) state at once. Returns the function that undoes it.
 */
export function playEntrance(root: HTMLElement, options: EntranceOptions): () => void {
  const ctx = gsap.context(() => buildTimeline(root, options), root);
  return () => ctx.revert();
}
