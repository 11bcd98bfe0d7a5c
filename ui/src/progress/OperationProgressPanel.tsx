// The page of a running or paused install or update: progress, figures, and
// pause, resume and cancel.
import { useEffect, useRef } from 'react';
import { useI18n } from '../i18n/I18nProvider';
import { formatMegabytes } from '../format';
import { acquireNavigationLock } from '../navigation';
import { TopBar } from '../Frame';
import type { UiFailure } from '../failures';
import type { DownloadProgress } from '../records';
import { FailureBanner } from '../ui/Banner';
import { StatusRing } from '../ui/StatusRing';
import { Icon } from '../ui/icons';
import { HeroEntrance } from '../home/HeroEntrance';
import type { PausedOperation } from './pausedOperation';
import type { StopAction } from './useDownloadProgress';
import { progressView } from './progressView';

export interface OperationProgressPanelProps {
  sceneKey: string;
  paused: PausedOperation | null;
  progress: DownloadProgress | null;
  animatedPercent: number;
  animatedBytes: number;
  animatedSpeed: number;
  installing: boolean;
  stopState: StopAction | null;
  busy: boolean;
  failure: UiFailure | null;
  onResume: () => void;
  onPause: () => void;
  onCancel: () => void;
}

export function OperationProgressPanel(props: OperationProgressPanelProps) {
  const { t } = useI18n();
  const { paused, installing, stopState, busy, failure } = props;
  const scope = useRef<HTMLDivElement>(null);
  const view = progressView({
    paused,
    live: props.progress,
    animatedPercent: props.animatedPercent,
    busy,
    failureCode: failure?.code ?? null,
  });

  useEffect(() => acquireNavigationLock(), []);

  const statusLine =
    view.status === 'paused'
      ? t('progress.paused.title')
      : view.status === 'finishing'
        ? t('progress.finishing')
        : view.status === 'downloading'
          ? t('progress.downloadingFrom', { source: view.shown!.source })
          : t('progress.preparing');
  const headline = paused ? t('progress.paused.title') : t(installing ? 'progress.installing' : 'progress.title');
  const label = t(installing ? 'progress.installing' : 'progress.title');
  const valueText = view.percent === null ? statusLine : `${view.percent}% · ${statusLine}`;

  let figures: string | null = null;
  if (view.hasTotal && view.shown) {
    const done = paused ? view.shown.downloaded : props.animatedBytes;
    figures = `${formatMegabytes(done)} / ${formatMegabytes(view.shown.total)}`;
    if (!paused && props.animatedSpeed > 0) figures += ` · ${formatMegabytes(props.animatedSpeed)}/s`;
  }

  return (
    <section className="panel progress-panel">
      <TopBar />
      <div ref={scope} className="screen-body progress-body">
        {failure && <FailureBanner failure={failure} />}
        <div key={props.sceneKey} className="hero progress-hero">
          <span data-hero="ring">
            <StatusRing icon={<Icon name={paused ? 'pause' : 'loader'} />} spin={!paused} glow />
          </span>
          <h1 className={`hero-title${paused ? '' : ' is-shimmering'}`} data-hero="headline">
            {headline}
          </h1>
          {!paused && (
            <p className="hero-sub progress-status" role="status" aria-live="polite" data-hero="sub">
              {statusLine}
            </p>
          )}
          {view.percent !== null && (
            <p className="progress-percent" data-hero="figure" dir="ltr">
              <span>{view.percent}</span>%
            </p>
          )}
          <div
            className="progress-bar"
            role="progressbar"
            aria-label={label}
            aria-valuemin={0}
            aria-valuemax={100}
            aria-valuenow={view.percent ?? undefined}
            aria-valuetext={valueText}
            data-hero="figure"
          >
            <div
              className={`progress-fill${view.percent === null ? ' is-indeterminate' : ''}`}
              style={view.percent === null ? undefined : { width: `${view.barWidth}%` }}
            />
          </div>
          {figures && (
            <p className="progress-figures" data-hero="figure" dir="ltr">
              {figures}
            </p>
          )}
          <div className="home-actions progress-actions" data-hero="actions">
            {paused ? (
              <button type="button" className="btn primary" data-action="resume" disabled={busy} onClick={props.onResume}>
                <Icon name="play" />
                {t('progress.resume')}
              </button>
            ) : (
              <button type="button" className="btn ghost" data-action="pause" disabled={!view.pauseEnabled} onClick={props.onPause}>
                <Icon name="pause" />
                {t(stopState === 'pause' ? 'progress.pausePending' : 'progress.pause')}
              </button>
            )}
            <button type="button" className="btn danger" data-action="cancel" disabled={busy || (!paused && !view.cancelEnabled)} onClick={props.onCancel}>
              <Icon name="close" />
              {t(stopState === 'cancel' ? 'progress.cancelPending' : 'progress.cancel')}
            </button>
          </div>
        </div>
      </div>
      <HeroEntrance scope={scope} sceneKey={props.sceneKey} splitHeadline={false} success={false} />
    </section>
  );
}
