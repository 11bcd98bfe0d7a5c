import { describe, it, expect } from 'vitest';
import { act } from 'react';
import { standIn } from './support/standin';
import { world } from './support/windowsWorld';
import { click } from './support/render';
import { action, advance, bannerTexts, buttonByText, dialog, flush, heroTitle, windowsHomePage } from './support/winHome';
import { RECOVERY_MARKER_KEY, readStoredMarker, writeStoredMarker } from '../src/home/windows/recoveryMarker';
import { isNavigationLocked } from '../src/navigation';

const page = windowsHomePage();
const mount = () => page.mount();
const panelTitle = () => document.querySelector('.progress-panel .hero-title')?.textContent ?? null;
const resultTitle = () => document.querySelector('.result-bar strong')?.textContent ?? null;
const argsOf = (cmd: string) => standIn.callsOf(cmd).map((c) => c.args);
const progress = (downloaded: number, total: number) => act(() => world.run.progress(downloaded, total));
const failure = () => document.querySelector('.banner--err .banner-text')?.textContent ?? null;

async function startUpdate() {
  click(action('update')!);
  await flush();
}

async function pausedUpdate() {
  world.use('update', { settings: { askBefore: false } });
  await mount();
  await startUpdate();
  progress(10, 100);
  click(action('pause')!);
  await flush();
}

