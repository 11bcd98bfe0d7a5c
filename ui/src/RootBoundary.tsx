import { Component, type ErrorInfo, type ReactNode } from 'react';
import { invoke } from './bridge';
import { notifyFrontendFailed } from './frontendFailure';
import { rejectionText, toError } from './errorValues';
import { LANG_STORAGE_KEY } from './i18n/detect';

export type OperationRisk = 'idle' | 'active' | 'paused' | 'critical';

type RootText = { title: string; idle: string; active: string; paused: string; critical: string; reload: string; quit: string; detail: string };

export const ROOT_TEXTS: Record<'en' | 'zh' | 'ar', RootText> = {
  en: {
    title: 'The app shell could not start',
    idle: 'Reload the interface or quit safely. Your installed Codex was not changed by this screen.',
    active: 'A Codex operation is still running in the background. Reloading will reconnect to it.',
    paused: 'A paused download is preserved. Reloading will restore its recovery controls.',
    critical: 'A protected install step is active. Reloading is safe; quitting will remain blocked until it finishes.',
    reload: 'Reload interface',
    quit: 'Quit safely',
    detail: 'Technical detail',
  },
  zh: {
    title: '应用界面无法启动',
    idle: '你可以重新加载界面或安全退出；此页面不会修改已安装的 Codex。',
    active: 'Codex 操作仍在后台运行。重新加载后会自动重新连接。',
    paused: '暂停下载已保留。重新加载后会恢复继续与取消入口。',
    critical: '安装正处于受保护阶段。重新加载是安全的；阶段完成前退出仍会被阻止。',
    reload: '重新加载界面',
    quit: '安全退出',
    detail: '技术详情',
  },
  ar: {
    title: 'تعذر بدء واجهة التطبيق',
    idle: 'يمكنك إعادة تحميل الواجهة أو الخروج بأمان. لم تغيّر هذه الشاشة تثبيت Codex.',
    active: 'لا تزال عملية Codex تعمل في الخلفية. ستعيد الواجهة الاتصال بها بعد إعادة التحميل.',
    paused: 'تم الاحتفاظ بالتنزيل المتوقف مؤقتًا. ستعود خيارات الاستئناف والإلغاء بعد إعادة التحميل.',
    critical: 'توجد خطوة تثبيت محمية قيد التنفيذ. إعادة التحميل آمنة، وسيظل الخروج محظورًا حتى تنتهي.',
    reload: 'إعادة تحميل الواجهة',
    quit: 'خروج آمن',
    detail: 'تفاصيل تقنية',
  },
};

export const QUIT_REFUSED_FALLBACK = 'The backend kept the app open.';

export function rootScreenLanguage(): { texts: RootText; dir: 'ltr' | 'rtl' } {
  let stored: string | null = null;
  try {
    stored = window.localStorage.getItem(LANG_STORAGE_KEY);
  } catch {
    stored = null;
  }
  const lang = (stored ?? (typeof navigator !== 'undefined' ? navigator.language : '') ?? '').toLowerCase();
  if (lang.startsWith('zh')) return { texts: ROOT_TEXTS.zh, dir: 'ltr' };
  if (lang.startsWith('ar')) return { texts: ROOT_TEXTS.ar, dir: 'rtl' };
  return { texts: ROOT_TEXTS.en, dir: 'ltr' };
}

export function operationRisk(snapshot: unknown): OperationRisk {
  if (snapshot === null || typeof snapshot !== 'object') return 'idle';
  const s = snapshot as { paused?: unknown; interruptible?: unknown; phase?: unknown; kind?: unknown };
  if (s.paused === true) return 'paused';
  if (s.interruptible === false || s.phase === 'committing' || s.phase === 'finishing') return 'critical';
  if (s.kind === 'install' || s.kind === 'update' || s.kind === 'uninstall') return 'active';
  return 'idle';
}

interface State {
  error: Error | null;
  risk: OperationRisk | null;
  quitPending: boolean;
  quitFailure: string | null;
}

export class RootBoundary extends Component<{ children: ReactNode }, State> {
  state: State = { error: null, risk: null, quitPending: false, quitFailure: null };
  private handled = false;

  static getDerivedStateFromError(value: unknown): Partial<State> {
    return { error: toError(value, 'Unknown root error') };
  }

  componentDidCatch(value: unknown, info: ErrorInfo): void {
    if (this.handled) return;
    this.handled = true;
    const error = toError(value, 'Unknown root error');
    notifyFrontendFailed();
    void this.reportAndAssess(error, info.componentStack ?? null);
  }

  private async reportAndAssess(error: Error, componentStack: string | null): Promise<void> {
    const payload = {
      kind: 'root.render',
      message: error.message,
      stack: typeof error.stack === 'string' ? error.stack : null,
      componentStack,
    };
    let snapshot: unknown = null;
    try {
      const { managerApi } = await import('./managerApi');
      await managerApi.reportFrontendError(payload);
      snapshot = await managerApi.getOperationSnapshot().catch(() => null);
    } catch {
      await invoke('log_frontend_error', { payload }).catch(() => undefined);
      snapshot = await invoke('get_operation_snapshot').catch(() => null);
    }
    this.setState({ risk: operationRisk(snapshot) });
  }

  private quit = async (): Promise<void> => {
    if (this.state.quitPending) return;
    this.setState({ quitPending: true, quitFailure: null });
    try {
      let api: typeof import('./managerApi') | null = null;
      try {
        api = await import('./managerApi');
      } catch {
        api = null;
      }
      try {
        if (api) await api.managerApi.confirmQuit();
        else await invoke('confirm_quit');
      } catch (refusal) {
        const text = api ? api.errorMessage(refusal) : rejectionText(refusal);
        this.setState({ quitFailure: text.trim() !== '' ? text : QUIT_REFUSED_FALLBACK });
      }
    } finally {
      this.setState({ quitPending: false });
    }
  };

  render(): ReactNode {
    const { error, risk, quitPending, quitFailure } = this.state;
    if (!error) return this.props.children;
    const { texts, dir } = rootScreenLanguage();
    return (
      <main className="pop root-crash" data-root-crash="true" dir={dir}>
        <div className="crash-scroll">
          <section className="crash-hero">
            <div role="alert" aria-live="assertive">
              <h1>{texts.title}</h1>
              <p data-risk={risk ?? 'idle'}>{texts[risk ?? 'idle']}</p>
            </div>
            <details className="crash-details">
              <summary>{texts.detail}</summary>
              <pre>{`${error.name}: ${error.message}`}</pre>
            </details>
          </section>
          <div className="crash-actions">
            <button type="button" className="btn primary big" onClick={() => window.location.reload()}>
              {texts.reload}
            </button>
            <button type="button" className="btn ghost" disabled={quitPending} onClick={() => void this.quit()}>
              {texts.quit}
            </button>
            {quitFailure !== null && (
              <p role="alert" className="crash-quit-failure">
                {quitFailure}
              </p>
            )}
          </div>
        </div>
      </main>
    );
  }
}
