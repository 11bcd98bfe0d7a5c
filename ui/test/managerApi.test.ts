import { describe, it, expect, beforeEach, vi } from 'vitest';
import { standIn } from './support/standin';
import {
  managerApi,
  describeFailure,
  failureWithCode,
  showFailure,
  errorCode,
  errorMessage,
  isDownloadCancelled,
  hasAncillaryFailure,
  SETTINGS_CHANGED_EVENT,
} from '../src/managerApi';
import { translate } from '../src/i18n/languages';

const t = (key: string, vars?: Record<string, unknown>) => translate('en', key, vars);
const mismatch = (subject: string) => ({
  code: 'contract_mismatch',
  message: `Backend returned an unexpected ${subject} shape — the app and its engine may be out of sync. Reinstalling the manager usually fixes this.`,
});

beforeEach(() => {
  standIn.reset();
  localStorage.clear();
});

describe('calling through the bridge', () => {
  it('sends the name and the arguments, leaving out undefined and keeping null', async () => {
    standIn.answer('open_url', null);
    await managerApi.setWindowMode('compact');
    await managerApi.macPlanUpdate(undefined).catch(() => undefined);
    expect(standIn.calls.map((c) => [c.cmd, c.args])).toEqual([
      ['set_window_mode', { mode: 'compact' }],
      ['mac_plan_update', { simulatedBuild: null }],
    ]);
  });

  it('rejects with the error record unchanged', async () => {
    const record = { code: 'operation_busy', message: '另一个操作正在进行' };
    standIn.fail('get_diagnostics', record);
    await expect(managerApi.getDiagnostics()).rejects.toEqual(record);
  });

  it('rejects with a plain text refusal unchanged', async () => {
    standIn.fail('open_url', 'invalid args `url` for command `open_url`: invalid type: integer, expected a string');
    await expect(managerApi.openUrl('x')).rejects.toBe(
      'invalid args `url` for command `open_url`: invalid type: integer, expected a string',
    );
  });
});

describe('shape checks', () => {
  it.each([
    ['winStatus', 'win_status', { status: 'managed', installed: { version: 5 } }, 'Windows install status'],
    ['winStatus', 'win_status', { installed: null }, 'Windows install status'],
    ['winStatus', 'win_status', null, 'Windows install status'],
    ['winPlanUpdate', 'win_plan_update', { installed: null, plan: null }, 'Windows update report'],
    ['winPlanUpdate', 'win_plan_update', { installed: null, plan: { upToDate: 'no' } }, 'Windows update report'],
    ['winPlanUpdate', 'win_plan_update', { installed: { version: 1 }, plan: { upToDate: true } }, 'Windows update report'],
    ['macStatus', 'mac_status', { status: 'managed', installed: { build: '12' } }, 'macOS install status'],
    ['macStatus', 'mac_status', [], 'macOS install status'],
    ['macPlanUpdate', 'mac_plan_update', { installed: null, plan: { upToDate: 1 } }, 'macOS update report'],
    ['macPlanUpdate', 'mac_plan_update', { installed: 'x', plan: null }, 'macOS update report'],
  ])('%s rejects %j as %s', async (method, cmd, answer, subject) => {
    standIn.answer(cmd, answer);
    const fn = (managerApi as unknown as Record<string, () => Promise<unknown>>)[method];
    await expect(fn()).rejects.toEqual(mismatch(subject));
  });

  it.each([
    ['win_status', { status: 'managed', installed: { version: '1.0' }, running: 'yes' }, false],
    ['win_status', { status: 'none', installed: null, running: true }, true],
    ['mac_status', { status: 'managed', installed: { build: 12 } }, false],
  ])('%s passes and reads running strictly', async (cmd, answer, running) => {
    standIn.answer(cmd, answer);
    const result = cmd === 'win_status' ? await managerApi.winStatus() : await managerApi.macStatus();
    expect(result.running).toBe(running);
    expect(result.status).toBe(answer.status);
  });

  it('checks the result of a macOS historical install', async () => {
    standIn.answer('mac_install_historical_release', { installed: null });
    await expect(
      managerApi.macInstallHistoricalRelease({ releaseTag: 'v1', assetName: 'a.dmg', architecture: 'arm64' }, false, {}),
    ).rejects.toEqual(mismatch('macOS install status'));
  });
});