describe('update run', () => {
  it('asks first, arms right before the command with the marker already stored, and shows a clean result that leaves after 6 s', async () => {
    world.use('update');
    await mount();
    let markerAtCall: unknown = 'unread';
    const perform = standIn.calls.length;
    click(action('update')!);
    expect(dialog()?.querySelector('h2')?.textContent).toBe('Update to 26.415.1?');
    expect(dialog()?.textContent).toContain('Standard install (MSIX)');
    expect(document.activeElement?.textContent).toBe('Update');
    standIn.answer('win_perform_update', () => {
      markerAtCall = sessionStorage.getItem(RECOVERY_MARKER_KEY);
      return new Promise((resolve) => (pending = () => resolve(world.records.performReport())));
    });
    let pending = () => {};
    click(buttonByText('Update')!);
    await flush();
    expect(panelTitle()).toBe('Updating…');
    expect(isNavigationLocked()).toBe(true);
    const names = standIn.calls.slice(perform).map((c) => c.cmd);
    expect(names.slice(-2)).toEqual(['arm_destructive', 'win_perform_update']);
    const token = argsOf('win_perform_update')[0].token as string;
    expect(markerAtCall).toBe(`{"state":"unknown","token":"${token}"}`);
    expect(argsOf('win_perform_update')[0]).toEqual({
      confirm: true,
      token,
      installRoot: null,
      expected: { currentVersion: '26.409.2', latestVersion: '26.415.1', packageMoniker: 'Codex-26.415.1-x64', route: 'msix-sideload' },
      resumeKind: 'perform',
    });
    standIn.clear();
    pending();
    await flush();
    expect(standIn.names()).toEqual(['win_status', 'win_plan_update']);
    expect(resultTitle()).toBe('Updated 26.409.2 → 26.415.1');
    expect(readStoredMarker()).toBeNull();
    expect(isNavigationLocked()).toBe(false);
    await advance(5_900);
    expect(resultTitle()).not.toBeNull();
    await advance(200);
    expect(resultTitle()).toBeNull();
  });

  it('starts without the sheet when the settings do not ask', async () => {
    world.use('update', { settings: { askBefore: false } });
    await mount();
    await startUpdate();
    expect(dialog()).toBeNull();
    expect(world.run.active()?.kind).toBe('update');
  });

  it('pause: the paused panel keeps the figures; Resume arms a new token and runs the same update again', async () => {
    world.use('update', { settings: { askBefore: false } });
    await mount();
    await startUpdate();
    progress(50 * 1048576, 200 * 1048576);
    expect(document.querySelector('.progress-figures')?.textContent).toBe('50.0 MB / 200.0 MB');
    click(action('pause')!);
    await flush();
    expect(argsOf('win_pause_download')).toEqual([{ operationId: 'tok-1' }]);
    expect(panelTitle()).toBe('Download paused');
    expect(document.querySelector('.progress-percent')?.textContent).toBe('25%');
    expect(readStoredMarker()).toBeNull();
    click(action('resume')!);
    await flush();
    expect(panelTitle()).toBe('Updating…');
    const [first, second] = argsOf('win_perform_update');
    expect(second.token).toBe('tok-2');
    expect(second.expected).toEqual(first.expected);
    expect(second.resumeKind).toBe('perform');
  });

  it('cancel ends with the cancelled notice and no marker', async () => {
    world.use('update', { settings: { askBefore: false } });
    await mount();
    await startUpdate();
    progress(10, 100);
    click(action('cancel')!);
    await flush();
    expect(argsOf('win_cancel_download')).toEqual([{ operationId: 'tok-1' }]);
    expect(bannerTexts()).toEqual(['Download cancelled.']);
    expect(readStoredMarker()).toBeNull();
    expect(heroTitle()).toBe('Update available');
  });

  it.each([
    ['the plan comes back', false, ['The installed state changed — re-checked; please confirm again.'], 'Update available'],
    ['the plan fails', true, [], 'Can’t reach the update server'],
  ])('a stale rejection reads status and plan again; %s', async (_name, planFails, notices, title) => {
    world.use('update', { settings: { askBefore: false } });
    await mount();
    await startUpdate();
    standIn.clear();
    if (planFails) standIn.fail('win_plan_update', { code: 'network', message: 'offline' });
    act(() => world.run.fail({ code: 'stale_expectation', message: '安装状态已变化' }));
    await flush();
    expect(standIn.names()).toEqual(['win_status', 'win_plan_update']);
    expect(bannerTexts()).toEqual(notices);
    expect(heroTitle()).toBe(title);
    expect(readStoredMarker()).toBeNull();
  });

  it('another rejection checks the completion of its token, clears the marker when nothing changed and shows the failure', async () => {
    world.use('update', { settings: { askBefore: false } });
    await mount();
    await startUpdate();
    act(() => world.run.fail({ code: 'signature', message: 'Authenticode: NotSigned' }, 'failed-before-commit'));
    await flush();
    expect(argsOf('get_operation_completion')).toEqual([{ token: 'tok-1' }]);
    expect(failure()).toBe('Update signature check failed. Your current Codex was kept; try again later or switch the update source.');
    expect(readStoredMarker()).toBeNull();
  });

  it('an unclear rejection keeps the marker and offers one Check again, which clears it once the completion says nothing changed', async () => {
    world.use('none');
    await mount();
    click(action('install')!);
    await flush();
    act(() => world.run.fail({ code: 'install', message: 'Add-AppxPackage timed out' }, 'outcome-unknown'));
    await flush();
    expect(readStoredMarker()).toEqual({ state: 'unknown', token: 'tok-1' });
    expect(bannerTexts()[0]).toContain('could not yet be confirmed on disk. Use “Check again”');
    expect([...document.querySelectorAll('.home-actions button')].map((b) => b.textContent)).toEqual(['Check again']);
    standIn.answer('get_operation_completion', { id: 'tok-1', kind: 'update', phase: 'applying', state: 'rolled-back' });
    click(action('check')!);
    await flush();
    expect(readStoredMarker()).toBeNull();
    expect(document.querySelector('.banner--warn')).toBeNull();
  });

  it('a partial result keeps the marker as present, with its details and a single Check again', async () => {
    world.use('update', { settings: { askBefore: false } });
    await mount();
    await startUpdate();
    const outcome = world.records.outcome({ provenance: 'failed', recoveryActions: ['record_provenance'] });
    act(() => world.run.finish(world.records.performReport({ message: 'Installed; managed record not saved', outcome })));
    await flush();
    expect(resultTitle()).toBe('Codex installed');
    expect(document.querySelector('.run-result-details summary')?.textContent).toBe('Show details');
    expect(readStoredMarker()).toEqual({ state: 'present', token: 'tok-1' });
    expect(bannerTexts()[0]).toBe('The app is on disk, but the managed record could not be saved. Use “Check again” — do not reinstall.');
    await advance(10_000);
    expect(resultTitle()).toBe('Codex installed');
  });

  it('a resume refused for a busy lock gets its paused operation back', async () => {
    await pausedUpdate();
    standIn.fail('arm_destructive', { code: 'operation_busy', message: '另一个操作正在进行' }, 1);
    click(action('resume')!);
    await flush();
    expect(panelTitle()).toBe('Download paused');
    expect(failure()).toBe('Another operation is already running. Try again in a moment.');
    expect(standIn.names('win_perform_update')).toHaveLength(1);
  });

  it('discard drops the paused download; a failed discard keeps it with its own code', async () => {
    await pausedUpdate();
    standIn.fail('win_discard_download', { code: 'disk_write', message: '清理下载缓存失败: denied' }, 1);
    click(action('cancel')!);
    await flush();
    expect(panelTitle()).toBe('Download paused');
    expect(failure()).toBe('Cancellation did not complete. The download remains paused; resume it or retry cancellation.');
    click(action('cancel')!);
    await flush();
    expect(bannerTexts()).toEqual(['Download cancelled.']);
    expect(heroTitle()).toBe('Update available');
  });
});

