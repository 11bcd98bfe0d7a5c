/*
 * The one place where the page touches the native side.
 *
 * Call protocol (the native shell implements exactly this on WebKitGTK with a
 * script message handler that replies, `register_script_message_handler_with_reply`;
 * on Windows, WebView2 carries the same texts: the page posts them with
 * window.chrome.webview.postMessage(text) and each reply comes back as a `message`
 * event on window.chrome.webview whose data is the reply object, matched by its id):
 *
 *   Page -> native: window.webkit.messageHandlers.tvq.postMessage(text)
 *     `text` is the JSON text of {"id": <integer>, "cmd": <name>, "args": <object>}.
 *     `id` counts up from 1 per page load; it only correlates log lines and replies.
 *     `cmd` is one of the program's commands (`win_status`, `frontend_ready`, ...)
 *     or one of the window operations below. `args` is always an object; keys whose
 *     value is undefined are left out, null is sent as null.
 *     The returned promise resolves with the reply:
 *       {"id": <same id>, "ok": <result JSON, null for none>}   the command succeeded
 *       {"id": <same id>, "err": <error>}                       the command was rejected
 *     The reply may be given as a JSON text or as an object. `err` is either an
 *     error record {"code": text, "message": text} or a plain text (argument refusals
 *     such as "invalid args `x` for command `y`: ..."); the page rejects with it
 *     unchanged. A promise rejected by the native side rejects with its message text.
 *
 *   Window operations, sent as `cmd` on the same channel (the shell's access table
 *   decides which the page may use):
 *     window.close, window.minimize, window.toggleMaximize, window.startDragging:
 *       no args, result null
 *     window.scaleFactor: no args, result a number
 *     deepLink.getCurrent: no args, result a list of URL texts or null
 *     process.restart: no args, no reply expected
 *
 *   Native -> page events: the shell evaluates
 *       window.__TVQ_EMIT__(<event name as JSON text>, <payload as JSON>)
 *     for example `window.__TVQ_EMIT__("app://quit-blocked", {"decision":"block",...})`.
 *     Events with no payload pass null. Subscribing is page-side only: the native side
 *     emits every event it has and the page hands it to the handlers listening to that
 *     name (unknown names are dropped). Window events use the names
 *     `window://focus`, `window://resize` {width, height}, `window://file-drop` {paths},
 *     and the deep-link plugin's `deep-link://new-url` (a list of URL texts).
 *
 *   Readiness: after each page load the shell defines the frozen object
 *     window.__TVQ_FRONTEND_READY__ = {generation, token} and dispatches the DOM event
 *     `tvq:frontend-readiness` on window.
 */

export const MESSAGE_HANDLER = 'tvq';
export const EMIT_GLOBAL = '__TVQ_EMIT__';
export const READINESS_GLOBAL = '__TVQ_FRONTEND_READY__';
export const READINESS_EVENT = 'tvq:frontend-readiness';
export const BACKEND_UNAVAILABLE = 'Desktop backend unavailable.';

/** The main window gained the keyboard focus; no payload. */
export const WINDOW_FOCUS_EVENT = 'window://focus';
/** The main window's size changed: {width, height} in physical pixels. */
export const WINDOW_RESIZE_EVENT = 'window://resize';
export const WINDOW_FILE_DROP_EVENT = 'window://file-drop';
/** Links handed over by a later start: a list of URL texts. */
export const DEEP_LINK_NEW_URL_EVENT = 'deep-link://new-url';

export type EventHandler = (payload: unknown) => void;
export type Unlisten = () => void;

export interface FrontendReadiness {
  generation: number;
  token: string;
}

interface ReplyHandler {
  postMessage(message: string): Promise<unknown> | unknown;
}

interface WebView2Channel {
  postMessage(message: string): void;
  addEventListener(type: 'message', listener: (event: { data: unknown }) => void): void;
}

type BridgeWindow = Window & {
  webkit?: { messageHandlers?: Record<string, ReplyHandler | undefined> };
  chrome?: { webview?: WebView2Channel };
  [EMIT_GLOBAL]?: (event: string, payload: unknown) => void;
  [READINESS_GLOBAL]?: unknown;
};

function bridgeWindow(): BridgeWindow | undefined {
  return typeof window === 'undefined' ? undefined : (window as BridgeWindow);
}

// WebView2 answers by events: each reply is handed to the call with its id.
const webview2Replies = new WeakMap<WebView2Channel, ReplyHandler>();

function webview2Handler(channel: WebView2Channel): ReplyHandler {
  const known = webview2Replies.get(channel);
  if (known) return known;
  const pending = new Map<number, (reply: unknown) => void>();
  channel.addEventListener('message', (event) => {
    let reply = event.data;
    if (typeof reply === 'string') {
      try {
        reply = JSON.parse(reply);
      } catch {
        return;
      }
    }
    const id = reply !== null && typeof reply === 'object' ? (reply as { id?: unknown }).id : undefined;
    if (typeof id !== 'number') return;
    const resolve = pending.get(id);
    if (!resolve) return;
    pending.delete(id);
    resolve(reply);
  });
  const h: ReplyHandler = {
    postMessage(message: string) {
      const id = (JSON.parse(message) as { id: number }).id;
      return new Promise((resolve) => {
        pending.set(id, resolve);
        channel.postMessage(message);
      });
    },
  };
  webview2Replies.set(channel, h);
  return h;
}

