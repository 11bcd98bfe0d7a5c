// A scripted Windows machine behind the stand-in bridge: the answers of the
// Windows commands in the shapes the native side writes them. Shared by Vitest
// (imported after standin-bridge.js) and the browser tests (an init script after
// it). Never part of the built page.
(function install(global) {
  if (global.__TVQ_WINWORLD__) return;
  const standIn = global.__TVQ_STANDIN__;
  if (!standIn) throw new Error('windows world: load the stand-in bridge first');

  const DEFAULT_ROOT = '%LOCALAPPDATA%\\Programs\\Codex';
  const PORTABLE_PATH = 'C:\\Users\\Ada\\AppData\\Local\\Programs\\Codex';
  const MSIX_PATH = 'C:\\Program Files\\WindowsApps\\OpenAI.Codex_26.409.2.0_x64__2p2nqsd0c76g0';

  const check = (state, detail) => ({ state, detail: detail || state });

  const records = {
    installed(over = {}) {
      return {
        path: PORTABLE_PATH,
        version: '26.409.2',
        arch: 'x64',
        source: 'portable',
        packageFamilyName: null,
        installedAt: 1775000000,
        ...over,
      };
    },
    msixInstalled(over = {}) {
      return records.installed({ path: MSIX_PATH, source: 'msix', packageFamilyName: 'OpenAI.Codex_2p2nqsd0c76g0', ...over });
    },
    status(installed, status, running = false) {
      return { installed: installed || null, status: installed ? status : 'none', running: !!running };
    },
    capabilities(over = {}) {
      return {
        addAppxPackage: check('available', 'Add-AppxPackage present'),
        appxService: check('available', 'AppXSvc manual'),
        sideloadPolicy: check('available', 'AllowAllTrustedApps=1'),
        appInstaller: check('available', 'Microsoft.DesktopAppInstaller 1.24'),
        msixDeployment: check('available', 'PackageManager activated'),
        meteredNetwork: check('unavailable', 'not metered'),
        recommendation: 'msix-preferred',
        notes: [],
        ...over,
      };
    },
    release(over = {}) {
      return {
        version: '26.415.1',
        packageVersion: '26.415.1.0',
        releasedAt: '2026-04-15T09:30:00Z',
        packageMoniker: 'Codex-26.415.1-x64',
        architecture: 'x64',
        contentLength: 231735296,
        etag: '"5e1f"',
        storeProductId: '9PLM9XGG6VKS',
        packageIdentity: 'OpenAI.Codex',
        ...over,
      };
    },
    /** A `WinUpdateReport`; `installed` is the Codex found now, or null. */
    report({ installed = null, latest = '26.415.1', moniker, route = 'msix-sideload', upToDate, size = 231735296, releasedAt, appInstaller = 'available' } = {}) {
      const release = records.release({
        version: latest,
        packageMoniker: moniker === undefined ? `Codex-${latest}-x64` : moniker,
        contentLength: size,
        ...(releasedAt === undefined ? {} : { releasedAt }),
      });
      const current = installed ? installed.version : null;
      return {
        manifestUrl: 'https://mirror.example/codex/latest/manifest',
        checksumsUrl: 'https://mirror.example/codex/latest/checksums',
        packageUrl: `https://mirror.example/codex/latest/win-x64`,
        release,
        installed,
        capabilities: records.capabilities({ appInstaller: check(appInstaller) }),
        plan: {
          upToDate: upToDate === undefined ? current === latest : upToDate,
          currentVersion: current,
          latestVersion: latest,
          packageMoniker: release.packageMoniker,
          packageUrl: 'https://mirror.example/codex/latest/win-x64',
          downloadSize: size,
          sha256: 'a'.repeat(64),
          route,
          portableFallbackReady: true,
          warnings: [],
        },
      };
    },
  };

  Object.assign(records, {
    outcome({ primaryOk = true, appState = 'present', provenance = 'ok', cleanup = 'ok', recoveryActions = [], warnings = [] } = {}) {
      const step = (state) => ({ state, detail: state === 'failed' ? `${state}: managed record not written` : null });
      return {
        primaryOk,
        appState,
        installClass: primaryOk ? 'managed' : null,
        path: PORTABLE_PATH,
        provenance: step(provenance),
        cleanup: step(cleanup),
        warnings,
        recoveryActions,
      };
    },
    /** A `WinPerformReport`. */
    performReport({ success = true, version = '26.415.1', message, notes = [], installed, upToDate = false, fallbackAttempted = false, outcome } = {}) {
      return {
        success,
        action: success ? 'msix-sideload' : 'none',
        message: message === undefined ? (success ? `Codex ${version} installed` : 'Install failed') : message,
        stage: {
          upToDate,
          route: 'msix-sideload',
          latestVersion: version,
          packageMoniker: `Codex-${version}-x64`,
          downloadSize: 231735296,
          stagedPath: null,
          sha256: 'a'.repeat(64),
          hashVerified: !upToDate,
          authenticode: null,
          identity: null,
          identityVerified: !upToDate,
          installReady: !upToDate,
          portableFallbackReady: true,
          notes: [],
        },
        sideload: null,
        portable: null,
        msixHealth: null,
        installed: installed === undefined ? (success ? records.installed({ version }) : null) : installed,
        fallbackAvailable: true,
        fallbackAttempted,
        notes,
        outcome: outcome || records.outcome({ primaryOk: success, appState: success ? 'present' : 'absent' }),
      };
    },
  });

  Object.assign(records, {
    /** The mirror's releases for one architecture, newest first. */
    catalog(architecture = 'x64', over = {}) {
      const asset = (version, size) => ({
        name: `Codex-${version}-${architecture}.msix`,
        size,
        architecture,
        format: 'msix',
        packageVersion: `${version}.0`,
      });
      const release = (version, publishedAt, size) => ({ tag: `codex-app-${version}`, version, publishedAt, assets: [asset(version, size)] });
      return {
        repository: 'zorvdev0/zorv-codex-mirror',
        platform: 'windows',
        architecture,
        releases: [
          release('26.415.1', '2026-04-15T09:30:00Z', 231735296),
          release('26.409.2', '2026-04-09T08:00:00Z', 230686720),
          release('26.320.0', '2026-03-20T12:00:00Z', 1181116006),
          { tag: 'codex-app-26.301.0', version: '26.301.0', publishedAt: null, assets: [] },
        ],
        ...over,
      };
    },
    localPackage(over = {}) {
      return {
        path: 'D:\\Downloads\\Codex-26.301.5-x64.msix',
        fileName: 'Codex-26.301.5-x64.msix',
        size: 229638144,
        releaseTag: 'local-signed-26.301.5',
        version: '26.301.5',
        assetName: 'Codex-26.301.5-x64.msix',
        architecture: 'x64',
        format: 'msix',
        packageVersion: '26.301.5.0',
        ...over,
      };
    },
  });

  // The operation lock as the front end sees it: one operation at a time, its
  // snapshot, a kept paused snapshot, and the completions of past tokens.
  const PHASES = ['idle', 'preparing', 'downloading', 'verifying', 'applying', 'committing', 'finishing'];
  const lock = { issued: 0, active: null, paused: null, completions: new Map() };

  function snapshotOf(op, paused = false) {
    const cancellable = PHASES.indexOf(op.phase) < PHASES.indexOf('committing');
    return {
      id: op.id,
      kind: op.kind,
      phase: op.phase,
      progress: op.progress,
      paused,
      historical: op.historical,
      resume: op.resume,
      cancellable,
      interruptible: cancellable,
    };
  }

  function complete(op, state) {
    lock.completions.set(op.id, { id: op.id, kind: op.kind, phase: op.phase, state });
    if (lock.active === op) lock.active = null;
  }

  function issueToken() {
    lock.issued += 1;
    return `tok-${lock.issued}`;
  }

  /** The running install command: it waits until the test finishes, fails, pauses or cancels it. */
  function startCommand(args, kind, extra) {
    const op = { id: args.token, kind, phase: 'preparing', progress: null, historical: null, resume: null, args, ...extra };
    lock.active = op;
    lock.paused = null;
    return new Promise((resolve, reject) => {
      op.resolve = resolve;
      op.reject = reject;
    });
  }

  function stopDownload(args, keep) {
    const op = lock.active;
    if (!op || op.id !== args.operationId || PHASES.indexOf(op.phase) > PHASES.indexOf('applying') || !op.reject) return false;
    if (keep) lock.paused = snapshotOf(op, true);
    complete(op, 'failed-before-commit');
    op.reject({ code: 'cancelled', message: 'Windows download cancelled by user' });
    return true;
  }

  function scriptLock() {
    lock.issued = 0;
    lock.active = null;
    lock.paused = null;
    lock.completions.clear();
    standIn.answer('arm_destructive', () => issueToken());
    standIn.answer('begin_operation', () => issueToken());
    standIn.answer('get_operation_snapshot', () => (lock.active ? snapshotOf(lock.active) : null));
    standIn.answer('get_paused_operation_snapshot', () => (lock.active ? null : lock.paused));
    standIn.answer('get_operation_completion', (args) => lock.completions.get(args.token) || null);
    standIn.answer('win_pause_download', (args) => stopDownload(args, true));
    standIn.answer('win_cancel_download', (args) => stopDownload(args, false));
    standIn.answer('win_discard_download', () => {
      lock.paused = null;
      return null;
    });
    standIn.answer('historical_release_catalog', (args) => records.catalog(args.architecture));
    standIn.answer('historical_pick_local_package', (args) => records.localPackage({ architecture: args.architecture }));
    standIn.answer('win_install_historical_release', (args) => {
      const fresh = args.expected.currentPath === null;
      const historical = {
        selection: { releaseTag: args.releaseTag, version: args.releaseTag.replace(/^(codex-app-|local-signed-)/, ''), assetName: args.assetName, architecture: args.architecture, format: 'msix', packageVersion: null, localPath: args.localPath, localFileName: null },
        blockUpdates: args.blockUpdates,
        expectation: { platform: 'windows', ...args.expected },
        installRoot: args.installRoot,
      };
      return startCommand(args, fresh ? 'install' : 'update', { historical });
    });
    standIn.answer('win_perform_update', (args) => {
      const kind = args.resumeKind === 'install' ? 'install' : 'update';
      const expectation = { platform: 'windows', currentVersion: args.expected.currentVersion ?? null, targetVersion: args.expected.latestVersion, packageMoniker: args.expected.packageMoniker, route: args.expected.route };
      return startCommand(args, kind, { resume: { kind: args.resumeKind, installRoot: args.installRoot ?? null, expectation } });
    });
  }

  const run = {
    /** The running operation's command arguments, or null. */
    active: () => (lock.active ? { id: lock.active.id, kind: lock.active.kind, args: lock.active.args } : null),
    /** Reports download progress, as the back end does for the running operation. */
    progress(downloaded, total, source = 'mirror.example') {
      const op = lock.active;
      if (!op) throw new Error('windows world: no operation runs');
      op.phase = downloaded >= total && total > 0 ? 'verifying' : 'downloading';
      op.progress = { downloaded, total, source };
      standIn.emit('win://download-progress', { ...op.progress, operationId: op.id });
    },
    phase(phase) {
      if (lock.active) lock.active.phase = phase;
    },
    /** Ends the running command with a report. */
    finish(report = records.performReport()) {
      const op = lock.active;
      if (!op) throw new Error('windows world: no operation runs');
      op.phase = 'finishing';
      complete(op, report.success ? 'succeeded' : 'outcome-unknown');
      op.resolve && op.resolve(report);
    },
    /** Rejects the running command; `state` is the completion it leaves. */
    fail(error, state = 'failed-before-commit') {
      const op = lock.active;
      if (!op) throw new Error('windows world: no operation runs');
      complete(op, state);
      op.reject && op.reject(error);
    },
    /** An operation another page started: it runs without a command of this page. */
    attach({ id = issueToken(), kind = 'update', progress = null, phase = 'downloading', resumeKind = 'perform' } = {}) {
      const expectation = { platform: 'windows', currentVersion: '26.409.2', targetVersion: '26.415.1', packageMoniker: 'Codex-26.415.1-x64', route: 'msix-sideload' };
      lock.active = { id, kind, phase, progress, historical: null, resume: { kind: resumeKind, installRoot: null, expectation }, args: null };
      return id;
    },
    /** A paused download kept by the back end. */
    keepPaused(snapshot) {
      lock.paused = snapshot;
    },
    completion: (token) => lock.completions.get(token) || null,
  };

  // The stored settings, as the native side keeps them.
  let storedSettings = {};

  function scriptSettings(settings) {
    storedSettings = { ...settings };
    standIn.answer('get_settings', () => ({ ...storedSettings }));
    standIn.answer('set_settings', (args) => {
      storedSettings = { ...args.settings };
      return { ...storedSettings };
    });
  }

  /**
   * Scripts one machine:
   *   status: 'none' | 'managed' | 'external'; installed: overrides of the record;
   *   latest, moniker, route, upToDate, size, releasedAt, appInstaller: the plan;
   *   planInstalled: the plan's own `installed` when it differs from the status's;
   *   running; planError / statusError: an error record the command fails with;
   *   planAnswer: a raw answer of win_plan_update; settings: stored settings.
   */
  function configure(options = {}) {
    const {
      status = 'managed',
      installed: over = {},
      running = false,
      planError,
      statusError,
      planAnswer,
      settings = {},
    } = options;
    const installed = status === 'none' ? null : records.installed(over);
    const planInstalled = options.planInstalled === undefined ? installed : options.planInstalled;
    scriptSettings(settings);
    standIn.answer('win_default_install_root', DEFAULT_ROOT);
    standIn.answer('get_host_architecture', 'x86_64');
    standIn.answer('win_status', records.status(installed, status, running));
    if (statusError) standIn.fail('win_status', statusError);
    if (planError) standIn.fail('win_plan_update', planError);
    else standIn.answer('win_plan_update', planAnswer !== undefined ? planAnswer : records.report({ ...options, installed: planInstalled }));
    scriptLock();
    standIn.answer('win_adopt', records.status(installed, 'managed', running));
    standIn.answer('win_pick_existing_install', null);
    return { installed };
  }

  const SCENARIOS = {
    none: { status: 'none' },
    // Idle: no check at start.
    managed: { status: 'managed', settings: { checkOnStartup: false } },
    // Idle and unmanaged: the plan saw another version than the status, and its update is skipped.
    unmanaged: {
      status: 'external',
      planInstalled: records.installed({ version: '26.409.1' }),
      settings: { skippedCodexUpdate: { platform: 'windows', target: 'windows:Codex-26.415.1-x64', version: '26.415.1', skippedAt: 1776000000000 } },
    },
    update: { status: 'managed', latest: '26.415.1' },
    uptodate: { status: 'managed', latest: '26.409.2' },
    external: { status: 'external', latest: '26.415.1' },
    portable: { status: 'none', route: 'portable-fallback' },
    msixRisk: { status: 'none', appInstaller: 'unknown' },
    networkError: { status: 'managed', planError: { code: 'network', message: 'curl: (6) Could not resolve host: mirror.example' } },
    genericError: { status: 'none', planError: { code: 'engine_error', message: 'release manifest: missing field `version`' } },
    contractMismatch: { status: 'none', planAnswer: { plan: null, installed: null } },
  };

  global.__TVQ_WINWORLD__ = {
    DEFAULT_ROOT,
    records,
    configure,
    run,
    snapshotOf: (op, paused) => snapshotOf(op, paused),
    /** Scripts a named machine, with overrides of its options. */
    use(name, overrides = {}) {
      const scenario = SCENARIOS[name];
      if (!scenario) throw new Error(`windows world: no scenario ${name}`);
      return configure({ ...scenario, ...overrides });
    },
    settings: () => ({ ...storedSettings }),
  };
})(typeof window !== 'undefined' ? window : globalThis);
