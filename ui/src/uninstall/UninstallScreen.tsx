// Removes the managed Codex, keeping or erasing the Codex data folder, and
// offers to retry only the after-steps that did not finish, never the
// uninstall itself.
import { useCallback, useEffect, useRef, useState } from 'react';
import { useI18n } from '../i18n/I18nProvider';
import type { MessageKey } from '../i18n/types';
import { hasDesktopBackend } from '../bridge';
import { errorCode, failureMessage, managerApi } from '../managerApi';
import { codexHomeText } from '../format';
import { currentPlatform } from '../platform';
import type { OperationOutcome } from '../records';
import { ScreenPanel } from '../screens/ScreenPanel';
import { Banner } from '../ui/Banner';
import { StatusRing } from '../ui/StatusRing';
import { Switch } from '../ui/Switch';
import { Icon } from '../ui/icons';
import { UninstallSheet, type UninstallDialog } from './UninstallSheets';
import {
  RETRY_ORDER,
  mergeRetryOutcome,
  readUninstallReport,
  retryLeavesWork,
  statusFromAnswer,
  type RecoveryAction,
  type UninstallStatus,
} from './uninstallModel';

const RETRY_LABEL: Record<RecoveryAction, MessageKey> = {
  cleanup_metadata: 'uninstall.partial.retryCleanup',
  clear_provenance: 'uninstall.partial.retryProvenance',
  purge_user_data: 'uninstall.partial.retryPurge',
  record_provenance: 'uninstall.partial.retryRecord',
};

const STATUS_BANNER: Partial<Record<UninstallStatus, MessageKey>> = {
  loading: 'uninstall.status.loading',
  none: 'uninstall.status.none',
  external: 'uninstall.needAdopt',
};

