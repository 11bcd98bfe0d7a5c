import { describe, it, expect, vi } from 'vitest';
import { act } from 'react';
import { standIn } from './support/standin';
import { macWorld as world } from './support/macWorld';
import { click } from './support/render';
import { openPickerAndChoose, action, advance, buttonByText, dialog, flush, heroTitle, metaRows, mountMacHome, windowsHomePage } from './support/winHome';

const page = windowsHomePage(() => mountMacHome());
const argsOf = (cmd: string) => standIn.callsOf(cmd).map((c) => c.args);
const pick = (selector: string) => document.querySelector<HTMLButtonElement>(selector)!;
const panelTitle = () => document.querySelector('.progress-panel .hero-title')?.textContent ?? null;
const resultBars = () => [...document.querySelectorAll('.result-bar')].map((bar) => [bar.querySelector('strong')?.textContent, bar.querySelector('.result-bar-detail')?.textContent ?? null]);
const actionTexts = () => [...document.querySelectorAll('.home-actions > *')].map((b) => b.textContent?.trim());
const planChecks = () => standIn.callsOf('mac_plan_update').length;
/** Opens the details toggle of the first failure shown, and reads them. */
function failureDetail(): string | null {
  click(buttonByText('Show details')!);
  return document.querySelector('.failure-detail-text')?.textContent ?? null;
}

describe('mount', () => {
  it('reads settings, then the status and the snapshot, then checks; a running update skips the check', async () => {
    world.use('update');
    standIn.hold('get_settings');
    await page.mount();
    standIn.clear();
    standIn.release('get_settings');
    await flush();
    expect(standIn.names()).toEqual(['mac_status', 'get_operation_snapshot', 'mac_plan_update', 'mac_status']);
    expect(heroTitle()).toBe('Update available');
    expect(metaRows()).toEqual([
      ['Update available', '26.415.1'],
      ['Released', expect.any(String)],
      ['Update size', '~94.0 MB'],
      ['Current version', '26.409.2'],
      ['Released', expect.any(String)],
      ['Location', '/Applications/Codex.app'],
    ]);
    page.unmount();
    world.use('update');
    world.run.attach();
    standIn.clear();
    await page.mount();
    expect(planChecks()).toBe(0);
    expect(panelTitle()).toBe('Updating…');
  });
});

describe('Linux', () => {
  it.each([true, false])('checkOnStartup %s: the unsupported view, and Check again comes back to it', async (checkOnStartup) => {
    world.use('linux', { settings: { checkOnStartup } });
    await page.mount();
    expect(heroTitle()).toBe('Check failed');
    expect(document.querySelector('.home-error-sub')?.textContent).toBe('This platform doesn’t support this action yet.');
    expect(failureDetail()).toBe('the current platform is not supported yet');
    expect(actionTexts()).toEqual(['Check again']);
    expect(action('picker')).toBeNull();
    expect(action('manual')).toBeNull();
    expect(action('install')).toBeNull();
    click(action('check')!);
    await flush();
    expect(heroTitle()).toBe('Check failed');
    expect(document.querySelector('.home-error-sub')?.textContent).toBe('This platform doesn’t support this action yet.');
    expect(document.querySelector('.status-ring--spin')).toBeNull();
  });
});

describe('Install Codex', () => {
  it('sends the latest build with no token; the done screen carries the partial note and Retry managed record', async () => {
    world.use('none');
    await page.mount();
    standIn.clear();
    click(action('install')!);
    await flush();
    expect(standIn.names()).toEqual(['mac_install']);
    expect(argsOf('mac_install')).toEqual([{ expectedTargetBuild: 1850, expectedTargetVersion: '26.415.1' }]);
    expect(panelTitle()).toBe('Installing…');
    const installed = world.records.installed({ build: 1850, shortVersion: '26.415.1' });
    // Without its managed record the bundle reads as not managed.
    standIn.answer('mac_status', world.records.status(installed, 'external'));
    act(() => world.run.finish(world.records.status(installed, 'managed', { outcome: world.records.outcome({ recoveryActions: ['record_provenance'] }) })));
    await flush();
    expect(heroTitle()).toBe('Codex installed');
    expect(document.querySelector('.banner')?.textContent).toContain('Retry managed record');
    expect(actionTexts()).toEqual(['Retry managed record', 'Open Codex', 'Done']);
    click(action('retry-record')!);
    await flush();
    expect(standIn.names('mac_adopt')).toEqual(['mac_adopt']);
    expect(action('retry-record')).toBeNull();
  });

  it('a plan without an install target fails before anything is sent', async () => {
    world.use('none', { noTarget: true });
    await page.mount();
    standIn.clear();
    click(action('install')!);
    await flush();
    expect(standIn.names('mac_install')).toEqual([]);
    expect(failureDetail()).toBe('macOS appcast has no install target');
  });

  it('a pause keeps the download; resume sends the stored target again', async () => {
    world.use('none');
    await page.mount();
    click(action('install')!);
    await flush();
    act(() => world.run.progress(10, 100));
    await flush();
    click(buttonByText('Pause')!);
    await flush();
    expect(document.querySelector('.progress-panel .hero-title')?.textContent).toBe('Download paused');
    standIn.clear();
    click(buttonByText('Resume')!);
    await flush();
    expect(standIn.names('mac_install')).toEqual(['mac_install']);
    expect(argsOf('mac_install')).toEqual([{ expectedTargetBuild: 1850, expectedTargetVersion: '26.415.1' }]);
  });
});

