import { describe, it, expect } from 'vitest';
import { deriveWinHome, installIdentity, type BusyKind, type WinHomeInputs } from '../src/home/windows/winHomeModel';
import type { InstalledWindowsCodex, WinInstallStatus, WinUpdateReport } from '../src/records';
import type { SkippedCodexUpdate } from '../src/settingsModel';

const codex = (over: Partial<InstalledWindowsCodex> = {}): InstalledWindowsCodex => ({
  path: 'C:\\Users\\Ada\\AppData\\Local\\Programs\\Codex',
  version: '26.409.2',
  arch: 'x64',
  source: 'portable',
  packageFamilyName: null,
  installedAt: null,
  ...over,
});

const status = (installed: InstalledWindowsCodex | null, kind = 'managed'): WinInstallStatus => ({
  installed,
  status: installed ? kind : 'none',
  running: false,
});

function plan(installed: InstalledWindowsCodex | null, over: Partial<WinUpdateReport['plan']> = {}, appInstaller = 'available'): WinUpdateReport {
  return {
    manifestUrl: '',
    checksumsUrl: '',
    packageUrl: '',
    release: null,
    installed,
    capabilities: { appInstaller: { state: appInstaller, detail: '' } } as WinUpdateReport['capabilities'],
    plan: {
      upToDate: false,
      currentVersion: installed?.version ?? null,
      latestVersion: '26.415.1',
      packageMoniker: 'Codex-26.415.1-x64',
      packageUrl: '',
      downloadSize: 1,
      sha256: '',
      route: 'msix-sideload',
      portableFallbackReady: true,
      warnings: [],
      ...over,
    },
  };
}

const failure = { code: 'network', text: { key: 'error.network' as const }, detail: 'offline' };
const skip = (target: string, version = 'x'): SkippedCodexUpdate => ({ platform: 'windows', target, version, skippedAt: 1 });

function inputs(over: Partial<WinHomeInputs>): WinHomeInputs {
  return { status: null, statusRead: true, statusFailed: false, plan: null, planFailure: null, busyKind: null, skipped: null, ...over };
}

const A = codex();
const busy = (kind: BusyKind) => ({ busyKind: kind });

describe('Windows home state', () => {
  it.each<[string, Partial<WinHomeInputs>, string]>([
    ['installed, no status read yet', { status: status(A), statusRead: false }, 'loading'],
    ['same install reported external', { status: status(A, 'external'), plan: plan(A) }, 'external'],
    ['external status, no plan yet', { status: status(A, 'external') }, 'external'],
    ['external status of another path', { status: status(codex({ path: 'D:\\Codex' }), 'external'), plan: plan(A) }, 'update'],
    ['external status of another version', { status: status(codex({ version: '26.1.0' }), 'external'), plan: plan(A, { upToDate: true }) }, 'uptodate'],
    ['paths equal after normalising', { status: status(codex({ path: 'c:/users/ada/appdata/local/programs/codex/' }), 'external'), plan: plan(A) }, 'external'],
    ['installed, checking with no plan', { status: status(A), ...busy('plan') }, 'loading'],
    ['installed, check failed with no plan', { status: status(A), planFailure: failure }, 'error'],
    ['installed, no plan held', { status: status(A) }, 'idle'],
    ['installed, update skipped', { status: status(A), plan: plan(A), skipped: skip('windows:Codex-26.415.1-x64') }, 'idle'],
    ['skip of an older moniker', { status: status(A), plan: plan(A), skipped: skip('windows:Codex-26.409.2-x64') }, 'update'],
    ['skip matched by target, not version', { status: status(A), plan: plan(A), skipped: skip('windows:Codex-26.415.1-x64', 'other') }, 'idle'],
    ['update offered', { status: status(A), plan: plan(A) }, 'update'],
    ['up to date', { status: status(A), plan: plan(A, { upToDate: true }) }, 'uptodate'],
    ['installed, checking with a plan held', { status: status(A), plan: plan(A), ...busy('plan') }, 'update'],
    ['nothing installed, checking', { status: status(null), ...busy('plan') }, 'loading'],
    ['nothing installed, no status read yet', { statusRead: false }, 'loading'],
    ['nothing installed, status failed', { statusFailed: true }, 'error'],
    ['nothing installed, plan failed', { status: status(null), planFailure: failure }, 'error'],
    ['nothing installed', { status: status(null), plan: plan(null) }, 'none'],
    ['a plan that sees nothing hides the status', { status: status(A), plan: plan(null) }, 'none'],
  ])('%s → %s', (_name, given, expected) => {
    expect(deriveWinHome(inputs(given)).state).toBe(expected);
  });

  it('skip records: moniker, "windows:" + latest version when the moniker is empty, none without a latest version', () => {
    const record = (over: Partial<WinUpdateReport['plan']>) => deriveWinHome(inputs({ status: status(A), plan: plan(A, over) })).skipRecord;
    expect(record({})).toEqual({ platform: 'windows', target: 'windows:Codex-26.415.1-x64', version: '26.415.1' });
    expect(record({ packageMoniker: '' })).toEqual({ platform: 'windows', target: 'windows:26.415.1', version: '26.415.1' });
    expect(record({ latestVersion: '' })).toBeNull();
    expect(record({ upToDate: true })).toBeNull();
  });

  it('managed only for the same install; checking only with an install known; MSIX risk on the sideload route with an unknown App Installer', () => {
    expect(deriveWinHome(inputs({ status: status(A), plan: plan(A) })).managed).toBe(true);
    expect(deriveWinHome(inputs({ status: status(codex({ version: '1' })), plan: plan(A) })).managed).toBe(false);
    expect(deriveWinHome(inputs({ status: status(A), ...busy('plan') })).checking).toBe(true);
    expect(deriveWinHome(inputs({ status: status(null), ...busy('plan') })).checking).toBe(false);
    const risk = (route: string, state: string) => deriveWinHome(inputs({ status: status(null), plan: plan(null, { route }, state) })).msixRisk;
    expect([risk('msix-sideload', 'unknown'), risk('msix-sideload', 'available'), risk('portable-fallback', 'unknown')]).toEqual([true, false, false]);
  });

  it('install identity: version and the normalised path', () => {
    expect(installIdentity(codex({ path: 'C:/Apps/Codex/' }))).toBe('26.409.2|c:\\apps\\codex');
    expect(installIdentity(null)).toBeNull();
  });
});
