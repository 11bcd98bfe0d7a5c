// Skin links of the program's own scheme: parsed here, announced as a window
// event; the Skins screen decides what to do with the id.
import { DEEP_LINK_NEW_URL_EVENT, currentDeepLinks, hasDesktopBackend, subscribe } from './bridge';

export const SKIN_DEEP_LINK_EVENT = 'tvq:skin-deep-link';

const SKIN_ID = /^ver_[a-f0-9]{20}$/;

/** The catalogue skin id a link asks to install, or null for anything else. */
export function parseSkinDeepLink(url: unknown): string | null {
  if (typeof url !== 'string') return null;
  let parsed: URL;
  try {
    parsed = new URL(url);
  } catch {
    return null;
  }
  if (parsed.protocol !== 'zorvcodex:' || parsed.host !== 'skin' || parsed.pathname !== '/install') return null;
  const id = parsed.searchParams.get('id');
  return id !== null && SKIN_ID.test(id) ? id : null;
}

export function announceSkinDeepLinks(urls: unknown): void {
  if (!Array.isArray(urls)) return;
  for (const url of urls) {
    const id = parseSkinDeepLink(url);
    if (id !== null) window.dispatchEvent(new CustomEvent(SKIN_DEEP_LINK_EVENT, { detail: id }));
  }
}

/** Announces the links the program started with and every later list; the returned function stops both. */
export function startDeepLinkIntake(): () => void {
  if (!hasDesktopBackend()) return () => {};
  let stopped = false;
  let tick: ReturnType<typeof setTimeout> | null = null;

  currentDeepLinks().then(
    (urls) => {
      if (stopped) return;
      tick = setTimeout(() => {
        tick = null;
        if (!stopped) announceSkinDeepLinks(urls);
      }, 0);
    },
    () => undefined, // no start links
  );
  const unsubscribe = subscribe(DEEP_LINK_NEW_URL_EVENT, announceSkinDeepLinks);

  return () => {
    stopped = true;
    if (tick !== null) clearTimeout(tick);
    unsubscribe();
  };
}
