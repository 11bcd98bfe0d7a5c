// A scripted macOS machine behind the stand-in bridge: the answers of the macOS
// commands in the shapes the native side writes them, and a Linux host whose
// macOS commands answer unsupported_platform. Shared by Vitest and the browser
// tests (init scripts after standin-bridge.js and operation-lock.js). Never part
// of the built page.
(function install(global) {
  if (global.__TVQ_MACWORLD__) return;
  const standIn = global.__TVQ_STANDIN__;
  if (!standIn || !global.__TVQ_OPLOCK__) throw new Error('mac world: load the stand-in bridge and the operation lock first');

  const APP_PATH = '/Applications/Codex.app';
  const UNSUPPORTED = { code: 'unsupported_platform', message: 'the current platform is not supported yet' };
  const MAC_COMMANDS = [
    'mac_status',
    'mac_plan_update',
    'mac_install',
    'mac_perform_update',
    'mac_install_historical_release',
    'mac_adopt',
    'mac_adopt_path',
    'mac_pick_existing_install',
    'mac_launch_codex',
    'mac_restart_codex',
    'mac_pause_download',
    'mac_cancel_download',
    'mac_discard_download',
  ];

  const records = {
    /** An `InstalledMacCodex`. */
    installed(over = {}) {
      return { path: APP_PATH, build: 1820, shortVersion: '26.409.2', arch: 'arm64', installedAt: 1775000000, ...over };
    },
    /** A `MacInstallStatus`. */
    status(installed, status, { running = false, ambiguousPaths = [], outcome = null } = {}) {
      return { installed: installed || null, status: installed ? status : 'none', running: !!running, ambiguousPaths, outcome };
    },
    outcome({ primaryOk = true, recoveryActions = [], warnings = [] } = {}) {
      const record = recoveryActions.includes('record_provenance');
      return {
        primaryOk,
        appState: primaryOk ? 'present' : 'absent',
        installClass: primaryOk ? 'managed' : null,
        path: APP_PATH,
        provenance: { state: record ? 'failed' : 'ok', detail: record ? 'failed: managed record not written' : null },
        cleanup: { state: 'ok', detail: null },
        warnings,
        recoveryActions,
      };
    },
    /** A `MacUpdateReport`; `installed` is the bundle found now, or null. */
    report({ installed = null, latestBuild = 1850, latestShortVersion = '26.415.1', upToDate, size = 98566144, noTarget = false } = {}) {
      const plan = noTarget
        ? null
        : {
            upToDate: upToDate === undefined ? !!installed && installed.build >= latestBuild : upToDate,
            currentBuild: installed ? installed.build : 0,
            latestBuild,
            latestShortVersion,
            strategy: installed ? { kind: 'delta', from_build: installed.build } : { kind: 'full' },
            downloadUrl: `https://mirror.example/codex/mac/Codex-${latestBuild}.zip`,
            downloadSize: size,
            edSignature: 'c2ln',
            fullSize: 184549376,
            savingsPct: installed ? 46.6 : null,
          };
      return {
        appcastUrl: 'https://mirror.example/codex/mac/appcast.xml',
        installed,
        simulatedBuild: null,
        plan,
        installedPubDate: installed ? '2026-04-09T08:00:00Z' : null,
        latestPubDate: '2026-04-15T09:30:00Z',
      };
    },
    /** A `MacPerformReport`. */
    performReport({ fromBuild = 1820, toBuild = 1850, rolledBack = false, relaunchFailed = false, warning = null } = {}) {
      return {
        upToDate: false,
        fromBuild,
        toBuild,
        strategy: 'delta',
        installedPath: APP_PATH,
        verified: !rolledBack,
        relaunched: !relaunchFailed && !rolledBack,
        relaunchFailed,
        rolledBack,
        warning,
        message: rolledBack ? 'restored the previous bundle' : `updated to build ${toBuild}`,
      };
    },
    catalog(architecture = 'arm64') {
      const asset = (version, size) => ({ name: `Codex-${version}-${architecture}.dmg`, size, architecture, format: 'dmg', packageVersion: null });
      const release = (version, publishedAt, size) => ({ tag: `codex-app-${version}`, version, publishedAt, assets: [asset(version, size)] });
      return {
        repository: 'zorvdev0/zorv-codex-mirror',
        platform: 'macos',
        architecture,
        releases: [release('26.415.1', '2026-04-15T09:30:00Z', 184549376), release('26.409.2', '2026-04-09T08:00:00Z', 183500800)],
      };
    },
  };

  const { run, snapshotOf, startCommand } = global.__TVQ_OPLOCK__.create(standIn, {
    prefix: 'mac',
    event: 'mac://download-progress',
    cancelled: 'macOS download cancelled by user',
  });

  const selectionOf = (args) => ({
    releaseTag: args.releaseTag,
    version: args.releaseTag.replace(/^codex-app-/, ''),
    assetName: args.assetName,
    architecture: args.architecture,
    format: 'dmg',
    packageVersion: null,
    localPath: args.localPath,
    localFileName: null,
  });

  function scriptRuns() {
    run.script();
    standIn.answer('historical_release_catalog', (args) => records.catalog(args.architecture));
    standIn.answer('historical_pick_local_package', null);
    standIn.answer('mac_install', (args) => {
      const expectation = { platform: 'macos', currentBuild: null, targetBuild: args.expectedTargetBuild, installPath: null, currentVersion: null, targetVersion: args.expectedTargetVersion };
      return startCommand(args, 'install', { resume: { kind: 'install', installRoot: null, expectation } });
    });
    standIn.answer('mac_perform_update', (args) => {
      const e = args.expected;
      const expectation = { platform: 'macos', currentBuild: e.fromBuild, targetBuild: e.toBuild, installPath: e.path, currentVersion: e.fromVersion, targetVersion: e.toVersion };
      return startCommand(args, 'update', { resume: { kind: 'perform', installRoot: null, expectation } });
    });
    standIn.answer('mac_install_historical_release', (args) => {
      const fresh = args.expectedCurrentPath === null;
      const historical = {
        selection: selectionOf(args),
        blockUpdates: args.blockUpdates,
        expectation: { platform: 'macos', currentPath: args.expectedCurrentPath, currentBuild: args.expectedCurrentBuild },
        installRoot: null,
      };
      return startCommand(args, fresh ? 'install' : 'update', { historical });
    });
  }

  /** An operation another page started: it runs without a command of this page. */
  run.attach = ({ id, kind = 'update', progress = null, phase = 'downloading' } = {}) => {
    const expectation = { platform: 'macos', currentBuild: 1820, targetBuild: 1850, installPath: APP_PATH, currentVersion: '26.409.2', targetVersion: '26.415.1' };
    return run.attachOperation({ id, kind, phase, progress, resume: { kind: kind === 'install' ? 'install' : 'perform', installRoot: null, expectation } });
  };

  const storedSettings = global.__TVQ_OPLOCK__.settingsStore(standIn);

  /**
   * Scripts one machine:
   *   host: 'macos' | 'linux' (every macOS command answers unsupported_platform);
   *   status: 'none' | 'managed' | 'external'; installed: overrides of the record;
   *   ambiguousPaths; running; latestBuild, latestShortVersion, upToDate, size,
   *   noTarget: the plan; planError / statusError: an error record the command
   *   fails with; settings: stored settings.
   */
  function configure(options = {}) {
    const { host = 'macos', status = 'managed', installed: over = {}, running = false, ambiguousPaths = [], planError, statusError, settings = {} } = options;
    const installed = status === 'none' ? null : records.installed(over);
    storedSettings.script(settings);
    standIn.answer('get_host_architecture', host === 'linux' ? 'x86_64' : 'aarch64');
    scriptRuns();
    standIn.answer('mac_status', records.status(installed, status, { running, ambiguousPaths }));
    standIn.answer('mac_plan_update', records.report({ ...options, installed }));
    standIn.answer('mac_adopt', () => {
      if (ambiguousPaths.length > 1) throw { code: 'ambiguous_install', message: 'several Codex apps were found; choose one' };
      return records.status(installed, 'managed', { running });
    });
    standIn.answer('mac_pick_existing_install', null);
    standIn.answer('mac_adopt_path', (args) => records.status(records.installed({ path: args.path }), 'managed', { running }));
    if (statusError) standIn.fail('mac_status', statusError);
    if (planError) standIn.fail('mac_plan_update', planError);
    if (host === 'linux') for (const cmd of MAC_COMMANDS) standIn.fail(cmd, UNSUPPORTED);
    return { installed };
  }

  const SCENARIOS = {
    none: { status: 'none' },
    managed: { status: 'managed', settings: { checkOnStartup: false } },
    update: { status: 'managed' },
    uptodate: { status: 'managed', latestBuild: 1820, latestShortVersion: '26.409.2' },
    external: { status: 'external' },
    ambiguous: { status: 'external', ambiguousPaths: [APP_PATH, '/Users/ada/Applications/Codex.app'] },
    noVersion: { status: 'managed', latestShortVersion: '' },
    networkError: { status: 'managed', planError: { code: 'network', message: 'curl: (6) Could not resolve host: mirror.example' } },
    linux: { host: 'linux', status: 'none' },
  };

  global.__TVQ_MACWORLD__ = {
    APP_PATH,
    UNSUPPORTED,
    records,
    configure,
    run,
    snapshotOf,
    use(name, overrides = {}) {
      const scenario = SCENARIOS[name];
      if (!scenario) throw new Error(`mac world: no scenario ${name}`);
      return configure({ ...scenario, ...overrides });
    },
    settings: () => storedSettings.get(),
  };
})(typeof window !== 'undefined' ? window : globalThis);
