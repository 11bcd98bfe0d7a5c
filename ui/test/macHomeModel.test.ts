import { describe, it, expect } from 'vitest';
import {
  deriveMacHome,
  historicalExpectation,
  installExpectation,
  macInstallIdentity,
  macSkipRecordOf,
  presentMacResult,
  shownFailure,
  updateExpectation,
  type MacHomeInputs,
} from '../src/home/mac/macHomeModel';
import { translate, type Translate } from '../src/i18n/languages';
import type { MacInstallStatus, MacPerformReport, MacUpdatePlan, MacUpdateReport } from '../src/records';
import type { UiFailure } from '../src/failures';

const t: Translate = (key, vars) => translate('en', key, vars);
const APP = '/Applications/Codex.app';
const installed = { path: APP, build: 1820, shortVersion: '26.409.2', arch: 'arm64', installedAt: 1 };
const latest = (over: Partial<MacUpdatePlan> = {}): MacUpdatePlan => ({
  upToDate: false,
  currentBuild: 1820,
  latestBuild: 1850,
  latestShortVersion: '26.415.1',
  strategy: { kind: 'full' },
  downloadUrl: 'u',
  downloadSize: 1,
  edSignature: null,
  fullSize: 1,
  savingsPct: null,
  ...over,
});
const report = (plan: MacUpdatePlan | null, inst: typeof installed | null = installed): MacUpdateReport => ({
  appcastUrl: 'a',
  installed: inst,
  simulatedBuild: null,
  plan,
  installedPubDate: null,
  latestPubDate: null,
});
const status = (s: string, inst: typeof installed | null = installed, ambiguousPaths: string[] = []): MacInstallStatus => ({
  installed: inst,
  status: s,
  running: false,
  ambiguousPaths,
  outcome: null,
});
const failure: UiFailure = { code: 'network', text: { key: 'error.network' }, detail: 'm' };
const base: MacHomeInputs = { status: null, statusRead: true, statusFailed: false, plan: null, planFailure: null, busyKind: null, skipped: null };
const skip = { platform: 'macos' as const, target: 'macos:1850', version: '26.415.1', skippedAt: 1 };

describe('macOS screen state', () => {
  it.each<[string, Partial<MacHomeInputs>, string]>([
    ['installed, no status read yet', { statusRead: false, status: status('managed') }, 'loading'],
    ['external wins over the plan', { status: status('external'), plan: report(latest()) }, 'external'],
    ['checking without a plan', { status: status('managed'), busyKind: 'plan' }, 'loading'],
    ['plan failure without a plan', { status: status('managed'), planFailure: failure }, 'error'],
    ['no plan', { status: status('managed') }, 'idle'],
    ['skipped', { status: status('managed'), plan: report(latest()), skipped: skip }, 'idle'],
    ['update offered', { status: status('managed'), plan: report(latest()) }, 'update'],
    ['up to date', { status: status('managed'), plan: report(latest({ upToDate: true })) }, 'uptodate'],
    ['a plan with the installed bundle counts as installed', { status: status('none', null), plan: report(latest()) }, 'update'],
    ['nothing installed, checking', { status: status('none', null), busyKind: 'plan' }, 'loading'],
    ['nothing installed, status not read', { statusRead: false }, 'loading'],
    ['nothing installed, status failed', { statusFailed: true }, 'error'],
    ['nothing installed, plan failed', { status: status('none', null), planFailure: failure }, 'error'],
    ['nothing installed', { status: status('none', null) }, 'none'],
  ])('%s', (_name, over, expected) => {
    expect(deriveMacHome({ ...base, ...over }).state).toBe(expected);
  });

  it('managed and external come from the status alone; ambiguity needs two paths', () => {
    const planElsewhere = report(latest(), { ...installed, path: '/Users/ada/Codex.app' });
    expect(deriveMacHome({ ...base, status: status('managed'), plan: planElsewhere }).managed).toBe(true);
    expect(deriveMacHome({ ...base, status: status('external', installed, [APP]) }).ambiguous).toBe(false);
    expect(deriveMacHome({ ...base, status: status('external', installed, [APP, '/x/Codex.app']) }).ambiguous).toBe(true);
  });

  it('checking needs an installed bundle', () => {
    expect(deriveMacHome({ ...base, status: status('managed'), busyKind: 'plan' }).checking).toBe(true);
    expect(deriveMacHome({ ...base, status: status('none', null), busyKind: 'plan' }).checking).toBe(false);
  });
});