describe('destructive commands', () => {
  it('winPerformUpdate without confirmation sends nothing', async () => {
    const expected = { currentVersion: '1', latestVersion: '2', packageMoniker: 'm', route: 'msix-sideload' };
    await expect(managerApi.winPerformUpdate(false, expected, null)).rejects.toThrow('explicit confirmation is required');
    await expect(managerApi.winUninstall(false, true)).rejects.toThrow('explicit confirmation is required');
    expect(standIn.calls).toEqual([]);
  });

  it('arms a fresh token immediately before each destructive command', async () => {
    let n = 0;
    standIn.answer('arm_destructive', () => `tok-${++n}`);
    const expected = { currentVersion: '1', latestVersion: '2', packageMoniker: 'm', route: 'msix-sideload' };
    await managerApi.winPerformUpdate(true, expected, null);
    await managerApi.winPerformUpdate(true, expected, 'D:\\Codex', undefined, 'install');
    await managerApi.winUninstall(true, false);
    await managerApi.macUninstall(true);
    const macExpected = { fromBuild: 1, toBuild: 2, path: '/Applications/Codex.app', fromVersion: '1.0', toVersion: '1.1' };
    await managerApi.macPerformUpdate(macExpected);
    expect(standIn.calls.map((c) => [c.cmd, c.args])).toEqual([
      ['arm_destructive', { kind: 'update' }],
      ['win_perform_update', { confirm: true, token: 'tok-1', installRoot: null, expected, resumeKind: 'perform' }],
      ['arm_destructive', { kind: 'update' }],
      ['win_perform_update', { confirm: true, token: 'tok-2', installRoot: 'D:\\Codex', expected, resumeKind: 'install' }],
      ['arm_destructive', { kind: 'uninstall' }],
      ['win_uninstall', { confirm: true, token: 'tok-3', purgeUserData: false }],
      ['arm_destructive', { kind: 'uninstall' }],
      ['mac_uninstall', { confirm: true, token: 'tok-4', keepCodexHome: true }],
      ['arm_destructive', { kind: 'update' }],
      ['mac_perform_update', { confirm: true, token: 'tok-5', expected: macExpected }],
    ]);
  });

  it('uses a given token without arming', async () => {
    const expected = { currentVersion: null, latestVersion: '2', packageMoniker: 'm', route: 'msix-sideload' };
    await managerApi.winPerformUpdate(true, expected, null, 'resume-token');
    expect(standIn.names()).toEqual(['win_perform_update']);
    expect(standIn.calls[0].args.token).toBe('resume-token');
  });

  it('does not send the command when no token can be had', async () => {
    standIn.fail('arm_destructive', { code: 'operation_busy', message: 'busy' });
    await expect(managerApi.winUninstall(true, true)).rejects.toEqual({ code: 'operation_busy', message: 'busy' });
    expect(standIn.names()).toEqual(['arm_destructive']);
  });

  it.each([
    [{ currentPath: 'C:\\Codex', currentVersion: '1', currentSource: 'portable' }, 'arm_destructive', { kind: 'update' }],
    [{ currentPath: null, currentVersion: null, currentSource: null }, 'begin_operation', { kind: 'install' }],
  ])('historical install with %j takes its token from %s', async (expected, tokenCmd, tokenArgs) => {
    standIn.answer(tokenCmd, 'T');
    const selection = { releaseTag: 'v26.1', assetName: 'Codex-x64.msix', architecture: 'x64' };
    await managerApi.winInstallHistoricalRelease(selection, true, expected, undefined, 'D:\\Apps');
    expect(standIn.calls.map((c) => [c.cmd, c.args])).toEqual([
      [tokenCmd, tokenArgs],
      [
        'win_install_historical_release',
        {
          confirm: true,
          token: 'T',
          releaseTag: 'v26.1',
          assetName: 'Codex-x64.msix',
          localPath: null,
          architecture: 'x64',
          blockUpdates: true,
          installRoot: 'D:\\Apps',
          expected,
        },
      ],
    ]);
  });

  it.each([
    [{ actions: ['purge_user_data'], purgeUserData: true }, true],
    [{ actions: ['purge_user_data'], purgeUserData: false }, false],
    [{ actions: ['cleanup_metadata'], purgeUserData: true }, false],
  ])('retryAncillary %j arms a token: %s', async (request, arms) => {
    standIn.answer('arm_destructive', 'U');
    await managerApi.retryAncillary(request);
    if (arms) {
      expect(standIn.names()).toEqual(['arm_destructive', 'retry_ancillary']);
      expect(standIn.calls[1].args).toEqual({ request, confirm: true, token: 'U' });
    } else {
      expect(standIn.names()).toEqual(['retry_ancillary']);
      expect(standIn.calls[0].args).toEqual({ request, confirm: null, token: null });
    }
  });
});