describe('install', () => {
  it('MSIX route installs at once with kind install and no root', async () => {
    world.use('none');
    await mount();
    click(action('install')!);
    await flush();
    expect(panelTitle()).toBe('Installing…');
    expect(argsOf('win_perform_update')[0]).toMatchObject({ installRoot: null, resumeKind: 'install', expected: { currentVersion: null } });
    expect(argsOf('arm_destructive')).toEqual([{ kind: 'update' }]);
    act(() => world.run.finish(world.records.performReport()));
    await flush();
    expect(resultTitle()).toBe('Codex installed');
  });

  it('portable asks where: the default label ignores separators and case, a cancelled Browse keeps the sheet, a picked folder installs there and the settings are read again', async () => {
    world.use('portable', { settings: { installRoot: '%localappdata%/Programs/Codex/' } });
    await mount();
    click(action('install')!);
    await flush();
    expect(dialog()?.querySelector('h2')?.textContent).toBe('Choose install location');
    expect(document.activeElement?.textContent).toBe('Browse…');
    expect(action('install-here')!.textContent).toBe('Install to default');
    standIn.answer('win_pick_install_dir', null);
    click(action('browse')!);
    await flush();
    expect(dialog()).not.toBeNull();
    expect(standIn.names('win_perform_update')).toHaveLength(0);
    standIn.answer('win_pick_install_dir', 'D:\\Apps');
    click(action('browse')!);
    await flush();
    expect(argsOf('win_perform_update')[0]).toMatchObject({ installRoot: 'D:\\Apps', resumeKind: 'install' });
    standIn.clear();
    act(() => world.run.finish(world.records.performReport()));
    await flush();
    expect(standIn.names()).toEqual(['win_status', 'win_plan_update', 'get_settings']);
  });

  it('a failing folder picker closes the sheet with the failure; a root that is not the default reads Install here', async () => {
    world.use('portable', { settings: { installRoot: 'E:\\Codex' } });
    await mount();
    click(action('install')!);
    await flush();
    expect(action('install-here')!.textContent).toBe('Install here');
    standIn.fail('win_pick_install_dir', { code: 'permission', message: 'system folder' });
    click(action('browse')!);
    await flush();
    expect(dialog()).toBeNull();
    expect(failure()).toContain('Permission denied');
  });

  it('without a plan the route comes from a fresh plan; the portable mode setting always asks where', async () => {
    world.use('none', { settings: { checkOnStartup: false } });
    await mount();
    click(action('install')!);
    await flush();
    expect(standIn.names('win_plan_update')).toHaveLength(1);
    expect(standIn.names('win_perform_update')).toHaveLength(1);
    page.unmount();
    sessionStorage.clear();
    world.use('none', { settings: { windowsInstallMode: 'portable' } });
    await mount();
    click(action('install')!);
    await flush();
    expect(dialog()?.querySelector('h2')?.textContent).toBe('Choose install location');
  });
});

