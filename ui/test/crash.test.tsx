import { describe, it, expect, beforeEach, afterEach, vi } from 'vitest';
import { act } from 'react';
import { standIn } from './support/standin';
import { render, click, settle, type Rendered } from './support/render';
import { RootBoundary, operationRisk, rootScreenLanguage } from '../src/RootBoundary';
import { AppCrashBoundary, crashBodyKey } from '../src/AppCrashBoundary';
import { I18nProvider } from '../src/i18n/I18nProvider';
import { QuitDialog } from '../src/QuitDialog';
import { installGlobalErrorHandlers } from '../src/globalErrors';
import en from '../src/i18n/locales/en';

let view: Rendered | null = null;

function Boom({ message = 'screen exploded' }: { message?: string }): never {
  throw new Error(message);
}

beforeEach(() => {
  standIn.reset();
  localStorage.clear();
  delete (window as { __TVQ_FRONTEND_READY__?: unknown }).__TVQ_FRONTEND_READY__;
  vi.spyOn(console, 'error').mockImplementation(() => {});
  vi.spyOn(console, 'warn').mockImplementation(() => {});
  vi.spyOn(window, 'matchMedia').mockImplementation(
    (q: string) => ({ matches: q.includes('reduce'), addEventListener() {}, removeEventListener() {} }) as unknown as MediaQueryList,
  );
});
afterEach(() => {
  view?.unmount();
  view = null;
  vi.restoreAllMocks();
});

const payloads = () => standIn.callsOf('log_frontend_error').map((c) => (c.args as { payload: { kind: string; message: string; componentStack: unknown } }).payload);

describe('root crash boundary', () => {
  it('sends frontend_failed once, reports root.render, and shows the risk text', async () => {
    standIn.setReadiness(5, 'tok');
    standIn.answer('get_operation_snapshot', { kind: 'update', phase: 'committing', interruptible: false });
    view = render(
      <RootBoundary>
        <Boom message="provider exploded" />
      </RootBoundary>,
    );
    await settle();
    await settle();
    expect(standIn.callsOf('frontend_failed').map((c) => c.args)).toEqual([{ generation: 5, token: 'tok' }]);
    expect(payloads()).toMatchObject([{ kind: 'root.render', message: 'provider exploded' }]);
    expect(typeof payloads()[0].componentStack).toBe('string');
    const main = document.querySelector('[data-root-crash="true"]')!;
    expect(main.getAttribute('dir')).toBe('ltr');
    expect(main.querySelector('h1')!.textContent).toBe('The app shell could not start');
    expect(main.textContent).toContain('A protected install step is active.');
    expect(main.textContent).toContain('Error: provider exploded');
  });

  it('waits for the readiness record before sending frontend_failed, then sends it once', async () => {
    view = render(
      <RootBoundary>
        <Boom />
      </RootBoundary>,
    );
    await settle();
    expect(standIn.names('frontend_failed')).toEqual([]);
    act(() => standIn.setReadiness(0, 'x'));
    expect(standIn.names('frontend_failed')).toEqual([]);
    act(() => standIn.setReadiness(2, 'late'));
    act(() => standIn.setReadiness(3, 'later'));
    await settle();
    expect(standIn.callsOf('frontend_failed').map((c) => c.args)).toEqual([{ generation: 2, token: 'late' }]);
  });

  it('shows the refusal of a quit and keeps the button usable', async () => {
    standIn.setReadiness(9, 'q');
    standIn.fail('confirm_quit', { code: 'operation_busy', message: 'A critical step is running' });
    view = render(
      <RootBoundary>
        <Boom />
      </RootBoundary>,
    );
    await settle();
    const quit = [...document.querySelectorAll('button')].find((b) => b.textContent === 'Quit safely')!;
    click(quit);
    await settle();
    expect(document.querySelector('.crash-quit-failure')!.textContent).toBe('A critical step is running');
    expect((quit as HTMLButtonElement).disabled).toBe(false);
  });

  it.each([
    ['ar', 'تعذر بدء واجهة التطبيق', 'rtl'],
    ['zh-TW', '应用界面无法启动', 'ltr'],
    ['fr', 'The app shell could not start', 'ltr'],
  ])('stored language %s shows %s %s', (stored, title, dir) => {
    localStorage.setItem('tvq.lang', stored);
    const { texts, dir: d } = rootScreenLanguage();
    expect([texts.title, d]).toEqual([title, dir]);
  });

  it.each([
    [null, 'idle'],
    ['x', 'idle'],
    [{ paused: true, phase: 'committing' }, 'paused'],
    [{ interruptible: false, kind: 'install' }, 'critical'],
    [{ phase: 'finishing', interruptible: true }, 'critical'],
    [{ kind: 'uninstall', interruptible: true, phase: 'applying' }, 'active'],
    [{ kind: 'adopt', interruptible: true }, 'idle'],
  ])('snapshot %j is %s', (snapshot, risk) => {
    expect(operationRisk(snapshot)).toBe(risk);
  });
});

