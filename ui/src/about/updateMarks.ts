// What the page remembers of manager updates: a skipped version (kept), a
// dismissed one (this page's session only) and the update last started.
// Storage can be full or blocked; the marks are a courtesy, so a failure is
// ignored and a failed read counts as no mark.

export const SKIPPED_KEY = 'tvq.manager.update.skipped';
export const DISMISSED_KEY = 'tvq.manager.update.dismissed';
export const PENDING_KEY = 'tvq.manager.update.pending';

export interface PendingUpdate {
  version: string;
  startedAt: number;
}

type Area = 'local' | 'session';

function storage(area: Area): Storage {
  return area === 'local' ? window.localStorage : window.sessionStorage;
}

function read(area: Area, key: string): string | null {
  try {
    return storage(area).getItem(key);
  } catch {
    return null;
  }
}

function write(area: Area, key: string, value: string): void {
  try {
    storage(area).setItem(key, value);
  } catch {
    // see above
  }
}

function remove(area: Area, key: string): void {
  try {
    storage(area).removeItem(key);
  } catch {
    // see above
  }
}

export const readSkipped = () => read('local', SKIPPED_KEY);
export const writeSkipped = (version: string) => write('local', SKIPPED_KEY, version);
export const readDismissed = () => read('session', DISMISSED_KEY);
export const writeDismissed = (version: string) => write('session', DISMISSED_KEY, version);

export function readPending(): PendingUpdate | null {
  const text = read('local', PENDING_KEY);
  if (text === null) return null;
  let value: unknown;
  try {
    value = JSON.parse(text);
  } catch {
    return null;
  }
  if (value === null || typeof value !== 'object') return null;
  const { version, startedAt } = value as { version?: unknown; startedAt?: unknown };
  if (typeof version !== 'string' || typeof startedAt !== 'number' || !Number.isFinite(startedAt)) return null;
  return { version, startedAt };
}

export const writePending = (pending: PendingUpdate) => write('local', PENDING_KEY, JSON.stringify(pending));
export const clearPending = () => remove('local', PENDING_KEY);