describe('Update now', () => {
  it('asks first, arms an update token, then sends the confirmed builds; the result bar stays when the relaunch failed', async () => {
    world.use('update', { settings: { askBefore: true } });
    await page.mount();
    click(action('update')!);
    await flush();
    expect(dialog()?.querySelector('h2')?.textContent).toBe('Update to 26.415.1?');
    standIn.clear();
    click(buttonByText('Update')!);
    await flush();
    expect(standIn.names()).toEqual(['arm_destructive', 'mac_perform_update']);
    expect(argsOf('mac_perform_update')).toEqual([
      {
        confirm: true,
        token: 'tok-1',
        expected: { fromBuild: 1820, toBuild: 1850, path: '/Applications/Codex.app', fromVersion: '26.409.2', toVersion: '26.415.1' },
      },
    ]);
    act(() => world.run.finish(world.records.performReport({ relaunchFailed: true })));
    await flush();
    expect(resultBars()).toEqual([['Updated 26.409.2 → 26.415.1', 'Please launch Codex manually']]);
    await advance(7_000);
    expect(resultBars()).toHaveLength(1);
  });

  it('a clean result leaves after 6 s', async () => {
    world.use('update', { settings: { askBefore: false } });
    await page.mount();
    click(action('update')!);
    await flush();
    act(() => world.run.finish(world.records.performReport()));
    await flush();
    expect(resultBars()).toEqual([['Updated 26.409.2 → 26.415.1', null]]);
    await advance(6_500);
    expect(resultBars()).toEqual([]);
  });

  it('a stale expectation re-checks and says so', async () => {
    world.use('update', { settings: { askBefore: false } });
    await page.mount();
    click(action('update')!);
    await flush();
    const checks = planChecks();
    act(() => world.run.fail({ code: 'stale_expectation', message: 'installed build changed' }));
    await flush();
    expect(planChecks()).toBe(checks + 1);
    expect(resultBars()).toEqual([['The installed state changed — re-checked; please confirm again.', null]]);
  });
});

