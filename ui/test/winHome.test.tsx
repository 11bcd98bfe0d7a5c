import { describe, it, expect, vi } from 'vitest';
import { act } from 'react';
import { standIn } from './support/standin';
import { world } from './support/windowsWorld';
import { click, press } from './support/render';
import { action, advance, bannerTexts, bareContext, buttonByText, dialog, flush, heroTitle, metaRows, windowsHomePage } from './support/winHome';
import { checkPlan } from '../src/home/windows/winHomeReads';
import { startManaging } from '../src/home/windows/winHomeActions';

const page = windowsHomePage();
const mount = () => page.mount();
const planChecks = () => standIn.callsOf('win_plan_update').length;

describe('home dispatcher', () => {
  it.each([
    ['Mozilla/5.0 (Windows NT 10.0; Win64; x64)', 'Codex not found'],
    ['Mozilla/5.0 (X11; Linux x86_64)', null],
  ])('%s shows the Windows home only on Windows', async (agent, title) => {
    world.use('none');
    vi.spyOn(navigator, 'userAgent', 'get').mockReturnValue(agent);
    const { render } = await import('./support/render');
    const { HomeScreen } = await import('../src/screens/HomeScreen');
    const { I18nProvider } = await import('../src/i18n/I18nProvider');
    page.keep(
      render(
        <I18nProvider>
          <HomeScreen onOpenSettings={() => {}} />
        </I18nProvider>,
      ),
    );
    await flush();
    expect(document.querySelector('.hero-title')?.textContent ?? null).toBe(title);
    expect(standIn.names('get_host_architecture')).toHaveLength(1);
  });
});

describe('mount', () => {
  it('reads settings, then asks the default root, the status and the snapshot, then checks; the development remount adds only a second read', async () => {
    world.use('update');
    standIn.hold('get_settings');
    await mount();
    // The re-attach asks for a running or paused operation meanwhile.
    expect(standIn.names('get_settings')).toEqual(['get_settings', 'get_settings']);
    standIn.clear();
    standIn.release('get_settings');
    await flush();
    expect(standIn.names()).toEqual(['win_default_install_root', 'win_status', 'get_operation_snapshot', 'win_plan_update']);
    expect(heroTitle()).toBe('Update available');
  });

  it('skips the start-up check while an install or update runs, and without checkOnStartup', async () => {
    world.use('update');
    standIn.answer('get_operation_snapshot', { id: 't', kind: 'update' });
    await mount();
    expect(planChecks()).toBe(0);
    page.unmount();
    world.use('update', { settings: { checkOnStartup: false } });
    standIn.clear();
    await mount();
    expect(planChecks()).toBe(0);
    expect(heroTitle()).toBe('Codex installed');
  });

  it('keeps working with the defaults when the settings cannot be read', async () => {
    world.use('none');
    standIn.fail('get_settings', { code: 'internal_error', message: 'unreadable' });
    await mount();
    expect(heroTitle()).toBe('Codex not found');
  });
});

describe('timers and focus', () => {
  it('an interval of 30 s checks every 60 s, and a settings change rebuilds the timer', async () => {
    world.use('update', { settings: { checkOnStartup: false, periodicCheckIntervalSeconds: 30 } });
    await mount();
    await advance(59_000);
    expect(planChecks()).toBe(0);
    await advance(1_000);
    expect(planChecks()).toBe(1);
    await advance(60_000);
    expect(planChecks()).toBe(2);
    act(() => {
      window.dispatchEvent(new CustomEvent('tvq:settings-changed', { detail: { ...world.settings(), periodicCheck: false } }));
    });
    await advance(600_000);
    expect(planChecks()).toBe(2);
  });

  it('two focus events 2 s apart read the status once; a changed install closes the manual sheet and checks again', async () => {
    world.use('none');
    await mount();
    click(action('manual')!);
    expect(dialog()).not.toBeNull();
    const before = standIn.callsOf('win_status').length;
    const checks = planChecks();
    world.use('managed');
    standIn.emit('window://focus');
    await flush();
    await advance(2_000);
    standIn.emit('window://focus');
    await flush();
    expect(standIn.callsOf('win_status').length).toBe(before + 1);
    expect(planChecks()).toBe(checks + 1);
    expect(dialog()).toBeNull();
    await advance(1_000);
    standIn.emit('window://focus');
    await flush();
    expect(standIn.callsOf('win_status').length).toBe(before + 2);
  });
});

describe('busy sequence', () => {
  it('a late plan answer of an older check, released after Start managing began, changes nothing', async () => {
    world.use('external');
    const ctx = bareContext();
    const { store, busy } = ctx;
    standIn.hold('win_plan_update');
    const check = checkPlan(ctx);
    await flush();
    standIn.hold('win_adopt');
    const adopt = startManaging(ctx);
    expect(busy.kind()).toBe('adopt');
    standIn.release('win_plan_update');
    await check;
    expect(store.get().plan).toBeNull();
    expect(busy.kind()).toBe('adopt');
    standIn.release('win_adopt');
    await adopt;
    expect(store.get().status?.status).toBe('managed');
    expect(busy.kind()).toBeNull();
  });
});