describe('re-attach', () => {
  it('follows the running operation of another page by its events only, and checks the stored marker when it ends', async () => {
    world.use('update');
    const token = world.run.attach({ progress: { downloaded: 30, total: 100, source: 'mirror.example' } });
    writeStoredMarker({ state: 'unknown', token });
    await mount();
    expect(panelTitle()).toBe('Updating…');
    expect(document.querySelector('.progress-percent')?.textContent).toBe('30%');
    expect(standIn.names('win_plan_update')).toHaveLength(0);
    act(() => standIn.emit('win://download-progress', { downloaded: 90, total: 100, source: 'x', operationId: 'someone-else' }));
    act(() => world.run.progress(60, 100));
    expect(document.querySelector('.progress-percent')?.textContent).toBe('60%');
    act(() => world.run.finish(world.records.performReport({ installed: world.records.installed({ version: '26.415.1' }) })));
    standIn.answer('win_status', world.records.status(world.records.installed({ version: '26.415.1' }), 'managed'));
    await advance(800);
    await flush();
    expect(argsOf('get_operation_completion')).toContainEqual({ token });
    expect(readStoredMarker()).toBeNull();
    expect(panelTitle()).toBeNull();
  });

  it('a paused operation found at mount shows the paused panel', async () => {
    world.use('update');
    const id = world.run.attach({ progress: { downloaded: 40, total: 100, source: 'm' } });
    world.run.keepPaused({ ...world.snapshotOf({ id, kind: 'update', phase: 'downloading', progress: { downloaded: 40, total: 100, source: 'm' }, historical: null, resume: { kind: 'perform', installRoot: null, expectation: { platform: 'windows', currentVersion: '26.409.2', targetVersion: '26.415.1', packageMoniker: 'Codex-26.415.1-x64', route: 'msix-sideload' } } }, true) });
    world.run.fail({ code: 'cancelled', message: 'download cancelled' });
    await mount();
    expect(panelTitle()).toBe('Download paused');
    expect(document.querySelector('.progress-percent')?.textContent).toBe('40%');
  });

  it.each([
    ['failed before commit', 'failed-before-commit', 'Download paused'],
    ['with an unknown outcome', 'outcome-unknown', null],
  ])('after the tracked operation ended %s, another id’s paused download shows only when nothing changed', async (_name, state, title) => {
    world.use('update');
    const id = world.run.attach({ progress: { downloaded: 1, total: 100, source: 'm' } });
    await mount();
    expect(panelTitle()).toBe('Updating…');
    world.run.keepPaused(world.snapshotOf({ id: 'older', kind: 'update', phase: 'downloading', progress: { downloaded: 70, total: 100, source: 'm' }, historical: null, resume: null }, true));
    world.run.fail({ code: 'install', message: 'x' }, state);
    await advance(800);
    await flush();
    expect(argsOf('get_operation_completion')).toContainEqual({ token: id });
    expect(panelTitle()).toBe(title);
  });

  it('ends when another operation runs', async () => {
    world.use('update');
    world.run.attach({ id: 'first' });
    await mount();
    expect(panelTitle()).toBe('Updating…');
    world.run.attach({ id: 'second', kind: 'uninstall' });
    await advance(800);
    await flush();
    expect(panelTitle()).toBeNull();
  });
});