describe('historical install', () => {
  it('fresh: begin_operation, then the install with nulls expected; the settings are read again and the done screen shows', async () => {
    world.use('none');
    await page.mount();
    await openPickerAndChoose('codex-app-26.409.2');
    standIn.clear();
    click(pick('[data-picker="install"]'));
    await flush();
    expect(standIn.names()).toEqual(['begin_operation', 'mac_install_historical_release']);
    expect(argsOf('mac_install_historical_release')[0]).toEqual({
      confirm: true,
      token: 'tok-1',
      releaseTag: 'codex-app-26.409.2',
      assetName: 'Codex-26.409.2-arm64.dmg',
      localPath: null,
      architecture: 'arm64',
      blockUpdates: true,
      expectedCurrentPath: null,
      expectedCurrentBuild: null,
    });
    act(() => world.run.finish(world.records.status(world.records.installed(), 'managed')));
    await flush();
    expect(standIn.names('get_settings')).toHaveLength(1);
    expect(heroTitle()).toBe('Codex installed');
    expect(actionTexts()).toEqual(['Open Codex', 'Done']);
  });

  it('replacing: arm_destructive with the managed bundle expected; the notice reads the version change', async () => {
    world.use('uptodate');
    await page.mount();
    await openPickerAndChoose('codex-app-26.415.1');
    standIn.clear();
    click(pick('[data-picker="install"]'));
    await flush();
    expect(standIn.names().slice(0, 2)).toEqual(['arm_destructive', 'mac_install_historical_release']);
    expect(argsOf('arm_destructive')).toEqual([{ kind: 'update' }]);
    expect(argsOf('mac_install_historical_release')[0]).toMatchObject({ expectedCurrentPath: '/Applications/Codex.app', expectedCurrentBuild: 1820 });
    act(() => world.run.finish(world.records.status(world.records.installed(), 'managed', { outcome: world.records.outcome({ warnings: ['Gatekeeper note'] }) })));
    await flush();
    expect(resultBars()).toEqual([['Updated 26.409.2 → 26.415.1', 'Gatekeeper note']]);
  });

  it('asked during a plan check: the busy text in the picker, which stays open', async () => {
    world.use('uptodate', { settings: { checkOnStartup: false, periodicCheck: true, periodicCheckIntervalSeconds: 60 } });
    await page.mount();
    await openPickerAndChoose('codex-app-26.415.1');
    standIn.hold('mac_plan_update');
    await advance(60_000);
    expect(standIn.pending('mac_plan_update')).toBe(1);
    click(pick('[data-picker="install"]'));
    await flush();
    expect(dialog()?.textContent).toContain('Another operation is already running. Try again in a moment.');
    expect(standIn.names('mac_install_historical_release')).toEqual([]);
    standIn.release('mac_plan_update');
    await flush();
  });

  it('a failed resumed install restores the paused operation only when nothing changed', async () => {
    for (const [state, restored] of [
      ['failed-before-commit', true],
      ['outcome-unknown', false],
    ] as const) {
      world.use('uptodate');
      const selection = { releaseTag: 'codex-app-26.409.2', version: '26.409.2', assetName: 'Codex-26.409.2-arm64.dmg', architecture: 'arm64', format: 'dmg', packageVersion: null, localPath: null, localFileName: null };
      world.run.keepPaused({
        id: 'old',
        kind: 'update',
        phase: 'downloading',
        progress: { downloaded: 5, total: 10, source: 'mirror.example' },
        paused: true,
        historical: { selection, blockUpdates: true, expectation: { platform: 'macos', currentPath: '/Applications/Codex.app', currentBuild: 1820 }, installRoot: null },
        resume: null,
        cancellable: true,
        interruptible: true,
      });
      await page.mount();
      expect(panelTitle()).toBe('Download paused');
      click(buttonByText('Resume')!);
      await flush();
      act(() => world.run.fail({ code: 'install', message: 'disk image did not mount' }, state));
      await flush();
      expect(panelTitle() === 'Download paused').toBe(restored);
      page.unmount();
    }
  });
});

describe('status, adoption and focus', () => {
  it('two ambiguous paths: Choose installed Codex, both paths listed, no manual link', async () => {
    world.use('ambiguous');
    await page.mount();
    expect(heroTitle()).toBe('Codex detected');
    expect(actionTexts()).toEqual(['Choose installed Codex', 'Launch Codex']);
    expect(document.querySelector('.hero-paths')?.textContent).toBe('/Applications/Codex.app · /Users/ada/Applications/Codex.app');
    expect(action('manual')).toBeNull();
    click(action('manual-choose')!);
    expect(dialog()?.querySelector('h2')?.textContent).toBe('Choose installed Codex');
  });

  it('external closes an open picker', async () => {
    world.use('uptodate');
    await page.mount();
    click(action('picker')!);
    await flush();
    expect(dialog()).not.toBeNull();
    world.use('external');
    await act(async () => {
      await vi.advanceTimersByTimeAsync(3_100);
    });
    standIn.emit('window://focus');
    await flush();
    expect(dialog()).toBeNull();
  });

  it('the focus identity compares the path raw: a different spelling is a change', async () => {
    world.use('uptodate');
    await page.mount();
    const checks = planChecks();
    world.use('uptodate', { installed: { path: '/Applications/Codex.app/' } });
    standIn.emit('window://focus');
    await flush();
    expect(planChecks()).toBe(checks + 1);
  });

  it('Skip current stores the macOS record of the build', async () => {
    world.use('noVersion');
    await page.mount();
    expect(document.querySelector('.home-skip span')?.textContent).toBe('Only skip build 1850');
    click(buttonByText('Skip current')!);
    await flush();
    expect(world.settings().skippedCodexUpdate).toEqual({ platform: 'macos', target: 'macos:1850', version: 'build 1850', skippedAt: Date.now() });
    expect(heroTitle()).toBe('Codex installed');
  });

  it('the launch button restarts a running Codex and sets no busy kind', async () => {
    world.use('managed', { running: true });
    await page.mount();
    standIn.hold('mac_restart_codex');
    click(action('launch')!);
    await flush();
    expect(action('launch')?.textContent).toBe('Launching…');
    expect(action('check')?.disabled).toBe(false);
    standIn.release('mac_restart_codex');
    await flush();
    expect(standIn.names('mac_launch_codex')).toEqual([]);
  });
});
