import { describe, it, expect, beforeEach, afterEach, vi } from 'vitest';
import { standIn } from './support/standin';
import { act } from 'react';
import { settle } from './support/render';
import { installGlobalErrorHandlers } from '../src/globalErrors';
import { renderStaticCrash, STATIC_CRASH_TITLE } from '../src/staticCrash';
import { bootstrap } from '../src/bootstrap';
import { formatDiagnosticsReport } from '../src/diagnostics';
import { resolveInitialTheme } from '../src/theme';
import { currentPlatform } from '../src/platform';
import { toError } from '../src/errorValues';

const payloads = () => standIn.callsOf('log_frontend_error').map((c) => (c.args as { payload: Record<string, unknown> }).payload);

beforeEach(() => {
  standIn.reset();
  localStorage.clear();
  document.body.innerHTML = '';
  vi.spyOn(console, 'error').mockImplementation(() => {});
});
afterEach(() => vi.restoreAllMocks());

describe('global error handlers', () => {
  it('report window errors, raise tvq:fatal only for real errors, and ignore ResizeObserver noise', async () => {
    installGlobalErrorHandlers();
    installGlobalErrorHandlers();
    const fatal = vi.fn();
    window.addEventListener('tvq:fatal', fatal);
    const error = new Error('kaput');
    window.dispatchEvent(new ErrorEvent('error', { error, message: 'kaput' }));
    window.dispatchEvent(new ErrorEvent('error', { message: 'Script error.' }));
    window.dispatchEvent(new ErrorEvent('error', { message: '' }));
    window.dispatchEvent(new ErrorEvent('error', { message: 'ResizeObserver loop completed with undelivered notifications' }));
    window.dispatchEvent(new ErrorEvent('error', { error: new Error('ResizeObserver loop limit exceeded') }));
    const rejection = new Event('unhandledrejection') as Event & { reason?: unknown };
    rejection.reason = { code: 'operation_busy', message: 'blocked' };
    window.dispatchEvent(rejection);
    await settle();
    window.removeEventListener('tvq:fatal', fatal);
    expect(payloads().map((p) => [p.kind, p.message])).toEqual([
      ['window.error', 'kaput'],
      ['window.error', 'Script error.'],
      ['window.error', 'Unknown window.error'],
      ['unhandledrejection', 'blocked'],
    ]);
    expect(fatal).toHaveBeenCalledTimes(1);
    expect((fatal.mock.calls[0][0] as CustomEvent).detail).toEqual({ error });
  });
});

describe('static crash screen', () => {
  it('appends a root when the page has none and shows the fixed texts', async () => {
    renderStaticCrash(new Error('Missing #root mount element'));
    await settle();
    const main = document.querySelector('#root > main[data-static-crash="true"]')!;
    expect(main.getAttribute('role')).toBe('alert');
    expect(main.querySelector('h1')!.textContent).toBe(STATIC_CRASH_TITLE);
    expect(main.querySelector('pre')!.textContent).toBe('Error: Missing #root mount element');
    expect(payloads()).toEqual([
      { kind: 'bootstrap', message: 'Missing #root mount element', stack: expect.any(String), componentStack: null },
    ]);
    // The early guard is back in place.
    const f5 = new KeyboardEvent('keydown', { key: 'F5', bubbles: true, cancelable: true });
    document.body.dispatchEvent(f5);
    expect(f5.defaultPrevented).toBe(true);
  });

  it('quit shows the refusal, or the fallback when it has no text', async () => {
    document.body.innerHTML = '<div id="root"><p>old</p></div>';
    renderStaticCrash(new TypeError('bad'));
    const [, quit] = [...document.querySelectorAll('button')];
    const status = document.querySelector('[role="status"]')!;
    standIn.fail('confirm_quit', { code: 'operation_busy', message: '' }, 1);
    quit.click();
    expect((quit as HTMLButtonElement).disabled).toBe(true);
    await settle();
    expect(status.getAttribute('role')).toBe('alert');
    expect(status.textContent).toBe('The backend kept the app open.');
    expect((quit as HTMLButtonElement).disabled).toBe(false);
    standIn.fail('confirm_quit', 'Another manager instance is busy', 1);
    quit.click();
    await settle();
    expect(status.textContent).toBe('Another manager instance is busy');
  });
});

