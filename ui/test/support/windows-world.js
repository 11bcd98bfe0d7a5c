// A scripted Windows machine behind the stand-in bridge: the answers of the
// Windows commands in the shapes the native side writes them. Shared by Vitest
// (imported after standin-bridge.js) and the browser tests (an init script after
// it). Never part of the built page.
(function install(global) {
  if (global.__TVQ_WINWORLD__) return;
  const standIn = global.__TVQ_STANDIN__;
  if (!standIn || !global.__TVQ_OPLOCK__) throw new Error('windows world: load the stand-in bridge and the operation lock first');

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
    /** A `WinPerformReport`; the portable route is the fallback route, with its own report. */
    performReport({ success = true, version = '26.415.1', message, notes = [], installed, upToDate = false, fallbackAttempted, outcome, route = 'msix-sideload' } = {}) {
      const portable = route === 'portable-fallback';
      const done = portable ? 'Portable Codex install completed.' : `Codex ${version} installed`;
      return {
        success,
        action: success ? route : 'none',
        message: message === undefined ? (success ? done : 'Install failed') : message,
        stage: {
          upToDate,
          route,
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
        portable: portable && success
          ? {
              success: true,
              installRoot: PORTABLE_PATH,
              executablePath: `${PORTABLE_PATH}\\Codex.exe`,
              version,
              backupPath: null,
              shortcutCreated: true,
              uninstallEntryCreated: true,
              relaunched: false,
              message: done,
              notes: [],
            }
          : null,
        msixHealth: null,
        installed: installed === undefined ? (success ? records.installed({ version }) : null) : installed,
        fallbackAvailable: true,
        fallbackAttempted: fallbackAttempted === undefined ? portable : fallbackAttempted,
        notes,
        outcome: outcome || records.outcome({ primaryOk: success, appState: success ? 'present' : 'absent' }),
      };
    },
  });

  Object.assign(records, {
    /** A `WinUninstallReport` of the portable route; a held shortcut leaves the clean-up to retry. */
    uninstallReport({ purge = false, shortcutHeld = false } = {}) {
      const message = shortcutHeld ? 'Portable Codex removed; the Start menu shortcut could not be removed.' : 'Portable Codex removed.';
      return {
        success: true,
        action: 'remove-portable',
        message,
        installedBefore: records.installed(),
        msix: null,
        portable: {
          success: true,
          partial: shortcutHeld,
          installRoot: PORTABLE_PATH,
          removedFiles: true,
          removedShortcut: !shortcutHeld,
          removedUninstallEntry: true,
          purgedUserData: purge,
          message,
          notes: [],
        },
        purgedUserData: purge,
        notes: [],
        outcome: records.outcome({
          appState: 'absent',
          cleanup: shortcutHeld ? 'failed' : 'ok',
          recoveryActions: shortcutHeld ? ['cleanup_metadata'] : [],
        }),
      };
    },
    /** An `AncillaryRetryResult` whose step now worked. */
    retryResult() {
      return { outcome: records.outcome({ appState: 'absent' }), message: 'Portable metadata cleanup completed.' };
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

  // The operation lock, with the Windows commands that run under it.
  const { run, snapshotOf, startCommand } = global.__TVQ_OPLOCK__.create(standIn, { prefix: 'win', event: 'win://download-progress', cancelled: 'Windows download cancelled by user' });

  function scriptLock() {
    run.script();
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

  const finishWith = run.finish;
  run.finish = (report = records.performReport()) => finishWith(report);

  /** An operation another page started: it runs without a command of this page. */
  run.attach = ({ id, kind = 'update', progress = null, phase = 'downloading', resumeKind = 'perform' } = {}) => {
    const expectation = { platform: 'windows', currentVersion: '26.409.2', targetVersion: '26.415.1', packageMoniker: 'Codex-26.415.1-x64', route: 'msix-sideload' };
    return run.attachOperation({ id, kind, phase, progress, resume: { kind: resumeKind, installRoot: null, expectation } });
  };

  const storedSettings = global.__TVQ_OPLOCK__.settingsStore(standIn);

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
    storedSettings.script(settings);
    standIn.answer('win_default_install_root', DEFAULT_ROOT);
    standIn.answer('get_host_architecture', 'x86_64');
    standIn.answer('win_status', records.status(installed, status, running));
    if (statusError) standIn.fail('win_status', statusError);
    if (planError) standIn.fail('win_plan_update', planError);
    else standIn.answer('win_plan_update', planAnswer !== undefined ? planAnswer : records.report({ ...options, installed: planInstalled }));
    scriptLock();
    standIn.answer('win_adopt', records.status(installed, 'managed', running));
    standIn.answer('win_pick_existing_install', null);
    standIn.answer('win_uninstall', (args) => records.uninstallReport({ purge: args.purgeUserData === true }));
    standIn.answer('retry_ancillary', () => records.retryResult());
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
    snapshotOf,
    /** Scripts a named machine, with overrides of its options. */
    use(name, overrides = {}) {
      const scenario = SCENARIOS[name];
      if (!scenario) throw new Error(`windows world: no scenario ${name}`);
      return configure({ ...scenario, ...overrides });
    },
    settings: () => storedSettings.get(),
  };
})(typeof window !== 'undefined' ? window : globalThis);
