import { useEffect, useId, useState } from 'react';
import { flushSync } from 'react-dom';
import { hasDesktopBackend } from './bridge';
import { managerApi } from './managerApi';
import { useI18n } from './i18n/I18nProvider';
import { startQuitListeners, startReadinessLoop } from './readinessClient';
import { QUIT_REASON_CODE_KEY, QUIT_REASON_KEY } from './quitDecision';
import { Sheet } from './ui/Sheet';
import { StatusRing } from './ui/StatusRing';
import { Icon } from './ui/icons';

export const WINDOW_CONFIRM_QUIT_EVENT = 'tvq:confirm-quit';

const BLOCKED_TEXT_KEYS: Readonly<Record<string, string>> = {
  committing: 'close.blocked.reason.committing',
  finishing: 'close.blocked.reason.finishing',
  'other-process': 'close.blocked.reason.otherProcess',
};

/** The text key of a known reason code; own keys only, so "__proto__" or "toString" are unknown codes. */
export function blockedTextKey(reasonCode: string): string | null {
  return Object.prototype.hasOwnProperty.call(BLOCKED_TEXT_KEYS, reasonCode) ? BLOCKED_TEXT_KEYS[reasonCode] : null;
}

interface DialogState {
  open: boolean;
  reasonCode: string | null;
  reason: string | null;
}

function nonBlank(value: unknown): string | null {
  return typeof value === 'string' && value.trim() !== '' ? value : null;
}

export function readQuitBlocked(payload: unknown): { reasonCode: string; reason: string | null } {
  const record = payload !== null && typeof payload === 'object' ? (payload as Record<string, unknown>) : {};
  return {
    reasonCode: nonBlank(record[QUIT_REASON_CODE_KEY]) ?? 'busy',
    reason: nonBlank(record[QUIT_REASON_KEY]),
  };
}

/** Quit confirmation and quit-blocked notice, plus the readiness handshake with the shell. */
export function QuitDialog() {
  const { lang, t } = useI18n();
  const [state, setState] = useState<DialogState>({ open: false, reasonCode: null, reason: null });
  const [listenersReady, setListenersReady] = useState(false);
  const titleId = useId();
  const bodyId = useId();

  useEffect(() => {
    const openConfirm = () => setState({ open: true, reasonCode: null, reason: null });
    window.addEventListener(WINDOW_CONFIRM_QUIT_EVENT, openConfirm);
    let stop: (() => void) | null = null;
    if (hasDesktopBackend()) {
      stop = startQuitListeners({
        onConfirmQuit: openConfirm,
        onQuitBlocked: (payload) => setState({ open: true, ...readQuitBlocked(payload) }),
        // The readiness loop starts in this task, not in a scheduled render
        // (see the bootstrap's first render).
        onReady: () => flushSync(() => setListenersReady(true)),
        report: (payload) => void managerApi.reportFrontendError(payload),
      });
    }
    return () => {
      window.removeEventListener(WINDOW_CONFIRM_QUIT_EVENT, openConfirm);
      stop?.();
    };
  }, []);

  useEffect(() => {
    if (!listenersReady) return;
    return startReadinessLoop({
      lang,
      send: (code, generation, token) => managerApi.frontendReady(code, generation, token),
      report: (payload) => void managerApi.reportFrontendError(payload),
    });
  }, [listenersReady, lang]);

  const close = () => setState({ open: false, reasonCode: null, reason: null });
  const confirm = () => {
    setState((s) => ({ ...s, open: false }));
    // A refusal comes back as app://quit-blocked; the rejection itself is left to
    // the global rejection handler.
    void managerApi.confirmQuit();
  };

  const blocked = state.reasonCode !== null;
  const knownKey = state.reasonCode !== null ? blockedTextKey(state.reasonCode) : null;
  const body = blocked
    ? knownKey
      ? t(knownKey)
      : (state.reason ?? t('close.blocked.body'))
    : t('close.confirm.body');

  return (
    <Sheet
      open={state.open}
      onDismiss={close}
      scrimClass="quit-scrim"
      initialFocus="dismiss"
      labelledBy={titleId}
      describedBy={bodyId}
    >
      <div className="quit-dialog" data-quit-form={blocked ? 'blocked' : 'confirm'}>
        <StatusRing variant="amber" icon={<Icon name="info" />} />
        <h2 id={titleId}>{t(blocked ? 'close.blocked.title' : 'close.confirm.title')}</h2>
        <p id={bodyId}>{body}</p>
        <div className="sheet-actions">
          {blocked ? (
            <button type="button" className="btn primary" onClick={close}>
              {t('close.blocked.ok')}
            </button>
          ) : (
            <>
              <button type="button" className="btn ghost" onClick={close}>
                {t('confirm.cancel')}
              </button>
              <button type="button" className="btn primary" onClick={confirm}>
                {t('close.confirm.ok')}
              </button>
            </>
          )}
        </div>
      </div>
    </Sheet>
  );
}
