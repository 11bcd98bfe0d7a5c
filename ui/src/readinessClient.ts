// The front end's half of the readiness handshake: quit listeners first, then
// `frontend_ready`, retried with backoff and never overlapping.
import { READINESS_EVENT, listen, readFrontendReadiness, type Unlisten } from './bridge';
import { errorMessage, type FrontendErrorPayload } from './managerApi';

export const CONFIRM_QUIT_EVENT = 'app://confirm-quit';
export const QUIT_BLOCKED_EVENT = 'app://quit-blocked';

export function backoffDelay(attempt: number): number {
  return Math.min(5000, 250 * 2 ** Math.min(attempt - 1, 5));
}

type Report = (payload: FrontendErrorPayload) => void;

function stackOf(error: unknown): string | null {
  return error instanceof Error && typeof error.stack === 'string' ? error.stack : null;
}

export interface QuitListenerOptions {
  onConfirmQuit: (payload: unknown) => void;
  onQuitBlocked: (payload: unknown) => void;
  onReady: () => void;
  report: Report;
}

/** Registers both quit listeners, retrying until they are in place; returns the stop function. */
export function startQuitListeners(options: QuitListenerOptions): () => void {
  let attempts = 0;
  let stopped = false;
  let timer: ReturnType<typeof setTimeout> | null = null;
  const registered: Unlisten[] = [];

  const attempt = async (): Promise<void> => {
    timer = null;
    const n = ++attempts;
    const mine: Unlisten[] = [];
    try {
      mine.push(await listen(CONFIRM_QUIT_EVENT, options.onConfirmQuit));
      if (stopped) return void mine.forEach((u) => u());
      mine.push(await listen(QUIT_BLOCKED_EVENT, options.onQuitBlocked));
      if (stopped) return void mine.forEach((u) => u());
      registered.push(...mine);
      options.onReady();
    } catch (error) {
      mine.forEach((u) => u());
      if (stopped) return;
      if (n === 1) {
        console.error('[native-shell] quit listener registration failed', error);
        options.report({
          kind: 'native-shell-listeners',
          message: errorMessage(error),
          stack: stackOf(error),
          componentStack: null,
        });
      } else {
        console.warn('[native-shell] quit listener retry', n, 'failed');
      }
      timer = setTimeout(() => void attempt(), backoffDelay(n));
    }
  };

  void attempt();
  return () => {
    stopped = true;
    if (timer) clearTimeout(timer);
    timer = null;
    registered.splice(0).forEach((u) => u());
  };
}

export interface ReadinessOptions {
  lang: string;
  send: (lang: string, generation: number, token: string) => Promise<unknown>;
  report: Report;
}

/** One run of the readiness loop for one language; returns the function that ends it. */
export function startReadinessLoop(options: ReadinessOptions): () => void {
  let lastKey: string | null = null;
  let counter = 0;
  let inFlight = false;
  let followUp = false;
  let cancelled = false;
  let timer: ReturnType<typeof setTimeout> | null = null;

  const clearTimer = () => {
    if (timer) clearTimeout(timer);
    timer = null;
  };

  const attempt = (): void => {
    if (cancelled) return;
    if (inFlight) {
      followUp = true;
      return;
    }
    const record = readFrontendReadiness();
    if (!record) return;
    const key = `${record.generation}:${record.token}`;
    if (key !== lastKey) {
      lastKey = key;
      counter = 0;
    }
    const n = ++counter;
    inFlight = true;
    let sent: Promise<unknown>;
    try {
      sent = Promise.resolve(options.send(options.lang, record.generation, record.token));
    } catch (error) {
      sent = Promise.reject(error);
    }
    sent
      .then(
        () => undefined,
        (error: unknown) => {
          if (cancelled) return;
          if (n === 1) {
            console.error('[native-shell] frontend-ready handshake failed; retrying', error);
            options.report({
              kind: 'native-shell-ready',
              message: errorMessage(error),
              stack: stackOf(error),
              componentStack: null,
            });
          } else {
            console.warn('[native-shell] frontend-ready retry', n, 'failed');
          }
          clearTimer();
          timer = setTimeout(() => {
            timer = null;
            attempt();
          }, backoffDelay(n));
        },
      )
      .finally(() => {
        inFlight = false;
        if (followUp && !cancelled) {
          followUp = false;
          clearTimer();
          attempt();
        }
      });
  };

  const onReadiness = () => {
    clearTimer();
    attempt();
  };

  window.addEventListener(READINESS_EVENT, onReadiness);
  attempt();
  return () => {
    cancelled = true;
    clearTimer();
    window.removeEventListener(READINESS_EVENT, onReadiness);
  };
}