function handler(): ReplyHandler | undefined {
  const w = bridgeWindow();
  const h = w?.webkit?.messageHandlers?.[MESSAGE_HANDLER];
  if (h && typeof h.postMessage === 'function') return h;
  const channel = w?.chrome?.webview;
  if (channel && typeof channel.postMessage === 'function' && typeof channel.addEventListener === 'function') {
    return webview2Handler(channel);
  }
  return undefined;
}

/** True when the page runs inside the desktop shell. */
export function hasDesktopBackend(): boolean {
  return handler() !== undefined;
}

let nextId = 1;

function cleanArgs(args: Record<string, unknown> | undefined): Record<string, unknown> {
  const out: Record<string, unknown> = {};
  if (!args) return out;
  for (const [key, value] of Object.entries(args)) {
    if (value !== undefined) out[key] = value;
  }
  return out;
}

function parseReply(raw: unknown): unknown {
  if (typeof raw !== 'string') return raw;
  try {
    return JSON.parse(raw);
  } catch {
    throw new Error(`malformed reply from the desktop backend: ${raw.slice(0, 120)}`);
  }
}

/** Calls one native command; rejects with the native error value unchanged. */
export async function invoke<T = unknown>(cmd: string, args?: Record<string, unknown>): Promise<T> {
  const h = handler();
  if (!h) throw new Error(BACKEND_UNAVAILABLE);
  const id = nextId++;
  const message = JSON.stringify({ id, cmd, args: cleanArgs(args) });
  let raw: unknown;
  try {
    raw = await h.postMessage(message);
  } catch (error) {
    // A reply given through the error channel carries only a text.
    if (error instanceof Error) throw error.message;
    throw error;
  }
  const reply = parseReply(raw);
  if (reply === null || typeof reply !== 'object') {
    throw new Error(`malformed reply from the desktop backend for ${cmd}`);
  }
  const record = reply as { ok?: unknown; err?: unknown };
  if ('err' in record && record.err !== undefined && record.err !== null) throw record.err;
  if (!('ok' in record)) throw new Error(`malformed reply from the desktop backend for ${cmd}`);
  return record.ok as T;
}

const listeners = new Map<string, Set<EventHandler>>();

function dispatch(event: unknown, payload: unknown): void {
  if (typeof event !== 'string') return;
  const set = listeners.get(event);
  if (!set) return;
  for (const fn of [...set]) {
    try {
      fn(payload);
    } catch (error) {
      console.error('[bridge] event handler failed', event, error);
    }
  }
}

function installEmitter(): void {
  const w = bridgeWindow();
  if (w && w[EMIT_GLOBAL] !== dispatch) {
    Object.defineProperty(w, EMIT_GLOBAL, { value: dispatch, configurable: true, writable: false });
  }
}

/** Subscribes to a native event; resolves to the function that ends the subscription. */
export async function listen(event: string, fn: EventHandler): Promise<Unlisten> {
  if (!hasDesktopBackend()) throw new Error(BACKEND_UNAVAILABLE);
  installEmitter();
  let set = listeners.get(event);
  if (!set) {
    set = new Set();
    listeners.set(event, set);
  }
  const entry: EventHandler = (payload) => fn(payload);
  set.add(entry);
  return () => unlisten(event, entry);
}

/**
 * Subscribes until the returned function is called; calling it before the
 * subscription is in place still ends it, and no payload arrives afterwards.
 */
export function subscribe(event: string, fn: EventHandler): Unlisten {
  let stopped = false;
  let stop: Unlisten | null = null;
  listen(event, (payload) => {
    if (!stopped) fn(payload);
  }).then(
    (end) => {
      if (stopped) end();
      else stop = end;
    },
    () => undefined,
  );
  return () => {
    stopped = true;
    stop?.();
  };
}

function unlisten(event: string, fn: EventHandler): void {
  const set = listeners.get(event);
  if (!set) return;
  set.delete(fn);
  if (set.size === 0) listeners.delete(event);
}

installEmitter();

export const windowOps = {
  close: () => invoke<null>('window.close'),
  minimize: () => invoke<null>('window.minimize'),
  toggleMaximize: () => invoke<null>('window.toggleMaximize'),
  startDragging: () => invoke<null>('window.startDragging'),
  scaleFactor: () => invoke<number>('window.scaleFactor'),
};

export async function currentDeepLinks(): Promise<string[]> {
  const urls = await invoke<unknown>('deepLink.getCurrent');
  return Array.isArray(urls) ? urls.filter((u): u is string => typeof u === 'string') : [];
}

export function restartProcess(): Promise<unknown> {
  return invoke('process.restart');
}

/** The shell's readiness record, or undefined when it is absent or malformed. */
export function readFrontendReadiness(): FrontendReadiness | undefined {
  const record = bridgeWindow()?.[READINESS_GLOBAL];
  if (record === null || typeof record !== 'object') return undefined;
  const { generation, token } = record as { generation?: unknown; token?: unknown };
  if (typeof generation !== 'number' || !Number.isSafeInteger(generation) || generation <= 0) return undefined;
  if (typeof token !== 'string' || token.trim() === '') return undefined;
  return { generation, token };
}
