import { useState, type ReactNode } from 'react';
import { useI18n } from '../i18n/I18nProvider';
import { showFailure, type UiFailure } from '../failures';
import { Icon, type IconName } from './icons';

export type BannerTone = 'err' | 'ok' | 'info' | 'warn';

const TONE_ICON: Record<BannerTone, IconName> = { err: 'alert', ok: 'check', info: 'info', warn: 'alert' };

export interface BannerProps {
  tone: BannerTone;
  children: ReactNode;
  icon?: ReactNode;
  action?: ReactNode;
  onClose?: () => void;
  className?: string;
}

export function Banner({ tone, children, icon, action, onClose, className }: BannerProps) {
  const { t } = useI18n();
  return (
    <div className={`banner banner--${tone}${className ? ` ${className}` : ''}`}>
      <span className="banner-icon">{icon ?? <Icon name={TONE_ICON[tone]} />}</span>
      <div className="banner-body" role={tone === 'err' ? 'alert' : 'status'} aria-live={tone === 'err' ? 'assertive' : 'polite'}>
        {children}
      </div>
      {action && <div className="banner-action">{action}</div>}
      {onClose && (
        <button type="button" className="banner-close" aria-label={t('themes.detail.close')} title={t('themes.detail.close')} onClick={onClose}>
          <Icon name="close" />
        </button>
      )}
    </div>
  );
}

/** The details toggle of a failure: shows the native side's own text on demand. */
export function FailureDetails({ detail }: { detail: string | null }) {
  const { t } = useI18n();
  const [open, setOpen] = useState(false);
  if (!detail) return null;
  return (
    <div className="failure-details">
      <button type="button" className="link-btn" aria-expanded={open} onClick={() => setOpen((v) => !v)}>
        {t(open ? 'home.error.hideDetails' : 'home.error.details')}
      </button>
      {open && <pre className="failure-detail-text">{detail}</pre>}
    </div>
  );
}

export function FailureBanner({ failure, action, onClose }: { failure: UiFailure; action?: ReactNode; onClose?: () => void }) {
  const { t } = useI18n();
  const shown = showFailure(failure, t);
  return (
    <Banner tone="err" action={action} onClose={onClose}>
      <p className="banner-text">{shown.message}</p>
      <FailureDetails detail={shown.detail} />
    </Banner>
  );
}
