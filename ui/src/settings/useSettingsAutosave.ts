// Every change of the Settings screen is saved at once, with at most one save
// in flight: edits made meanwhile are sent together, once, after it.
import { useCallback, useRef, useState } from 'react';
import { errorMessage, managerApi, type AppSettings } from '../managerApi';

export type SaveStatus = 'idle' | 'saving' | 'error';

function blank(text: unknown): boolean {
  return typeof text !== 'string' || text.trim() === '';
}

function hasBlankCustomSource(s: AppSettings): boolean {
  return s.source === 'custom' && blank(s.customUrl);
}

function hasBlankCustomProxy(s: AppSettings): boolean {
  return s.proxyMode === 'custom' && blank(s.customProxyUrl);
}

/** A custom source or proxy without an address is never sent: the last saved choice stands in. */
export function correctAgainstSaved(edited: AppSettings, lastSaved: AppSettings): AppSettings {
  let out = edited;
  if (hasBlankCustomSource(out)) out = { ...out, source: lastSaved.source, customUrl: lastSaved.customUrl };
  if (hasBlankCustomProxy(out)) out = { ...out, proxyMode: lastSaved.proxyMode, customProxyUrl: lastSaved.customProxyUrl };
  return out;
}

/** The saved answer as the form shows it: a custom choice still waiting for its address stays in the form. */
function keepUnfinishedCustom(saved: AppSettings, working: AppSettings): AppSettings {
  let out = saved;
  if (hasBlankCustomSource(working)) out = { ...out, source: working.source, customUrl: working.customUrl };
  if (hasBlankCustomProxy(working)) out = { ...out, proxyMode: working.proxyMode, customProxyUrl: working.customProxyUrl };
  return out;
}

interface Bookkeeping {
  working: AppSettings;
  lastSaved: AppSettings;
  pending: AppSettings | null;
  inFlight: boolean;
  counter: number;
  touched: boolean;
}

export interface SettingsAutosave {
  settings: AppSettings;
  status: SaveStatus;
  error: string | null;
  hydrated: boolean;
  update: (edited: AppSettings) => void;
  setDraft: (edited: AppSettings) => void;
  retry: () => void;
  hydrate: (loaded: AppSettings) => void;
  reset: (stored: AppSettings) => void;
}

export function useSettingsAutosave(initial: AppSettings): SettingsAutosave {
  const [settings, setSettings] = useState(initial);
  const [status, setStatus] = useState<SaveStatus>('idle');
  const [error, setError] = useState<string | null>(null);
  const [hydrated, setHydrated] = useState(false);
  const book = useRef<Bookkeeping>({
    working: initial,
    lastSaved: initial,
    pending: null,
    inFlight: false,
    counter: 0,
    touched: false,
  });

  const setWorking = useCallback((next: AppSettings) => {
    book.current.working = next;
    setSettings(next);
  }, []);

  const flush = useCallback(() => {
    const b = book.current;
    if (b.inFlight || !b.pending) return;
    const sending = b.pending;
    b.pending = null;
    b.inFlight = true;
    const mine = ++b.counter;
    setStatus('saving');
    setError(null);
    const current = () => b.counter === mine && b.pending === null;
    managerApi
      .setSettings(sending)
      .then(
        (saved) => {
          if (!current()) return;
          b.lastSaved = saved;
          setWorking(keepUnfinishedCustom(saved, b.working));
          setStatus('idle');
        },
        (failure: unknown) => {
          if (!current()) return;
          setStatus('error');
          setError(errorMessage(failure));
        },
      )
      .finally(() => {
        b.inFlight = false;
        if (b.pending) flush();
      });
  }, [setWorking]);

  const update = useCallback(
    (edited: AppSettings) => {
      const b = book.current;
      b.touched = true;
      setWorking(edited);
      b.pending = correctAgainstSaved(edited, b.lastSaved);
      flush();
    },
    [flush, setWorking],
  );

  const setDraft = useCallback(
    (edited: AppSettings) => {
      book.current.touched = true;
      setWorking(edited);
    },
    [setWorking],
  );

  const retry = useCallback(() => {
    const b = book.current;
    b.touched = true;
    b.pending = correctAgainstSaved(b.pending ?? b.working, b.lastSaved);
    flush();
  }, [flush]);

  const hydrate = useCallback(
    (loaded: AppSettings) => {
      const b = book.current;
      if (!(b.touched || b.pending || b.inFlight)) {
        b.lastSaved = loaded;
        setWorking(loaded);
        setStatus('idle');
        setError(null);
      }
      setHydrated(true);
    },
    [setWorking],
  );

  const reset = useCallback(
    (stored: AppSettings) => {
      const b = book.current;
      b.touched = false;
      b.pending = null;
      // A save still in flight answers for settings that no longer stand.
      b.counter += 1;
      b.lastSaved = stored;
      setWorking(stored);
      setStatus('idle');
      setError(null);
      setHydrated(true);
    },
    [setWorking],
  );

  return { settings, status, error, hydrated, update, setDraft, retry, hydrate, reset };
}
