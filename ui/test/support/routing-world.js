// A scripted routing component behind the stand-in bridge: the `quorix_`
// commands answer with statuses in the shape the native side writes them
// (every key, absent values as null, `modelCount` counted from the routes),
// and each command changes the component the way the real one does. Shared by
// Vitest and the browser tests (an init script after standin-bridge.js).
// Never part of the built page.
(function install(global) {
  if (global.__TVQ_ROUTINGWORLD__) return;
  const standIn = global.__TVQ_STANDIN__;
  if (!standIn) throw new Error('routing world: load the stand-in bridge first');

  const ENVIRONMENT = {
    platform: 'linux',
    architecture: 'x86_64',
    supported: true,
    runtimeState: 'missing',
    installStrategy: 'managedComponent',
    nodeVersion: null,
    npmAvailable: false,
    detail: 'Node 22 运行时会随组件下载',
  };

  function route(id, label, models, over) {
    return {
      id,
      label,
      adapter: 'openai-responses',
      baseUrl: 'https://api.zorv.dev/v1',
      defaultModel: models[0] ?? '',
      models,
      enabled: true,
      apiKeyConfigured: true,
      availability: 'configured',
      locked: false,
      ...over,
    };
  }

  const ACCOUNT = {
    userId: 'u-1001',
    displayName: 'Ada Lovelace',
    email: 'ada@example.test',
    balance: 12.5,
    subscriptions: [
      { id: 'sub-1', groupName: 'Pro 月卡', status: 'active', expiresAt: '2027-01-10', daysRemaining: 26, monthlyUsedUsd: 30, monthlyLimitUsd: 120, monthlyRemainingUsd: 90 },
    ],
  };

  const SIGNED_IN_ROUTES = [
    route('zorv-gpt', 'GPT', ['gpt-5.6-sol', 'gpt-5.6-mini', 'gpt-5.6-nano'], { availability: 'verified' }),
    route('zorv-claude', 'Claude', ['claude-opus-5', 'claude-sonnet-5'], { locked: true }),
    route('zorv-grok', 'Grok', ['grok-4.6'], { availability: 'offline' }),
  ];

  const count = (routes) => routes.reduce((sum, r) => sum + r.models.length, 0);

  function status(over) {
    const s = {
      enabled: false,
      installed: false,
      version: null,
      port: 10100,
      serviceState: 'missing',
      codexProviderId: 'quorix',
      configPath: '~/.quorix/config.json',
      catalogPath: '~/.codex/quorix-catalog.json',
      modelCount: 0,
      routes: [],
      backupAvailable: false,
      error: null,
      connectionStatus: 'notConnected',
      account: null,
      environment: ENVIRONMENT,
      ...over,
    };
    return { ...s, modelCount: count(s.routes) };
  }

  const INSTALLED = { installed: true, version: '0.9.1', serviceState: 'stopped', environment: { ...ENVIRONMENT, runtimeState: 'managed', installStrategy: 'reuse' } };
  const READY = { ...INSTALLED, serviceState: 'ready' };
  const CONNECTED = { ...READY, enabled: true, routes: SIGNED_IN_ROUTES, connectionStatus: 'connected', account: ACCOUNT, backupAvailable: true };

  const SCENARIOS = {
    missing: {},
    stopped: INSTALLED,
    ready: READY,
    connected: CONNECTED,
    error: { ...CONNECTED, connectionStatus: 'error', account: null, error: 'ZORVAPI 账户校验失败：订阅已过期' },
    signedOut: { ...CONNECTED, connectionStatus: 'signedOut', account: null },
  };

  // What the browser sign-in comes back with.
  const SIGN_INS = {
    ok: () => status({ ...current, ...CONNECTED, version: current.version ?? '0.9.1' }),
    noAccount: () => status({ ...current, connectionStatus: 'connected', account: null, error: null }),
    error: () => status({ ...current, connectionStatus: 'error', account: null, error: 'ZORVAPI 授权已过期，请重新登录' }),
  };

  let current = status({});
  let previous = null;
  let signIn = 'ok';
  let check = { available: true, detail: 'HTTP 200' };
  const saved = [];

  function change(next) {
    previous = current;
    current = status({ ...next, backupAvailable: true });
    return current;
  }

  function findRoute(routeId) {
    const found = current.routes.find((r) => r.id === routeId);
    if (!found) throw { code: 'invalid_input', message: '路由不存在：' + routeId };
    return found;
  }

  function use(scenario, overrides) {
    const name = scenario || 'missing';
    if (!SCENARIOS[name]) throw new Error('routing world: no scenario ' + name);
    current = status({ ...SCENARIOS[name], ...(overrides && overrides.status) });
    previous = current.backupAvailable ? status({ ...current, routes: [route('previous', 'Previous', ['old-model'])] }) : null;
    signIn = (overrides && overrides.signIn) || 'ok';
    check = (overrides && overrides.check) || { available: true, detail: 'HTTP 200' };
    saved.length = 0;

    standIn.answer('quorix_status', () => current);
    standIn.answer('quorix_install', () => (current = status({ ...current, ...INSTALLED })));
    standIn.answer('quorix_start', () => {
      if (!current.installed) throw { code: 'engine', message: 'Quorix 尚未安装' };
      return (current = status({ ...current, serviceState: 'ready' }));
    });
    standIn.answer('quorix_connect_zorv_oauth', () => (current = SIGN_INS[signIn]()));
    standIn.answer('quorix_disconnect_zorv', () => (current = status({ ...current, connectionStatus: 'signedOut', account: null })));
    standIn.answer('quorix_select_route', ({ routeId }) => {
      findRoute(routeId);
      return change({ ...current, routes: current.routes.map((r) => ({ ...r, locked: r.id === routeId })) });
    });
    standIn.answer('quorix_check_route', ({ routeId, model }) => ({ routeId, model, ...check, checkedAt: '1797000000' }));
    standIn.answer('quorix_remove_model', ({ routeId, model }) => {
      const found = findRoute(routeId);
      if (!found.models.includes(model)) throw { code: 'invalid_input', message: '模型不存在：' + model };
      if (count(current.routes) <= 1) throw { code: 'invalid_input', message: '至少需要保留一个可用模型' };
      const routes = current.routes
        .map((r) => (r.id === routeId ? { ...r, models: r.models.filter((m) => m !== model), defaultModel: r.defaultModel === model ? r.models.find((m) => m !== model) ?? '' : r.defaultModel } : r))
        .filter((r) => r.models.length > 0);
      return change({ ...current, routes });
    });
    standIn.answer('quorix_sync', () => (current = status({ ...current, enabled: current.routes.length > 0 })));
    standIn.answer('quorix_restore', () => {
      if (!previous) throw { code: 'engine', message: '没有可恢复的备份' };
      const back = previous;
      previous = current;
      return (current = status({ ...back, backupAvailable: true }));
    });
    standIn.answer('quorix_save', ({ input }) => {
      saved.push(input);
      const routes = input.routes.map((r) => route(r.id, r.label, r.models, { baseUrl: r.baseUrl, enabled: r.enabled, apiKeyConfigured: typeof r.apiKey === 'string', availability: 'unknown', locked: input.defaultRoute === r.id + '/' + r.defaultModel }));
      return change({ ...current, enabled: true, port: input.port, codexProviderId: input.codexProviderId, routes });
    });
    standIn.answer('open_url', () => null);
  }

  global.__TVQ_ROUTINGWORLD__ = {
    ACCOUNT,
    SIGNED_IN_ROUTES,
    records: { status, route },
    use,
    current: () => current,
    saved: () => saved,
  };
})(typeof window !== 'undefined' ? window : globalThis);
