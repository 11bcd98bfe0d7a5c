import { useCallback, useEffect, useRef, useState } from 'react';
import { useI18n } from '../i18n/I18nProvider';
import { prefersReducedMotion } from '../motion';
import { Icon } from './icons';

const LEAVE_MS = 340;

export interface ResultBarProps {
  tone: 'ok' | 'err';
  title: string;
  detail?: string | null;
  onClose: () => void;
  /** Leaves by itself after this many milliseconds. */
  autoDismissMs?: number;
}

export function ResultBar({ tone, title, detail, onClose, autoDismissMs }: ResultBarProps) {
  const { t } = useI18n();
  const [leaving, setLeaving] = useState(false);
  const closeRef = useRef(onClose);
  closeRef.current = onClose;
  const leaveTimer = useRef<ReturnType<typeof setTimeout> | null>(null);

  const leave = useCallback(() => {
    if (leaveTimer.current !== null) return;
    setLeaving(true);
    leaveTimer.current = setTimeout(() => closeRef.current(), prefersReducedMotion() ? 0 : LEAVE_MS);
  }, []);

  useEffect(() => {
    if (autoDismissMs === undefined) return;
    const timer = setTimeout(leave, autoDismissMs);
    return () => clearTimeout(timer);
  }, [autoDismissMs, leave]);

  useEffect(
    () => () => {
      if (leaveTimer.current !== null) clearTimeout(leaveTimer.current);
      leaveTimer.current = null;
    },
    [],
  );

  return (
    <div className={`result-bar result-bar--${tone}${leaving ? ' is-leaving' : ''}`} role={tone === 'err' ? 'alert' : 'status'}>
      <span className="result-bar-icon">
        <Icon name={tone === 'ok' ? 'check' : 'alert'} />
      </span>
      <div className="result-bar-text">
        <strong>{title}</strong>
        {detail && <span className="result-bar-detail">{detail}</span>}
      </div>
      <button type="button" className="result-bar-close" title={t('nav.close')} aria-label={t('nav.close')} onClick={leave}>
        <Icon name="close" />
      </button>
    </div>
  );
}
