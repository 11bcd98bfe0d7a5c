import { describe, it, expect, beforeEach, afterEach, vi } from 'vitest';
import { standIn } from './support/standin';
import { freshPage, mockMediaQueries } from './support/page';
import { render, click, settle, type Rendered } from './support/render';
import { I18nProvider } from '../src/i18n/I18nProvider';
import { UninstallScreen } from '../src/uninstall/UninstallScreen';

const WINDOWS = 'Mozilla/5.0 (Windows NT 10.0; Win64; x64)';
const MAC = 'Mozilla/5.0 (Macintosh; Intel Mac OS X 14_0)';

let view: Rendered | null = null;
let backs = 0;

beforeEach(() => {
  freshPage();
  mockMediaQueries();
  backs = 0;
});

afterEach(() => {
  view?.unmount();
  view = null;
  vi.restoreAllMocks();
});

async function mount(agent = WINDOWS) {
  vi.spyOn(navigator, 'userAgent', 'get').mockReturnValue(agent);
  view = render(
    <I18nProvider>
      <UninstallScreen onBack={() => (backs += 1)} />
    </I18nProvider>,
  );
  await settle();
  await settle();
}

const buttonByText = (text: string) =>
  [...document.querySelectorAll('button')].find((b) => b.textContent?.trim() === text) as HTMLButtonElement | undefined;
const inDialog = (text: string) =>
  [...document.querySelectorAll('[role="dialog"] button')].find((b) => b.textContent === text) as HTMLButtonElement;
const uninstallButton = () => document.querySelector('[data-action="uninstall"]') as HTMLButtonElement;
const keepSwitch = () => document.querySelector('[data-row="keep-data"] [role="switch"]') as HTMLButtonElement;
const statusText = () => document.querySelector('.uninstall-status')?.textContent ?? '';
const dialogTitle = () => document.querySelector('[role="dialog"] h2')?.textContent ?? null;
const retryButtons = () => [...document.querySelectorAll<HTMLButtonElement>('[data-retry]')].map((b) => b.dataset.retry);
const commands = () => standIn.calls.map((c) => c.cmd);

const failed = (detail: string) => ({ state: 'failed', detail });
const ok = { state: 'ok', detail: null };
function outcome(over: Record<string, unknown> = {}) {
  return { primaryOk: true, appState: 'absent', installClass: null, path: 'C:\\Apps\\Codex', provenance: ok, cleanup: ok, warnings: [], recoveryActions: [], ...over };
}