describe('settings through the bridge', () => {
  it('setSettings normalises, saves, caches and announces', async () => {
    standIn.answer('set_settings', (args: { settings: Record<string, unknown> }) => ({
      ...args.settings,
      periodicCheckIntervalSeconds: 5,
    }));
    const seen: unknown[] = [];
    const onChange = (e: Event) => seen.push((e as CustomEvent).detail);
    window.addEventListener(SETTINGS_CHANGED_EVENT, onChange);
    const base = await managerApi.getSettings();
    const saved = await managerApi.setSettings({ ...base, proxyMode: 'custom', customProxyUrl: ' ' });
    window.removeEventListener(SETTINGS_CHANGED_EVENT, onChange);
    expect(standIn.callsOf('set_settings')[0].args.settings).toMatchObject({ proxyMode: 'system', customProxyUrl: '' });
    expect(saved.periodicCheckIntervalSeconds).toBe(60);
    expect(JSON.parse(localStorage.getItem('tvq.settings')!)).toEqual(saved);
    expect(seen).toEqual([saved]);
  });

  it('a rejected save leaves cache and screens untouched', async () => {
    standIn.fail('set_settings', { code: 'operation_busy', message: 'busy' });
    const onChange = vi.fn();
    window.addEventListener(SETTINGS_CHANGED_EVENT, onChange);
    await expect(managerApi.setSettings(await managerApi.getSettings())).rejects.toMatchObject({ code: 'operation_busy' });
    window.removeEventListener(SETTINGS_CHANGED_EVENT, onChange);
    expect(onChange).not.toHaveBeenCalled();
    expect(localStorage.getItem('tvq.settings')).toBeNull();
  });

  it('getSettings falls back to the cache and never writes it', async () => {
    localStorage.setItem('tvq.settings', JSON.stringify({ source: 'mirror' }));
    standIn.fail('get_settings', { code: 'internal_error', message: 'x' });
    expect((await managerApi.getSettings()).source).toBe('mirror');
    standIn.reset();
    standIn.answer('get_settings', { periodicCheck: false });
    const s = await managerApi.getSettings();
    expect([s.autoCheck, s.checkOnStartup, s.periodicCheckIntervalSeconds, s.signedOnly]).toEqual([false, true, 900, true]);
    expect(JSON.parse(localStorage.getItem('tvq.settings')!)).toEqual({ source: 'mirror' });
  });

  it('install-root commands store and announce the whole settings', async () => {
    standIn.answer('win_set_install_root', { installRoot: 'E:\\Codex', source: 'custom' });
    const s = await managerApi.winSetInstallRoot('E:\\Codex');
    expect(s.installRoot).toBe('E:\\Codex');
    expect(s.source).toBe('auto');
    expect(standIn.calls[0].args).toEqual({ path: 'E:\\Codex' });
    expect(JSON.parse(localStorage.getItem('tvq.settings')!).installRoot).toBe('E:\\Codex');
  });
});

describe('reportFrontendError', () => {
  it('never rejects and writes a failure to the console', async () => {
    standIn.fail('log_frontend_error', 'log is gone');
    const spy = vi.spyOn(console, 'error').mockImplementation(() => {});
    const payload = { kind: 'render', message: 'boom', stack: null, componentStack: null };
    await expect(managerApi.reportFrontendError(payload)).resolves.toBeUndefined();
    expect(spy).toHaveBeenCalledWith('[frontend]', payload, 'log is gone');
    expect(standIn.calls[0].args).toEqual({ payload });
    spy.mockRestore();
  });
});

