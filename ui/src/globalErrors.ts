import { managerApi } from './managerApi';

export const FATAL_EVENT = 'tvq:fatal';

const RESIZE_OBSERVER_NOISE = [
  'ResizeObserver loop limit exceeded',
  'ResizeObserver loop completed with undelivered notifications',
];

let installed = false;

function stackOf(error: unknown): string | null {
  return error instanceof Error && typeof error.stack === 'string' ? error.stack : null;
}

function onError(event: ErrorEvent): void {
  const carried = event.error;
  const message = carried instanceof Error ? carried.message : typeof event.message === 'string' ? event.message : '';
  if (RESIZE_OBSERVER_NOISE.some((noise) => message.includes(noise))) return;
  const error =
    carried !== undefined && carried !== null
      ? carried instanceof Error
        ? carried
        : new Error(String(carried))
      : new Error(message || 'Unknown window.error');
  void managerApi.reportFrontendError({
    kind: 'window.error',
    message: error.message,
    stack: stackOf(error),
    componentStack: null,
  });
  // A failed resource or a foreign script carries no error object: log only.
  if (carried !== undefined && carried !== null) {
    window.dispatchEvent(new CustomEvent(FATAL_EVENT, { detail: { error } }));
  }
}

function onRejection(event: PromiseRejectionEvent): void {
  const reason = event.reason;
  const error = reason instanceof Error ? reason : new Error(errorText(reason));
  void managerApi.reportFrontendError({
    kind: 'unhandledrejection',
    message: error.message,
    stack: stackOf(error),
    componentStack: null,
  });
}

function errorText(reason: unknown): string {
  if (reason !== null && typeof reason === 'object') {
    const message = (reason as { message?: unknown }).message;
    if (typeof message === 'string' && message.trim() !== '') return message;
    try {
      return JSON.stringify(reason);
    } catch {
      return String(reason);
    }
  }
  return String(reason);
}

export function installGlobalErrorHandlers(): void {
  if (installed || typeof window === 'undefined') return;
  installed = true;
  window.addEventListener('error', onError);
  window.addEventListener('unhandledrejection', onRejection);
}