describe('status and enablement', () => {
  it.each([
    ['managed', { status: 'managed', installed: null }, '', true],
    ['external', { status: 'external', installed: null }, 'This is an external Codex. Start managing it from the main screen first, then come back to uninstall.', false],
    ['none', { status: 'none', installed: null }, 'No manager-managed Codex install was detected.', false],
    ['anything else', { status: 'odd', installed: null }, 'No manager-managed Codex install was detected.', false],
    ['error', new Error('probe'), 'Could not confirm install status (probe failed).', false],
  ])('%s', async (_name, answer, banner, usable) => {
    if (answer instanceof Error) standIn.fail('win_status', { code: 'io', message: 'probe' });
    else standIn.answer('win_status', answer);
    await mount();
    expect(statusText()).toContain(banner);
    if (banner === '') expect(document.querySelector('.uninstall-status .banner')).toBeNull();
    expect(uninstallButton().disabled).toBe(!usable);
    expect(keepSwitch().disabled).toBe(!usable);
    expect(document.querySelector('[data-row="data-path"]') !== null).toBe(usable);
  });

  it('while loading, the spinner banner shows and nothing can be started', async () => {
    standIn.hold('win_status');
    await mount();
    expect(statusText()).toBe('Checking install status…');
    expect(document.querySelector('.uninstall-status .status-ring--spin')).not.toBeNull();
    expect(uninstallButton().disabled).toBe(true);
    expect(keepSwitch().disabled).toBe(true);
    expect(document.querySelector('[data-row="data-path"]')).toBeNull();
  });

  it('the error banner\'s Retry probes again and a success makes the form usable', async () => {
    standIn.fail('win_status', { code: 'io', message: 'probe' }, 1);
    standIn.answer('win_status', { status: 'managed', installed: null });
    await mount();
    click(buttonByText('Retry')!);
    await settle();
    expect(standIn.names('win_status')).toHaveLength(2);
    expect(uninstallButton().disabled).toBe(false);
  });

  it('on a platform without the commands the banner names the platform, not a failed probe', async () => {
    standIn.fail('mac_status', { code: 'unsupported_platform', message: 'the current platform is not supported yet' });
    await mount('Mozilla/5.0 (X11; Linux x86_64)');
    expect(statusText()).toContain('This platform doesn’t support this action yet.');
    expect(statusText()).not.toContain('probe failed');
    expect(buttonByText('Retry')).toBeDefined();
    expect(uninstallButton().disabled).toBe(true);
  });

  it('shows the data path of the platform, copies it and opens the Codex home, ignoring failures', async () => {
    standIn.answer('mac_status', { status: 'managed', installed: null });
    const writeText = vi.fn().mockRejectedValueOnce(new Error('denied')).mockResolvedValue(undefined);
    Object.defineProperty(navigator, 'clipboard', { value: { writeText }, configurable: true });
    standIn.fail('open_codex_home', { code: 'io', message: 'no folder' });
    await mount(MAC);
    expect(document.querySelector('[data-row="data-path"] .mono-field')?.textContent).toBe('~/.codex');
    click(buttonByText('Copy path')!);
    await settle();
    expect(buttonByText('Copy path')).toBeDefined();
    click(buttonByText('Copy path')!);
    await settle();
    expect(writeText).toHaveBeenLastCalledWith('~/.codex');
    expect(buttonByText('Path copied')).toBeDefined();
    click(buttonByText('Open folder')!);
    await settle();
    expect(standIn.names('open_codex_home')).toHaveLength(1);
    expect(document.querySelector('[role="alert"]')).toBeNull();
  });

  it('the data path row looks dangerous only when the data goes too', async () => {
    standIn.answer('win_status', { status: 'managed', installed: null });
    await mount();
    const row = () => document.querySelector('[data-row="data-path"]')!;
    expect(row().textContent).toContain('%USERPROFILE%\\.codex');
    expect(row().classList.contains('uninstall-path--danger')).toBe(false);
    click(keepSwitch());
    expect(row().classList.contains('uninstall-path--danger')).toBe(true);
  });
});