describe('skip record and labels', () => {
  it.each<[string, MacUpdatePlan | null, ReturnType<typeof macSkipRecordOf>]>([
    ['no latest', null, null],
    ['up to date', latest({ upToDate: true }), null],
    ['a short version', latest(), { platform: 'macos', target: 'macos:1850', version: '26.415.1' }],
    ['no short version', latest({ latestShortVersion: '' }), { platform: 'macos', target: 'macos:1850', version: 'build 1850' }],
  ])('%s', (_name, plan, expected) => {
    expect(macSkipRecordOf(plan)).toEqual(expected);
  });

  it('labels fall back to the build', () => {
    const view = deriveMacHome({ ...base, status: status('managed'), plan: report(latest({ latestShortVersion: '' }), { ...installed, shortVersion: '' }) });
    expect([view.currentLabel, view.latestLabel]).toEqual(['build 1820', 'build 1850']);
  });

  it('the identity keeps the path as it came', () => {
    expect(macInstallIdentity(installed)).toBe('1820|/Applications/Codex.app');
    expect(macInstallIdentity({ ...installed, path: '/applications/codex.app/' })).toBe('1820|/applications/codex.app/');
    expect(macInstallIdentity(null)).toBeNull();
  });
});

describe('expectations', () => {
  it('install: the latest build, nothing current; no target is an error', () => {
    expect(installExpectation(report(latest({ latestShortVersion: '' }), null))).toEqual({
      platform: 'macos',
      currentBuild: null,
      targetBuild: 1850,
      installPath: null,
      currentVersion: null,
      targetVersion: 'build 1850',
    });
    expect(() => installExpectation(report(null, null))).toThrow('macOS appcast has no install target');
  });

  it('update: only an installed bundle with a newer build', () => {
    expect(updateExpectation(report(latest()))).toEqual({
      platform: 'macos',
      currentBuild: 1820,
      targetBuild: 1850,
      installPath: APP,
      currentVersion: '26.409.2',
      targetVersion: '26.415.1',
    });
    expect(updateExpectation(report(latest(), null))).toBeNull();
    expect(updateExpectation(report(latest({ upToDate: true })))).toBeNull();
    expect(updateExpectation(null)).toBeNull();
  });

  it('historical: the managed bundle, or nulls for a fresh install', () => {
    expect(historicalExpectation(status('managed'))).toEqual({ platform: 'macos', currentPath: APP, currentBuild: 1820 });
    expect(historicalExpectation(status('external'))).toEqual({ platform: 'macos', currentPath: null, currentBuild: null });
    expect(historicalExpectation(null)).toEqual({ platform: 'macos', currentPath: null, currentBuild: null });
  });
});

describe('perform result bar', () => {
  const result = (over: Partial<MacPerformReport> = {}): MacPerformReport => ({
    upToDate: false,
    fromBuild: 1820,
    toBuild: 1850,
    strategy: 'delta',
    installedPath: APP,
    verified: true,
    relaunched: true,
    relaunchFailed: false,
    rolledBack: false,
    warning: null,
    message: 'ok',
    ...over,
  });
  const flow = { from: '26.409.2', to: '26.415.1' };
  it.each<[string, Partial<MacPerformReport>, typeof flow | null, object]>([
    ['clean with a flow', {}, flow, { tone: 'ok', title: 'Updated 26.409.2 → 26.415.1', detail: null, autoDismissMs: 6000 }],
    ['clean without a flow', {}, null, { tone: 'ok', title: 'Updated', detail: null, autoDismissMs: 6000 }],
    ['rolled back', { rolledBack: true, warning: 'w' }, flow, { tone: 'err', title: 'Update didn’t finish — restored the previous version', detail: null, autoDismissMs: undefined }],
    ['relaunch failed', { relaunchFailed: true }, flow, { tone: 'ok', title: 'Updated 26.409.2 → 26.415.1', detail: 'Please launch Codex manually', autoDismissMs: undefined }],
    ['relaunch failed with a warning', { relaunchFailed: true, warning: 'quarantine kept' }, null, { tone: 'ok', title: 'Updated', detail: 'Please launch Codex manually · quarantine kept', autoDismissMs: undefined }],
  ])('%s', (_name, over, shownFlow, expected) => {
    expect(presentMacResult(result(over), shownFlow, t)).toEqual(expected);
  });
});

describe('the failure the error view shows', () => {
  const unsupported: UiFailure = { code: 'unsupported_platform', text: { key: 'error.unsupported' }, detail: 'native' };
  const denied: UiFailure = { code: 'permission', text: { key: 'error.permission' }, detail: 'EACCES' };
  it.each([
    ['unsupported status wins over a plan failure', failure, unsupported, unsupported],
    ['a plan failure otherwise', failure, denied, failure],
    ['the unsupported status without a plan failure', null, unsupported, unsupported],
    // The error view then shows its generic texts, as for any failed status read.
    ['another status failure without a plan failure', null, denied, null],
    ['none', null, null, null],
  ])('%s', (_name, plan, stat, expected) => {
    expect(shownFailure(plan, stat)).toEqual(expected);
  });
});
