// Offers the manager's own updates on the schedule the settings ask for.
// Release notes come from the feed and rejections from the native side: both
// are rendered as text, never as markup, since this page can run destructive
// commands.
import { useCallback, useEffect, useRef, useState, type ReactNode } from 'react';
import { useI18n } from '../i18n/I18nProvider';
import {
  DEFAULT_SETTINGS,
  SETTINGS_CHANGED_EVENT,
  errorMessage,
  managerApi,
  normalizeSettings,
  type AppSettings,
  type ManagerUpdateHandle,
} from '../managerApi';
import { ManagerUpdateSheet, type ManagerOffer } from './ManagerUpdateSheet';
import { UpdateToast } from './UpdateToast';
import { RUNNING_VERSION, isVersionAtLeast } from './version';
import { clearPending, readDismissed, readPending, readSkipped, writeDismissed, writePending, writeSkipped } from './updateMarks';

export const STARTUP_CHECK_DELAY_MS = 900;
export const MIN_CHECK_PERIOD_MS = 60_000;

export function checkPeriodMs(intervalSeconds: number): number {
  const asked = Number.isFinite(intervalSeconds) ? intervalSeconds * 1000 : 0;
  return Math.max(MIN_CHECK_PERIOD_MS, asked);
}

export function ManagerUpdatePrompt({ children }: { children: ReactNode }) {
  const { t } = useI18n();
  const [settings, setSettings] = useState<AppSettings>(DEFAULT_SETTINGS);
  const [offer, setOffer] = useState<ManagerOffer | null>(null);
  const [installing, setInstalling] = useState(false);
  const [toast, setToast] = useState<string | null>(null);
  const checking = useRef(false);
  const installingNow = useRef(false);
  const mounted = useRef(false);

  useEffect(() => {
    mounted.current = true;
    return () => {
      mounted.current = false;
    };
  }, []);

  useEffect(() => {
    let live = true;
    void managerApi.getSettings().then(
      (loaded) => {
        if (live) setSettings(loaded);
      },
      () => undefined,
    );
    const onChanged = (event: Event) => {
      const detail = (event as CustomEvent<unknown>).detail;
      if (detail !== null && typeof detail === 'object') setSettings(normalizeSettings(detail));
    };
    window.addEventListener(SETTINGS_CHANGED_EVENT, onChanged);
    return () => {
      live = false;
      window.removeEventListener(SETTINGS_CHANGED_EVENT, onChanged);
    };
  }, []);

  // Depends on the language so that the timers restart with the new texts.
  const check = useCallback(async () => {
    if (checking.current) return;
    checking.current = true;
    try {
      const pending = readPending();
      if (pending && isVersionAtLeast(RUNNING_VERSION, pending.version)) {
        clearPending();
        setToast(t('about.mgrUpToDate'));
      }
      let handle: ManagerUpdateHandle;
      try {
        handle = await managerApi.checkManagerUpdate();
      } catch {
        return;
      }
      if (handle.kind !== 'available') return;
      if (!mounted.current || installingNow.current || handle.version === readSkipped() || handle.version === readDismissed()) {
        handle.discard();
        return;
      }
      setOffer(handle);
    } finally {
      checking.current = false;
    }
  }, [t]);

  useEffect(() => {
    if (!settings.checkOnStartup) return;
    const timer = setTimeout(() => void check(), STARTUP_CHECK_DELAY_MS);
    return () => clearTimeout(timer);
  }, [settings.checkOnStartup, check]);

  useEffect(() => {
    if (readPending()) void check();
  }, [check]);

  useEffect(() => {
    if (!settings.periodicCheck) return;
    const timer = setInterval(() => void check(), checkPeriodMs(settings.periodicCheckIntervalSeconds));
    return () => clearInterval(timer);
  }, [settings.periodicCheck, settings.periodicCheckIntervalSeconds, check]);

  const close = (mark: (version: string) => void) => {
    if (!offer || installingNow.current) return;
    mark(offer.version);
    offer.discard();
    setOffer(null);
  };

  const update = async () => {
    if (!offer || installingNow.current) return;
    installingNow.current = true;
    setInstalling(true);
    writePending({ version: offer.version, startedAt: Date.now() });
    try {
      await offer.installAndRelaunch();
      if (mounted.current) setOffer(null);
    } catch (error) {
      clearPending();
      if (mounted.current) setToast(errorMessage(error));
    } finally {
      installingNow.current = false;
      if (mounted.current) setInstalling(false);
    }
  };

  return (
    <>
      {children}
      <ManagerUpdateSheet
        offer={offer}
        busy={installing}
        withNotes
        onCancel={() => close(writeDismissed)}
        onSkip={() => close(writeSkipped)}
        onUpdate={() => void update()}
      />
      <UpdateToast text={toast} onClose={() => setToast(null)} />
    </>
  );
}