describe('checkManagerUpdate', () => {
  it.each([
    ['a rejection', () => standIn.fail('manager_check_update', 'offline'), 'unavailable'],
    ['null', () => standIn.answer('manager_check_update', null), 'none'],
    ['a malformed answer', () => standIn.answer('manager_check_update', { version: 3 }), 'unavailable'],
  ])('%s gives %s', async (_label, script, kind) => {
    script();
    expect((await managerApi.checkManagerUpdate()).kind).toBe(kind);
  });

  it('installs the offered version and asks for a restart', async () => {
    standIn.answer('manager_check_update', { version: '0.6.0', currentVersion: '0.5.9', body: 'notes' });
    const handle = await managerApi.checkManagerUpdate();
    expect(handle).toMatchObject({ kind: 'available', version: '0.6.0', currentVersion: '0.5.9', body: 'notes' });
    if (handle.kind !== 'available') throw new Error('no offer');
    await handle.installAndRelaunch();
    expect(standIn.calls.slice(1).map((c) => [c.cmd, c.args])).toEqual([
      ['manager_install_update', { expectedVersion: '0.6.0', expectedCurrentVersion: '0.5.9' }],
      ['process.restart', {}],
    ]);
  });
});

describe('failure texts', () => {
  it.each([
    [new Error('boom'), 'boom', undefined],
    ['plain', 'plain', undefined],
    [{ code: 'network', message: '  ' }, 'network', 'network'],
    [{ code: ' ', message: '' }, '{"code":" ","message":""}', undefined],
    [{ code: 'disk_space', message: '磁盘空间不足' }, '磁盘空间不足', 'disk_space'],
    [42, '42', undefined],
    [null, 'null', undefined],
  ])('%j has message %j and code %j', (error, message, code) => {
    expect(errorMessage(error)).toBe(message);
    expect(errorCode(error)).toBe(code);
  });

  it.each([
    [{ code: 'network', message: 'curl: (6) Could not resolve host' }, 'network', 'error.network', 'curl: (6) Could not resolve host'],
    [{ code: 'timeout', message: 'timeout' }, 'timeout', 'error.timeout', null],
    [{ code: 'stale_expectation', message: 'x' }, 'stale_expectation', 'home.stale.rechecked', 'x'],
    [{ code: 'cancelled', message: 'Download cancelled.' }, 'cancelled', 'progress.cancelled', null],
    [{ code: 'contract_mismatch', message: 'shape' }, 'contract_mismatch', 'error.generic', 'shape'],
    [{ code: 'something_new', message: 'm' }, 'something_new', 'error.generic', 'm'],
    [new Error(' unknown '), 'unknown', 'error.generic', null],
    ['raw text', 'unknown', 'error.generic', 'raw text'],
  ])('describeFailure(%j)', (error, code, key, detail) => {
    expect(showFailure(describeFailure(error), t)).toEqual({ code, message: t(key), detail });
  });

  it('a kept failure is worded in the language current when it is shown; the native text stays as it came', () => {
    const network = describeFailure({ code: 'network', message: 'curl: (6) Could not resolve host' });
    const stop = failureWithCode('denied', 'download_stop_rejected', { key: 'progress.stopRejected', vars: { action: { key: 'progress.pause' } } });
    for (const lang of ['en', 'de', 'ar'] as const) {
      const tr = (key: string, vars?: Record<string, unknown>) => translate(lang, key, vars);
      expect(showFailure(network, tr)).toEqual({ code: 'network', message: tr('error.network'), detail: 'curl: (6) Could not resolve host' });
      expect(showFailure(stop, tr).message).toBe(tr('progress.stopRejected', { action: tr('progress.pause') }));
    }
    expect(translate('de', 'error.network')).not.toBe(translate('en', 'error.network'));
  });

  it('recognises a cancelled download by its wording in any case', () => {
    expect(isDownloadCancelled({ code: 'install', message: 'Step failed: DOWNLOAD Cancelled by user' })).toBe(true);
    expect(isDownloadCancelled({ code: 'cancelled', message: 'stopped' })).toBe(false);
  });

  it.each([
    [{ primaryOk: true, provenance: { state: 'failed' } }, true],
    [{ primaryOk: true, cleanup: { state: 'failed' }, provenance: { state: 'ok' } }, true],
    [{ primaryOk: false, cleanup: { state: 'failed' } }, false],
    [{ primaryOk: true, provenance: { state: 'ok' } }, false],
    [undefined, false],
  ])('hasAncillaryFailure(%j) is %s', (outcome, expected) => {
    expect(hasAncillaryFailure(outcome)).toBe(expected);
  });
});