export function UninstallScreen({ onBack }: { onBack: () => void }) {
  const { t } = useI18n();
  const windows = currentPlatform() === 'windows';
  const path = codexHomeText(windows ? 'windows' : 'other');

  const [keepData, setKeepData] = useState(true);
  const [working, setWorking] = useState(false);
  const [status, setStatus] = useState<UninstallStatus>('loading');
  // A platform without these commands is said as such: "probe failed" would
  // suggest that a retry could help.
  const [unsupported, setUnsupported] = useState(false);
  const [doneText, setDoneText] = useState<string | null>(null);
  const [details, setDetails] = useState<string | null>(null);
  const [error, setError] = useState<string | null>(null);
  const [partial, setPartial] = useState<OperationOutcome | null>(null);
  const [retrying, setRetrying] = useState(false);
  const [dialog, setDialog] = useState<UninstallDialog>('none');
  const [copied, setCopied] = useState(false);
  const mounted = useRef(true);
  const probe = useRef(0);

  useEffect(() => {
    mounted.current = true;
    return () => {
      mounted.current = false;
    };
  }, []);

  const checkStatus = useCallback(async () => {
    const mine = ++probe.current;
    setStatus('loading');
    setUnsupported(false);
    try {
      const answer = windows ? await managerApi.winStatus() : await managerApi.macStatus();
      if (!mounted.current || mine !== probe.current) return;
      setStatus(statusFromAnswer((answer as { status?: unknown }).status));
    } catch (err) {
      if (!mounted.current || mine !== probe.current) return;
      setStatus('error');
      setUnsupported(errorCode(err) === 'unsupported_platform');
    }
  }, [windows]);

  useEffect(() => {
    void checkStatus();
  }, [checkStatus]);

  const uninstall = async () => {
    setDialog('none');
    setWorking(true);
    setError(null);
    setPartial(null);
    setDetails(null);
    try {
      const report = windows ? await managerApi.winUninstall(true, !keepData) : await managerApi.macUninstall(keepData);
      if (!mounted.current) return;
      const verdict = readUninstallReport(report, windows ? 'success' : 'removed');
      if (verdict.kind === 'partial') {
        setPartial(verdict.outcome);
        setDoneText(t('uninstall.partial.summary'));
        setDetails(verdict.message);
      } else if (verdict.kind === 'failed') {
        setError(verdict.message || t('error.generic'));
      } else {
        setDoneText(verdict.message);
      }
    } catch (err) {
      if (mounted.current) setError(failureMessage(err, t));
    } finally {
      if (mounted.current) setWorking(false);
    }
  };

  const retry = async (action: RecoveryAction) => {
    setDialog('none');
    setRetrying(true);
    setError(null);
    const held = partial;
    try {
      const answer = await managerApi.retryAncillary({
        actions: [action],
        path: held?.path ?? null,
        purgeUserData: action === 'purge_user_data',
      });
      if (!mounted.current) return;
      const record = answer as { outcome?: OperationOutcome; message?: unknown };
      const next = record.outcome;
      if (next && typeof next === 'object') {
        const merged = held ? mergeRetryOutcome(held, [action], next) : next;
        if (retryLeavesWork(merged)) {
          setDoneText(t('uninstall.partial.retryPending'));
          setPartial(merged);
        } else {
          setDoneText(t('uninstall.partial.retryDone'));
          setPartial(null);
        }
      }
      setDetails(typeof record.message === 'string' ? record.message : null);
    } catch (err) {
      if (mounted.current) setError(failureMessage(err, t));
    } finally {
      if (mounted.current) setRetrying(false);
    }
  };

  const copyPath = async () => {
    try {
      await navigator.clipboard.writeText(path);
      if (mounted.current) setCopied(true);
    } catch {
      // Copying is a convenience; the path stays on screen.
    }
  };

  const openFolder = () => {
    managerApi.openCodexHome().catch(() => undefined);
  };

  const onConfirm = () => {
    if (dialog === 'first' && !keepData) setDialog('erase');
    else if (dialog === 'purgeRetry') void retry('purge_user_data');
    else void uninstall();
  };

  const managed = status === 'managed';
  const errorBanner = error && (
    <Banner tone="err">
      <p className="banner-text">{error}</p>
    </Banner>
  );

  const body =
    doneText !== null ? (
      <div className="uninstall-result" data-uninstall="result">
        <div className="uninstall-hero uninstall-hero--result">
          {partial ? <StatusRing icon={<Icon name="alert" />} variant="amber" /> : <StatusRing icon={<Icon name="check" />} variant="success" />}
          <h1 className="uninstall-title">{t('uninstall.heading')}</h1>
          <p className="uninstall-done">{doneText}</p>
        </div>
        <details className="uninstall-details">
          <summary>{t('home.error.details')}</summary>
          <pre className="failure-detail-text">{details ?? ''}</pre>
        </details>
        {partial && (
          <>
            <Banner tone="warn">
              <p className="banner-text">{t('uninstall.partial.title')}</p>
            </Banner>
            <div className="uninstall-retries">
              {RETRY_ORDER.filter((a) => partial.recoveryActions.includes(a)).map((a) => (
                <button
                  key={a}
                  type="button"
                  className="btn"
                  data-retry={a}
                  disabled={retrying}
                  onClick={() => (a === 'purge_user_data' ? setDialog('purgeRetry') : void retry(a))}
                >
                  {t(RETRY_LABEL[a])}
                </button>
              ))}
            </div>
          </>
        )}
        {errorBanner}
        <div className="uninstall-actions">
          <button type="button" className="btn ghost" onClick={onBack}>
            {t('nav.back')}
          </button>
        </div>
      </div>
    ) : (
      <div className="uninstall-form" data-uninstall="form">
        <div className="uninstall-hero">
          <StatusRing icon={<Icon name="trash" />} variant="danger" />
          <h1 className="uninstall-title">{t('uninstall.heading')}</h1>
          <p className="uninstall-warn">{t('uninstall.warn')}</p>
        </div>
        <div className="uninstall-status" data-status={status}>
          {status === 'error' ? (
            <Banner
              tone="err"
              action={
                <button type="button" className="link-btn" onClick={() => void checkStatus()}>
                  {t('settings.retry')}
                </button>
              }
            >
              <p className="banner-text">{t(unsupported ? 'error.unsupported' : 'uninstall.status.error')}</p>
            </Banner>
          ) : (
            STATUS_BANNER[status] && (
              <Banner tone="info" icon={status === 'loading' ? <StatusRing icon={<Icon name="loader" />} spin /> : undefined}>
                <p className="banner-text">{t(STATUS_BANNER[status]!)}</p>
              </Banner>
            )
          )}
        </div>
        <div className="settings-card">
          <div className="settings-row" data-row="keep-data">
            <span className="settings-row-text">
              <span className="settings-row-title" id="uninstall-keep-title">
                {t('uninstall.keepData')}
              </span>
              <span className="settings-row-desc">{t('uninstall.keepDataNote', { path })}</span>
            </span>
            <Switch checked={keepData} onChange={setKeepData} labelledBy="uninstall-keep-title" disabled={working || !managed} />
          </div>
          {managed && (
            <div className={`settings-row settings-row--stacked${keepData ? '' : ' uninstall-path--danger'}`} data-row="data-path">
              <span className="settings-row-text">
                <span className="settings-row-title">{t('uninstall.dataPath')}</span>
                <span className="mono-field" dir="ltr">
                  {path}
                </span>
                <span className="settings-row-desc">{t('uninstall.dataAffects')}</span>
              </span>
              <span className="uninstall-path-actions">
                <button type="button" className="btn sm" data-action="copy-path" onClick={() => void copyPath()}>
                  <Icon name="copy" />
                  {t(copied ? 'uninstall.pathCopied' : 'uninstall.copyPath')}
                </button>
                {hasDesktopBackend() && (
                  <button type="button" className="btn sm" data-action="open-folder" onClick={openFolder}>
                    <Icon name="folder" />
                    {t('uninstall.openDir')}
                  </button>
                )}
              </span>
            </div>
          )}
        </div>
        {errorBanner}
        <div className="uninstall-actions">
          <button type="button" className="btn danger big" data-action="uninstall" disabled={!managed || working} onClick={() => setDialog('first')}>
            <Icon name="trash" />
            {t(working ? 'uninstall.working' : 'uninstall.confirm')}
          </button>
          <button type="button" className="btn ghost" data-action="cancel" disabled={working} onClick={onBack}>
            {t('uninstall.cancel')}
          </button>
        </div>
      </div>
    );

  return (
    <ScreenPanel
      title={t('uninstall.heading')}
      onBack={onBack}
      bodyClassName="uninstall-body"
      inert={dialog !== 'none'}
      overlay={(['first', 'erase', 'purgeRetry'] as const).map((kind) => (
        <UninstallSheet
          key={kind}
          kind={kind}
          open={dialog === kind}
          keepData={keepData}
          path={path}
          onDismiss={() => setDialog('none')}
          onConfirm={onConfirm}
        />
      ))}
    >
      {body}
    </ScreenPanel>
  );
}