describe('bootstrap', () => {
  it('refuses a page without a root element', async () => {
    await expect(bootstrap()).rejects.toThrow('Missing #root mount element');
  });

  it('marks the page with platform and theme, then renders before it resolves', async () => {
    document.body.innerHTML = '<div id="root"></div>';
    localStorage.setItem('tvq.theme', 'light');
    const root = await bootstrap();
    const page = document.documentElement;
    expect(page.getAttribute('data-platform')).toBe(currentPlatform());
    expect(page.getAttribute('data-theme')).toBe('light');
    // Rendered in the bootstrap's own task, not in a scheduled one.
    expect(document.querySelector('.app-root')).not.toBeNull();
    await settle();
    act(() => root.unmount());
    // The first import of the whole application transforms every module of
    // it; on a loaded machine that alone can pass the default 15 s.
  }, 90_000);
});

describe('theme', () => {
  it.each([
    ['light', 'light'],
    ['dark', 'dark'],
    ['purple', 'dark'],
    [null, 'dark'],
  ])('stored %p resolves to %s', (stored, expected) => {
    if (stored !== null) localStorage.setItem('tvq.theme', stored);
    expect(resolveInitialTheme()).toBe(expected);
    expect(document.documentElement.getAttribute('data-theme')).toBe(expected);
  });

  it('system follows the colour-scheme preference', () => {
    localStorage.setItem('tvq.theme', 'system');
    vi.spyOn(window, 'matchMedia').mockImplementation((q: string) => ({ matches: !q.includes('dark') }) as MediaQueryList);
    expect(resolveInitialTheme()).toBe('light');
  });
});

describe('error values', () => {
  it.each([
    [{ message: 'from record' }, 'from record'],
    [{ message: '  ' }, '[object Object]'],
    ['text', 'text'],
    [undefined, 'Unknown bootstrap error'],
    ['', 'Unknown bootstrap error'],
  ])('%j becomes %s', (value, message) => {
    expect(toError(value, 'Unknown bootstrap error').message).toBe(message);
  });
});

describe('diagnostics report', () => {
  it('formats every line, with the fallbacks and the frontend error', () => {
    const error = new Error('boom');
    error.stack = 'Error: boom\n    at x';
    const report = formatDiagnosticsReport(
      {
        appVersion: '0.5.9',
        os: 'windows',
        arch: 'x86_64',
        updateSource: 'mirror',
        customSourceHost: null,
        windowsInstallMode: null,
        installStatus: 'windows status=managed',
        configHealth: { settingsStatus: 'ok', provenanceStatus: 'recovered', unknownSource: null, detail: null },
        logsDir: null,
        recentErrors: ['a', 'b'],
        logTail: '',
        generatedAtUnix: 1700000000,
      },
      error,
    );
    expect(report).toBe(
      [
        '# Tessarin diagnostics',
        '',
        'Generated: 2023-11-14T22:13:20.000Z',
        'Version: 0.5.9',
        'Platform: windows/x86_64',
        'Update source: mirror',
        'Custom source host: none',
        'Windows install mode: n/a',
        'Install status: windows status=managed',
        'Logs dir: n/a',
        '',
        '## Config health',
        'Settings: ok',
        'Provenance: recovered',
        'Unknown source: none',
        'Detail: none',
        '',
        '## Recent warnings/errors',
        '- a',
        '- b',
        '',
        '## Log tail',
        '(empty)',
        '',
        '## Frontend error',
        'Error: boom',
        'Error: boom\n    at x',
      ].join('\n'),
    );
    expect(formatDiagnosticsReport({ recentErrors: [], logTail: 'tail' })).toMatch(/- none\n\n## Log tail\ntail$/);
  });
});