describe('app crash boundary', () => {
  it('a screen failure shows the app crash screen, logs render, sends no frontend_failed, and the quit dialog still opens', async () => {
    standIn.setReadiness(1, 't');
    localStorage.setItem('tvq.lang', 'en');
    view = render(
      <I18nProvider>
        <AppCrashBoundary>
          <Boom />
        </AppCrashBoundary>
        <QuitDialog />
      </I18nProvider>,
    );
    await settle();
    await settle();
    expect(document.querySelector('[data-app-crash]')!.textContent).toContain(en['crash.title']);
    expect(payloads().map((p) => p.kind)).toEqual(['render']);
    expect(standIn.names('frontend_failed')).toEqual([]);
    expect(standIn.names('get_operation_snapshot')).toEqual(['get_operation_snapshot']);
    act(() => standIn.emit('app://confirm-quit'));
    expect(document.querySelector('[role="dialog"]')!.textContent).toContain(en['close.confirm.title']);
  });

  it('takes over on tvq:fatal without reporting it again', async () => {
    installGlobalErrorHandlers();
    localStorage.setItem('tvq.lang', 'zh-CN');
    view = render(
      <AppCrashBoundary>
        <p>fine</p>
      </AppCrashBoundary>,
    );
    act(() => {
      window.dispatchEvent(new ErrorEvent('error', { error: new Error('late failure'), message: 'late failure' }));
    });
    await settle();
    expect(document.querySelector('[data-app-crash]')!.textContent).toContain('界面出错了');
    expect(payloads().map((p) => p.kind)).toEqual(['window.error']);
  });

  it('copies diagnostics once and says so', async () => {
    const writeText = vi.fn().mockResolvedValue(undefined);
    Object.defineProperty(navigator, 'clipboard', { value: { writeText }, configurable: true });
    standIn.answer('get_diagnostics', { appVersion: '0.5.9', os: 'linux', arch: 'x86_64', recentErrors: [], logTail: '' });
    localStorage.setItem('tvq.lang', 'en');
    view = render(
      <AppCrashBoundary>
        <Boom />
      </AppCrashBoundary>,
    );
    await settle();
    const copy = [...document.querySelectorAll('button')].find((b) => b.textContent === en['crash.copy'])!;
    click(copy);
    await settle();
    expect(writeText.mock.calls[0][0]).toContain('## Frontend error\nError: screen exploded');
    expect(copy.textContent).toBe(en['crash.copied']);
  });

  it.each([
    [false, { paused: true }, 'crash.body'],
    [true, null, 'crash.body'],
    [true, { paused: true }, 'crash.bodyPaused'],
    [true, { phase: 'committing', interruptible: true }, 'crash.bodyCritical'],
    [true, { kind: 'install' }, 'crash.bodyCritical'],
    [true, { kind: 'update', interruptible: true }, 'crash.bodyActive'],
    [true, { kind: 'uninstall', interruptible: true }, 'crash.body'],
  ])('loaded %s with %j shows %s', (loaded, snapshot, key) => {
    expect(crashBodyKey(loaded, snapshot)).toBe(key);
  });
});