describe('confirmations and call order', () => {
  it('keeping data: one confirmation, focus on Cancel, content inert, then arm and uninstall without purge', async () => {
    standIn.answer('win_status', { status: 'managed', installed: null });
    standIn.answer('win_uninstall', { success: true, message: 'Codex removed.', outcome: outcome() });
    await mount();
    click(uninstallButton());
    await settle();
    expect(dialogTitle()).toBe('Uninstall Codex?');
    expect(document.querySelector('[role="dialog"]')?.textContent).toContain('your data (%USERPROFILE%\\.codex) is kept');
    expect(document.activeElement?.textContent).toBe('Cancel');
    expect(document.querySelector('.screen-body')!.hasAttribute('inert')).toBe(true);
    standIn.clear();
    click(inDialog('Continue'));
    await settle();
    expect(commands()).toEqual(['arm_destructive', 'win_uninstall']);
    expect(standIn.calls[0].args).toEqual({ kind: 'uninstall' });
    expect(standIn.calls[1].args).toEqual({ confirm: true, token: 'standin-token-1', purgeUserData: false });
    expect(document.querySelector('.uninstall-done')?.textContent).toBe('Codex removed.');
    expect(document.querySelector('.status-ring--success')).not.toBeNull();
  });

  it.each([
    ['Windows', WINDOWS, 'win_status', 'win_uninstall', { purgeUserData: true }],
    ['macOS', MAC, 'mac_status', 'mac_uninstall', { keepCodexHome: false }],
  ])('erasing on %s: two confirmations, then the uninstall with the data', async (_name, agent, statusCmd, cmd, arg) => {
    standIn.answer(statusCmd, { status: 'managed', installed: null });
    standIn.answer(cmd, { success: true, removed: true, message: 'gone', outcome: null });
    await mount(agent);
    click(keepSwitch());
    click(uninstallButton());
    await settle();
    expect(document.querySelector('[role="dialog"] .sheet-text')?.textContent).toBe('This removes the Codex app and clears your data.');
    // A real click focuses the button; the erase step must not inherit that focus.
    inDialog('Continue').focus();
    click(inDialog('Continue'));
    await settle();
    expect(dialogTitle()).toBe('Erase all data?');
    expect(document.activeElement?.textContent).toBe('Cancel');
    expect(standIn.names(cmd)).toHaveLength(0);
    standIn.clear();
    click(inDialog('Erase & uninstall'));
    await settle();
    expect(commands()).toEqual(['arm_destructive', cmd]);
    expect(standIn.calls[1].args).toMatchObject({ confirm: true, token: 'standin-token-1', ...arg });
  });

  it('Cancel of the erase confirmation uninstalls nothing', async () => {
    standIn.answer('win_status', { status: 'managed', installed: null });
    await mount();
    click(keepSwitch());
    click(uninstallButton());
    await settle();
    click(inDialog('Continue'));
    await settle();
    click(inDialog('Cancel'));
    await settle();
    expect(standIn.names('arm_destructive')).toHaveLength(0);
    expect(standIn.names('win_uninstall')).toHaveLength(0);
  });

  it('while working, the button says so and nothing else can be started', async () => {
    standIn.answer('win_status', { status: 'managed', installed: null });
    standIn.hold('win_uninstall');
    await mount();
    click(uninstallButton());
    await settle();
    click(inDialog('Continue'));
    await settle();
    expect(uninstallButton().textContent).toBe('Uninstalling…');
    expect(uninstallButton().disabled).toBe(true);
    expect(keepSwitch().disabled).toBe(true);
    expect((document.querySelector('[data-action="cancel"]') as HTMLButtonElement).disabled).toBe(true);
    standIn.release('win_uninstall');
    await settle();
    expect(uninstallButton().disabled).toBe(false);
  });
});

describe('report handling', () => {
  it.each([
    ['a failed report keeps the form with its message', { success: false, message: 'Codex is running.' }, null, 'form', 'Codex is running.'],
    ['a failed report without a message still explains', { success: false }, null, 'form', 'Something didn’t finish.'],
    ['a rejection shows the text of its code', null, { code: 'operation_busy', message: 'busy' }, 'form', 'Another operation is already running.'],
    ['a clean success shows the message', { success: true, message: 'Removed.', outcome: outcome() }, null, 'result', 'Removed.'],
    [
      'a partial success shows the summary and the message as details',
      { success: true, message: 'Shortcut removal failed.', outcome: outcome({ cleanup: failed('busy'), recoveryActions: ['cleanup_metadata'] }) },
      null,
      'result',
      'Codex was removed, but ancillary cleanup is incomplete.',
    ],
  ])('%s', async (_name, report, rejection, page, text) => {
    standIn.answer('win_status', { status: 'managed', installed: null });
    if (rejection) standIn.fail('win_uninstall', rejection);
    else standIn.answer('win_uninstall', report);
    await mount();
    click(uninstallButton());
    await settle();
    click(inDialog('Continue'));
    await settle();
    expect(document.querySelector('[data-uninstall]')?.getAttribute('data-uninstall')).toBe(page);
    const shown = page === 'form' ? document.querySelector('.uninstall-form > .banner [role="alert"]')?.textContent : document.querySelector('.uninstall-done')?.textContent;
    expect(shown).toContain(text);
    if (text.startsWith('Codex was removed')) {
      expect(document.querySelector('.status-ring--amber')).not.toBeNull();
      expect(document.querySelector('.uninstall-details pre')?.textContent).toBe('Shortcut removal failed.');
      expect(document.querySelector('.banner--warn')?.textContent).toBe('App removed, but some cleanup did not finish');
    }
  });
});

