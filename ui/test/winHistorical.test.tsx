import { describe, it, expect } from 'vitest';
import { act } from 'react';
import { standIn } from './support/standin';
import { world } from './support/windowsWorld';
import { click } from './support/render';
import { openPickerAndChoose, action, advance, dialog, flush, windowsHomePage } from './support/winHome';
import { pickerOffered } from '../src/home/windows/WindowsHome';
import { deriveWinHome } from '../src/home/windows/winHomeModel';
import type { WinHomeView } from '../src/home/windows/winHomeModel';
import { readStoredMarker, RECOVERY_MARKER_KEY } from '../src/home/windows/recoveryMarker';

const page = windowsHomePage();
const argsOf = (cmd: string) => standIn.callsOf(cmd).map((c) => c.args);
const pick = (selector: string) => document.querySelector<HTMLButtonElement>(selector)!;
const panelTitle = () => document.querySelector('.progress-panel .hero-title')?.textContent ?? null;

describe('picker entry', () => {
  const view = (state: WinHomeView['state'], installed: boolean, checking = false) =>
    ({ ...deriveWinHome({ status: null, statusRead: true, statusFailed: false, plan: null, planFailure: null, busyKind: null, skipped: null }), state, checking, installed: installed ? ({} as WinHomeView['installed']) : null }) as WinHomeView;
  it.each<[string, WinHomeView, boolean, boolean]>([
    ['nothing installed', view('none', false), false, true],
    ['a failed check', view('error', false), false, true],
    ['the status read failed', view('error', false), true, false],
    ['up to date', view('uptodate', true), false, true],
    ['update offered', view('update', true), false, true],
    ['idle', view('idle', true), false, true],
    ['external', view('external', true), false, false],
    ['checking', view('uptodate', true, true), false, false],
    ['loading, nothing known', view('loading', false), false, false],
  ])('%s', (_name, given, statusFailed, shown) => {
    expect(pickerOffered(given, statusFailed)).toBe(shown);
  });
});

describe('historical install', () => {
  it('fresh: the location comes first, then begin_operation right before the install, the marker stored and nulls expected', async () => {
    world.use('none');
    await page.mount();
    await openPickerAndChoose('codex-app-26.409.2');
    click(pick('[data-picker="install"]'));
    await flush();
    expect(dialog()?.querySelector('h2')?.textContent).toBe('Choose install location');
    expect(standIn.names('win_install_historical_release')).toEqual([]);
    const before = standIn.calls.length;
    click(action('install-here')!);
    await flush();
    expect(panelTitle()).toBe('Installing…');
    expect(standIn.calls.slice(before).map((c) => c.cmd).slice(-2)).toEqual(['begin_operation', 'win_install_historical_release']);
    expect(argsOf('begin_operation')).toEqual([{ kind: 'install' }]);
    expect(argsOf('win_install_historical_release')[0]).toEqual({
      confirm: true,
      token: 'tok-1',
      releaseTag: 'codex-app-26.409.2',
      assetName: 'Codex-26.409.2-x64.msix',
      localPath: null,
      architecture: 'x64',
      blockUpdates: true,
      installRoot: world.DEFAULT_ROOT,
      expected: { currentPath: null, currentVersion: null, currentSource: null },
    });
    expect(sessionStorage.getItem(RECOVERY_MARKER_KEY)).toBe('{"state":"unknown","token":"tok-1"}');
    standIn.clear();
    act(() => world.run.finish(world.records.performReport({ version: '26.409.2' })));
    await flush();
    expect(standIn.names()).toEqual(['win_status', 'win_plan_update', 'get_settings']);
    expect(document.querySelector('.result-bar strong')?.textContent).toBe('Codex installed');
    expect(readStoredMarker()).toBeNull();
  });

  it('replacing: arm_destructive, the managed install expected, no root; the result reads the version change', async () => {
    world.use('uptodate');
    await page.mount();
    await openPickerAndChoose('codex-app-26.320.0');
    click(pick('[role="switch"]'));
    click(pick('[data-picker="install"]'));
    await flush();
    expect(dialog()).toBeNull();
    expect(argsOf('arm_destructive')).toEqual([{ kind: 'update' }]);
    expect(argsOf('win_install_historical_release')[0]).toMatchObject({
      token: 'tok-1',
      releaseTag: 'codex-app-26.320.0',
      blockUpdates: false,
      installRoot: null,
      expected: { currentPath: 'C:\\Users\\Ada\\AppData\\Local\\Programs\\Codex', currentVersion: '26.409.2', currentSource: 'portable' },
    });
    expect(panelTitle()).toBe('Updating…');
    act(() => world.run.finish(world.records.performReport({ version: '26.320.0' })));
    await flush();
    expect(document.querySelector('.result-bar strong')?.textContent).toBe('Updated 26.409.2 → 26.320.0');
  });

  it('asked while busy, the picker shows the busy text and stays open', async () => {
    world.use('uptodate', { settings: { periodicCheckIntervalSeconds: 60 } });
    await page.mount();
    await openPickerAndChoose('codex-app-26.320.0');
    standIn.hold('win_plan_update');
    await advance(60_000);
    click(pick('[data-picker="install"]'));
    await flush();
    expect(document.querySelector('.sheet-error')?.textContent).toBe('Another operation is already running. Try again in a moment.');
    expect(pick('[data-picker="install"]').disabled).toBe(false);
    expect(standIn.names('win_install_historical_release')).toEqual([]);
  });

  it('a paused historical install keeps its selection; Resume runs it again with a new token of the same kind', async () => {
    world.use('none');
    await page.mount();
    await openPickerAndChoose('codex-app-26.409.2');
    click(pick('[data-picker="install"]'));
    await flush();
    click(action('install-here')!);
    await flush();
    act(() => world.run.progress(20, 100));
    click(action('pause')!);
    await flush();
    expect(panelTitle()).toBe('Download paused');
    click(action('resume')!);
    await flush();
    expect(argsOf('begin_operation')).toEqual([{ kind: 'install' }, { kind: 'install' }]);
    const [first, second] = argsOf('win_install_historical_release');
    expect(second).toEqual({ ...first, token: 'tok-2' });
    expect(panelTitle()).toBe('Installing…');
  });

  it('a paused historical install whose expectation is not a Windows one is refused before anything is sent', async () => {
    world.use('update');
    world.run.keepPaused(
      world.snapshotOf(
        {
          id: 'old',
          kind: 'install',
          phase: 'downloading',
          progress: { downloaded: 5, total: 10, source: 'm' },
          historical: { selection: { releaseTag: 'r', version: '1', assetName: 'a', architecture: 'x64', format: 'dmg', packageVersion: null, localPath: null, localFileName: null }, blockUpdates: true, expectation: { platform: 'macos', currentPath: null, currentBuild: null }, installRoot: null },
          resume: null,
        },
        true,
      ),
    );
    await page.mount();
    expect(panelTitle()).toBe('Download paused');
    const sent = standIn.calls.length;
    click(action('resume')!);
    await flush();
    expect(document.querySelector('.banner--err .failure-detail-text, .banner--err')?.textContent).toContain('Something didn’t finish');
    expect(standIn.calls.slice(sent).map((c) => c.cmd)).toEqual([]);
    expect(panelTitle()).toBe('Download paused');
  });
});
