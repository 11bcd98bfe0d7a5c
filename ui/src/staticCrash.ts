// Last-resort screen when the bootstrap itself fails: plain elements, fixed
// bilingual texts, no React and no language tables.
import { invoke } from './bridge';
import { installEarlyInputGuard } from './earlyInputGuard';
import { rejectionMessage } from './errorValues';

export const STATIC_CRASH_TITLE = 'Tessarin could not start / 管理器界面无法启动';
export const STATIC_CRASH_BODY = 'Reload the interface. Any backend operation remains protected. / 请重新加载界面；后台操作仍受保护。';
export const STATIC_CRASH_RELOAD = 'Reload / 重新加载';
export const STATIC_CRASH_QUIT = 'Quit safely / 安全退出';
export const QUIT_REFUSED_FALLBACK = 'The backend kept the app open.';

function el<K extends keyof HTMLElementTagNameMap>(tag: K, text?: string): HTMLElementTagNameMap[K] {
  const node = document.createElement(tag);
  if (text !== undefined) node.textContent = text;
  return node;
}

export function renderStaticCrash(error: Error): void {
  console.error('[bootstrap]', error);
  invoke('log_frontend_error', {
    payload: {
      kind: 'bootstrap',
      message: error.message,
      stack: typeof error.stack === 'string' ? error.stack : null,
      componentStack: null,
    },
  }).catch(() => undefined);

  installEarlyInputGuard(document);

  let root = document.getElementById('root');
  if (!root) {
    root = el('div');
    root.id = 'root';
    (document.body ?? document.documentElement).appendChild(root);
  }

  const main = el('main');
  main.dataset.staticCrash = 'true';
  main.setAttribute('role', 'alert');
  Object.assign(main.style, {
    minHeight: '100vh',
    padding: '24px',
    borderRadius: '16px',
    background: '#17171d',
    color: '#f7f6fa',
    fontFamily: 'system-ui, sans-serif',
    display: 'flex',
    flexDirection: 'column',
    gap: '14px',
    overflow: 'auto',
    boxSizing: 'border-box',
  });

  const detail = el('pre', `${error.name}: ${error.message}`);
  detail.style.whiteSpace = 'pre-wrap';
  const reload = el('button', STATIC_CRASH_RELOAD);
  reload.type = 'button';
  reload.addEventListener('click', () => window.location.reload());
  const quit = el('button', STATIC_CRASH_QUIT);
  quit.type = 'button';
  const status = el('p');
  status.setAttribute('role', 'status');

  quit.addEventListener('click', async () => {
    quit.disabled = true;
    status.textContent = '';
    try {
      await invoke('confirm_quit');
    } catch (refusal) {
      const text = rejectionMessage(refusal);
      status.setAttribute('role', 'alert');
      status.textContent = text.trim() !== '' ? text : QUIT_REFUSED_FALLBACK;
    } finally {
      quit.disabled = false;
    }
  });

  main.append(el('h1', STATIC_CRASH_TITLE), el('p', STATIC_CRASH_BODY), detail, reload, quit, status);
  root.replaceChildren(main);
}
