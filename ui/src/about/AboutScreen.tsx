import { useEffect, useRef, useState } from 'react';
import { useI18n } from '../i18n/I18nProvider';
import { Logo } from '../Frame';
import { copyFetchedText } from '../clipboard';
import { formatDiagnosticsReport, type Diagnostics } from '../diagnostics';
import { failureMessage, managerApi } from '../managerApi';
import { ScreenPanel } from '../screens/ScreenPanel';
import { Icon, type IconName } from '../ui/icons';
import { RELAY_HOST, RELAY_URL, REPOSITORY_LABEL, REPOSITORY_URL } from './links';
import { ManagerUpdateSheet, type ManagerOffer } from './ManagerUpdateSheet';
import { RUNNING_VERSION } from './version';

function AboutRow({ icon, title, sub, trailing, disabled = false, onClick, name }: {
  icon: IconName;
  title: string;
  sub?: string | null;
  trailing?: string | null;
  disabled?: boolean;
  onClick: () => void;
  name: string;
}) {
  return (
    <button type="button" className="settings-row settings-link" data-about={name} disabled={disabled} onClick={onClick}>
      <Icon name={icon} />
      <span className="settings-row-text">
        <span className="settings-row-title">{title}</span>
        {sub && <span className="settings-row-desc">{sub}</span>}
      </span>
      {trailing ? <span className="row-value">{trailing}</span> : <Icon name="chevron" />}
    </button>
  );
}

/** The manager's name and version, its own update check, and the ways to reach us. */
export function AboutScreen({ onBack }: { onBack: () => void }) {
  const { t } = useI18n();
  const [busy, setBusy] = useState(false);
  const [message, setMessage] = useState<string | null>(null);
  const [offer, setOffer] = useState<ManagerOffer | null>(null);
  const busyNow = useRef(false);
  const mounted = useRef(false);

  useEffect(() => {
    mounted.current = true;
    return () => {
      mounted.current = false;
    };
  }, []);

  const begin = (): boolean => {
    if (busyNow.current) return false;
    busyNow.current = true;
    setBusy(true);
    return true;
  };
  const end = () => {
    busyNow.current = false;
    if (mounted.current) setBusy(false);
  };
  const show = (text: string | null) => {
    if (mounted.current) setMessage(text);
  };

  const check = async () => {
    if (!begin()) return;
    setMessage(null);
    offer?.discard();
    setOffer(null);
    try {
      const handle = await managerApi.checkManagerUpdate();
      switch (handle.kind) {
        case 'available':
          if (mounted.current) setOffer(handle);
          show(t('about.mgrFound', { version: handle.version }));
          break;
        case 'none':
          show(t('about.mgrUpToDate'));
          break;
        case 'development':
          show(t('about.mgrDev'));
          break;
        case 'unavailable':
          show(t('about.mgrUnavailable'));
          break;
      }
    } catch (error) {
      show(failureMessage(error, t));
    } finally {
      end();
    }
  };

  const dropOffer = () => {
    if (busyNow.current) return;
    offer?.discard();
    setOffer(null);
  };

  const install = async () => {
    if (!offer || !begin()) return;
    setMessage(t('progress.installing'));
    try {
      await offer.installAndRelaunch();
    } catch (error) {
      show(failureMessage(error, t));
      offer.discard();
      if (mounted.current) setOffer(null);
    } finally {
      end();
    }
  };

  const openLogs = () => {
    setMessage(null);
    managerApi.openLogsDir().catch((error: unknown) => show(failureMessage(error, t)));
  };

  const copyDiagnostics = async () => {
    setMessage(null);
    try {
      await copyFetchedText(managerApi.getDiagnostics().then((d) => formatDiagnosticsReport(d as Diagnostics)));
      show(t('about.diagnosticsCopied'));
    } catch {
      show(t('about.diagnosticsFailed'));
    }
  };

  // Where the browser goes is not this screen's concern once asked.
  const open = (url: string) => {
    managerApi.openUrl(url).catch(() => undefined);
  };

  return (
    <ScreenPanel
      title={t('settings.more.about')}
      onBack={onBack}
      backDisabled={busy}
      inert={offer !== null}
      bodyClassName="about-body"
      overlay={<ManagerUpdateSheet offer={offer} busy={busy} withNotes={false} onCancel={dropOffer} onUpdate={() => void install()} />}
    >
      <div className="about-hero">
        <Logo size={60} drag={false} />
        <h1 className="about-name">{t('app.name')}</h1>
        <p className="about-version">{t('about.version', { v: RUNNING_VERSION })}</p>
        <p className="about-tagline">{t('about.tagline')}</p>
      </div>
      <div className="settings-card">
        <AboutRow
          name="check"
          icon="refresh"
          title={t('about.checkManager')}
          sub={message}
          trailing={busy ? t('about.mgrChecking') : null}
          disabled={busy}
          onClick={() => void check()}
        />
        <AboutRow name="feedback" icon="message" title={t('about.feedback')} sub={REPOSITORY_LABEL} onClick={() => open(REPOSITORY_URL)} />
        <AboutRow
          name="relay"
          icon="external"
          title={t('about.zorvTitle')}
          sub={`${RELAY_HOST} · ${t('about.zorvSub')}`}
          onClick={() => open(RELAY_URL)}
        />
        <AboutRow name="logs" icon="folder" title={t('about.openLogsDir')} onClick={openLogs} />
        <AboutRow name="diagnostics" icon="copy" title={t('about.copyDiagnostics')} onClick={() => void copyDiagnostics()} />
      </div>
    </ScreenPanel>
  );
}
