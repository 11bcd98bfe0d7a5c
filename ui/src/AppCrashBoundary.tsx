import { Component, type ErrorInfo, type ReactNode } from 'react';
import { managerApi, errorMessage } from './managerApi';
import { FATAL_EVENT } from './globalErrors';
import { formatDiagnosticsReport, type Diagnostics } from './diagnostics';
import { copyFetchedText } from './clipboard';
import { browserLanguages, detectLanguage, readStoredLang, translate, type LangCode } from './i18n/languages';
import { toError } from './errorValues';
import { StatusRing } from './ui/StatusRing';
import { Icon } from './ui/icons';

interface Snapshot {
  paused?: unknown;
  phase?: unknown;
  interruptible?: unknown;
  kind?: unknown;
}

export function crashBodyKey(loaded: boolean, snapshot: Snapshot | null): string {
  if (!loaded || !snapshot || typeof snapshot !== 'object') return 'crash.body';
  if (snapshot.paused === true) return 'crash.bodyPaused';
  if (snapshot.phase === 'committing' || snapshot.phase === 'finishing' || snapshot.interruptible !== true) {
    return 'crash.bodyCritical';
  }
  if (snapshot.kind === 'install' || snapshot.kind === 'update') return 'crash.bodyActive';
  return 'crash.body';
}

interface State {
  error: Error | null;
  copied: boolean;
  showDetails: boolean;
  snapshot: Snapshot | null;
  snapshotLoaded: boolean;
  quitPending: boolean;
  quitFailure: string | null;
}

/** Catches failures of the screens; the quit dialog and readiness client live beside it. */
export class AppCrashBoundary extends Component<{ children: ReactNode }, State> {
  state: State = {
    error: null,
    copied: false,
    showDetails: false,
    snapshot: null,
    snapshotLoaded: false,
    quitPending: false,
    quitFailure: null,
  };
  private snapshotAsked = false;
  private lang: LangCode = detectLanguage(readStoredLang(), browserLanguages(false));

  static getDerivedStateFromError(value: unknown): Partial<State> {
    return { error: toError(value, 'Unknown render error') };
  }

  componentDidMount(): void {
    window.addEventListener(FATAL_EVENT, this.onFatal);
    this.loadSnapshotOnce();
  }

  componentWillUnmount(): void {
    window.removeEventListener(FATAL_EVENT, this.onFatal);
  }

  componentDidCatch(value: unknown, info: ErrorInfo): void {
    const error = toError(value, 'Unknown render error');
    void managerApi.reportFrontendError({
      kind: 'render',
      message: error.message,
      stack: typeof error.stack === 'string' ? error.stack : null,
      componentStack: info.componentStack ?? null,
    });
  }

  componentDidUpdate(): void {
    this.loadSnapshotOnce();
  }

  // The boundary can enter its error state while mounting as well as later.
  private loadSnapshotOnce(): void {
    if (this.state.error && !this.snapshotAsked) {
      this.snapshotAsked = true;
      managerApi
        .getOperationSnapshot()
        .catch(() => null)
        .then((snapshot) => this.setState({ snapshot: (snapshot as Snapshot | null) ?? null, snapshotLoaded: true }));
    }
  }

  private onFatal = (event: Event): void => {
    if (this.state.error) return;
    const detail = (event as CustomEvent).detail as { error?: unknown } | null;
    if (!detail || typeof detail !== 'object' || !('error' in detail)) return;
    const error = detail.error instanceof Error ? detail.error : new Error(String(detail.error));
    this.setState({ error });
  };

  private t = (key: string) => translate(this.lang, key);

  private copyDiagnostics = async (): Promise<void> => {
    try {
      const error = this.state.error ?? undefined;
      await copyFetchedText(managerApi.getDiagnostics().then((d) => formatDiagnosticsReport(d as Diagnostics, error)));
      this.setState({ copied: true });
    } catch {
      // Copying is a convenience; the screen stays as it is.
    }
  };

  private quit = async (): Promise<void> => {
    if (this.state.quitPending) return;
    this.setState({ quitPending: true, quitFailure: null });
    try {
      await managerApi.confirmQuit();
    } catch (refusal) {
      const text = errorMessage(refusal);
      this.setState({ quitFailure: text.trim() !== '' ? text : this.t('crash.bodyCritical') });
    } finally {
      this.setState({ quitPending: false });
    }
  };

  render(): ReactNode {
    const { error, copied, showDetails, snapshot, snapshotLoaded, quitPending, quitFailure } = this.state;
    if (!error) return this.props.children;
    const t = this.t;
    return (
      <div className="pop app-crash" data-app-crash="true">
        <div className="crash-scroll">
          <section className="crash-hero">
            <StatusRing variant="danger" icon={<Icon name="alert" />} />
            <div role="alert" aria-live="assertive">
              <h1>{t('crash.title')}</h1>
              <p>{t(crashBodyKey(snapshotLoaded, snapshot))}</p>
            </div>
          </section>
          <button
            type="button"
            className="btn ghost sm"
            aria-expanded={showDetails}
            onClick={() => this.setState({ showDetails: !showDetails })}
          >
            {t(showDetails ? 'crash.hideDetails' : 'crash.details')}
          </button>
          {showDetails && (
            <pre className="crash-detail-panel">
              {`${error.name}: ${error.message}`}
              {error.stack ? `\n${error.stack}` : ''}
            </pre>
          )}
          <div className="crash-actions">
            <button type="button" className="btn primary big" onClick={() => window.location.reload()}>
              {t('crash.reload')}
            </button>
            <button type="button" className="btn" onClick={() => void this.copyDiagnostics()}>
              {t(copied ? 'crash.copied' : 'crash.copy')}
            </button>
            <button type="button" className="btn ghost" disabled={quitPending} onClick={() => void this.quit()}>
              {t('crash.quit')}
            </button>
            {quitFailure !== null && (
              <p role="alert" className="crash-quit-failure">
                {quitFailure}
              </p>
            )}
          </div>
        </div>
      </div>
    );
  }
}