describe('actions', () => {
  it('Skip current stores the skip record and shows its notice; the state turns idle', async () => {
    world.use('update');
    await mount();
    expect(metaRows()).toEqual([
      ['Update available', '26.415.1'],
      ['Released', expect.stringContaining('2026')],
      ['Update size', '~221.0 MB'],
      ['Current version', '26.409.2'],
      ['Location', 'C:\\Users\\Ada\\AppData\\Local\\Programs\\Codex'],
    ]);
    click(buttonByText('Skip current')!);
    await flush();
    const sent = standIn.callsOf('set_settings')[0].args.settings as Record<string, unknown>;
    expect(sent.skippedCodexUpdate).toEqual({
      platform: 'windows',
      target: 'windows:Codex-26.415.1-x64',
      version: '26.415.1',
      skippedAt: Date.parse('2026-05-01T10:00:00Z'),
    });
    expect(bannerTexts()).toEqual(['Skipped 26.415.1; this version will not be shown again.']);
    expect(heroTitle()).toBe('Codex installed');
    expect(buttonByText('Skip current')).toBeUndefined();
  });

  it('Switch to portable stores the mode and checks again; a refused save is the operation failure', async () => {
    world.use('msixRisk');
    await mount();
    expect(bannerTexts()[0]).toContain('App Installer');
    standIn.fail('set_settings', { code: 'operation_busy', message: '有正在进行的操作' }, 1);
    click(buttonByText('Switch to portable')!);
    await flush();
    expect(bannerTexts()[0]).toBe('Another operation is already running. Try again in a moment.Show details');
    click(buttonByText('Switch to portable')!);
    await flush();
    expect((standIn.callsOf('set_settings')[1].args.settings as Record<string, unknown>).windowsInstallMode).toBe('portable');
    expect(standIn.names().slice(-1)).toEqual(['win_plan_update']);
  });

  it('launches, then restarts once Codex runs; one request at a time', async () => {
    world.use('uptodate');
    await mount();
    standIn.hold('win_launch_codex');
    click(action('launch')!);
    click(action('launch')!);
    expect(action('launch')!.textContent).toBe('Launching…');
    expect(action('check')!.disabled).toBe(true);
    standIn.release('win_launch_codex');
    await flush();
    expect(standIn.names('win_launch_codex')).toHaveLength(1);
    expect(action('launch')!.textContent).toBe('Restart Codex');
    click(action('launch')!);
    await flush();
    expect(standIn.names().filter((n) => n.startsWith('win_') && n.endsWith('_codex'))).toEqual(['win_launch_codex', 'win_restart_codex']);
    standIn.fail('win_restart_codex', { code: 'engine_error', message: 'Codex did not start' });
    click(action('launch')!);
    await flush();
    expect(bannerTexts()).toEqual([expect.stringContaining('Something didn’t finish')]);
  });

  it('Start managing adopts the external install', async () => {
    world.use('external');
    await mount();
    expect(heroTitle()).toBe('Codex detected');
    click(action('adopt')!);
    await flush();
    expect(standIn.names('win_adopt')).toHaveLength(1);
    expect(heroTitle()).toBe('Update available');
  });
});

describe('manual sheet', () => {
  it('cannot be dismissed or used twice while busy; a failure shows in the sheet, which stays open', async () => {
    world.use('none');
    await mount();
    click(action('manual')!);
    expect(document.activeElement?.textContent).toBe('Choose location');
    standIn.hold('win_pick_existing_install');
    standIn.answer('win_pick_existing_install', world.records.installed({ path: 'D:\\Tools\\Codex' }));
    click(action('pick')!);
    expect(action('pick')!.disabled).toBe(true);
    expect(buttonByText('Cancel')!.disabled).toBe(true);
    press(dialog()!, 'Escape');
    expect(dialog()).not.toBeNull();
    standIn.release('win_pick_existing_install');
    await flush();
    expect(document.querySelector('.sheet .pick-path')!.textContent).toBe('D:\\Tools\\Codex');
    standIn.fail('win_adopt_path', { code: 'permission', message: '无法读取该目录' }, 1);
    click(action('adopt')!);
    await flush();
    expect(document.querySelector('.sheet-error')!.textContent).toContain('Permission denied');
    expect(dialog()).not.toBeNull();
    standIn.answer('win_adopt_path', world.records.status(world.records.installed({ path: 'D:\\Tools\\Codex' }), 'managed'));
    click(action('adopt')!);
    await flush();
    expect(standIn.callsOf('win_adopt_path').map((c) => c.args)).toEqual([{ path: 'D:\\Tools\\Codex' }, { path: 'D:\\Tools\\Codex' }]);
    expect(standIn.names().slice(-1)).toEqual(['win_plan_update']);
  });
});