describe('retrying after-steps', () => {
  async function partialPage(actions: string[], extra: Record<string, unknown> = {}) {
    standIn.answer('win_status', { status: 'managed', installed: null });
    standIn.answer('win_uninstall', {
      success: true,
      message: 'partial',
      outcome: outcome({ cleanup: failed('busy'), provenance: failed('locked'), recoveryActions: actions, ...extra }),
    });
    await mount();
    click(uninstallButton());
    await settle();
    click(inDialog('Continue'));
    await settle();
    standIn.clear();
  }

  it('offers one button per listed step in a fixed order', async () => {
    await partialPage(['record_provenance', 'purge_user_data', 'clear_provenance', 'cleanup_metadata']);
    expect(retryButtons()).toEqual(['cleanup_metadata', 'clear_provenance', 'purge_user_data', 'record_provenance']);
  });

  it('a cleanup retried well leaves the provenance button and the pending text; the last step ends it', async () => {
    await partialPage(['cleanup_metadata', 'clear_provenance']);
    standIn.answer('retry_ancillary', { outcome: outcome({ path: null }), message: 'cleanup done' });
    click(document.querySelector('[data-retry="cleanup_metadata"]')!);
    await settle();
    expect(standIn.calls).toMatchObject([
      { cmd: 'retry_ancillary', args: { request: { actions: ['cleanup_metadata'], path: 'C:\\Apps\\Codex', purgeUserData: false }, confirm: null, token: null } },
    ]);
    expect(retryButtons()).toEqual(['clear_provenance']);
    expect(document.querySelector('.uninstall-done')?.textContent).toBe('Some recovery steps are still incomplete. Retry only the remaining steps below.');
    expect(document.querySelector('.uninstall-details pre')?.textContent).toBe('cleanup done');

    click(document.querySelector('[data-retry="clear_provenance"]')!);
    await settle();
    expect(standIn.calls[1].args).toMatchObject({ request: { actions: ['clear_provenance'], path: 'C:\\Apps\\Codex' } });
    expect(document.querySelector('.uninstall-done')?.textContent).toBe('The selected recovery step completed.');
    expect(retryButtons()).toEqual([]);
    expect(document.querySelector('.banner--warn')).toBeNull();
    expect(document.querySelector('.status-ring--success')).not.toBeNull();
  });

  it('the purge retry passes the erase confirmation and carries a fresh token', async () => {
    await partialPage(['purge_user_data'], { path: null });
    standIn.answer('retry_ancillary', { outcome: outcome({ path: null }), message: 'erased' });
    click(document.querySelector('[data-retry="purge_user_data"]')!);
    await settle();
    expect(dialogTitle()).toBe('Erase all data?');
    expect(document.activeElement?.textContent).toBe('Cancel');
    expect(standIn.calls).toHaveLength(0);
    click(inDialog('Retry purging user data only'));
    await settle();
    expect(commands()).toEqual(['arm_destructive', 'retry_ancillary']);
    expect(standIn.calls[1].args).toEqual({
      request: { actions: ['purge_user_data'], path: null, purgeUserData: true },
      confirm: true,
      token: 'standin-token-1',
    });
  });

  it('while a retry runs every button is disabled; a rejection keeps the outcome and its buttons', async () => {
    await partialPage(['cleanup_metadata', 'record_provenance']);
    standIn.hold('retry_ancillary');
    standIn.fail('retry_ancillary', { code: 'operation_busy', message: 'busy' });
    click(document.querySelector('[data-retry="record_provenance"]')!);
    await settle();
    expect([...document.querySelectorAll<HTMLButtonElement>('[data-retry]')].every((b) => b.disabled)).toBe(true);
    standIn.release('retry_ancillary');
    await settle();
    expect(retryButtons()).toEqual(['cleanup_metadata', 'record_provenance']);
    expect([...document.querySelectorAll<HTMLButtonElement>('[data-retry]')].every((b) => !b.disabled)).toBe(true);
    expect(document.querySelector('.uninstall-result > .banner--err')?.textContent).toContain('Another operation is already running.');
    expect(document.querySelector('.uninstall-done')?.textContent).toContain('Codex was removed');
  });

  it('Back on the result page leaves the screen', async () => {
    await partialPage(['cleanup_metadata']);
    click([...document.querySelectorAll('.uninstall-actions button')].find((b) => b.textContent === 'Back')!);
    expect(backs).toBe(1);
  });
});
