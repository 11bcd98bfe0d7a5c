// A scripted Codex home behind the stand-in bridge: the configuration editor's
// answers in the shapes the native side writes them (every key, absent texts
// as null), and a routing component that is not available unless a scenario
// says otherwise. Shared by Vitest and the browser tests (an init script after
// standin-bridge.js). Never part of the built page.
(function install(global) {
  if (global.__TVQ_CONFIGWORLD__) return;
  const standIn = global.__TVQ_STANDIN__;
  if (!standIn) throw new Error('config world: load the stand-in bridge first');

  const HOME = '/home/ada/.codex';
  const FILE_KEY = 'sk-file-secret-0001';

  function snapshot(over) {
    return {
      path: HOME + '/config.toml',
      authPath: HOME + '/auth.json',
      exists: false,
      raw: '',
      redactedRaw: '',
      parseError: null,
      model: '',
      provider: '',
      baseUrl: '',
      reasoningEffort: '',
      personality: '',
      approvalPolicy: '',
      sandboxMode: '',
      disableResponseStorage: false,
      goalMode: false,
      providers: [],
      mcpServers: [],
      backupAvailable: false,
      apiKeyConfigured: false,
      authError: null,
      codexRunning: false,
      imageGenerationCompatibility: false,
      imageGenerationApiKeyConfigured: false,
      imageGenerationModel: 'gpt-image-2',
      imageGenerationBaseUrl: '',
      // Not the address of relay-endpoints.json: the screen shows what the back end reports.
      relayApiBase: 'https://relay.build.test/v1',
      ...over,
    };
  }

  const ACME = { id: 'acme', name: 'Acme AI', baseUrl: 'https://llm.acme.test/v1', wireApi: 'responses' };
  const SINGLE = {
    exists: true,
    raw: 'model = "gpt-5.6-sol"\nmodel_provider = "acme"\n[model_providers.acme]\nbase_url = "https://llm.acme.test/v1"\nexperimental_bearer_token = "' + FILE_KEY + '"\n',
    redactedRaw: 'model = "gpt-5.6-sol"\nmodel_provider = "acme"\n[model_providers.acme]\nbase_url = "https://llm.acme.test/v1"\nexperimental_bearer_token = "********"\n',
    model: 'gpt-5.6-sol',
    provider: 'acme',
    baseUrl: 'https://llm.acme.test/v1',
    reasoningEffort: 'high',
    providers: [ACME, { id: 'zorv', name: 'zorv (file)', baseUrl: 'https://old.zorv.test/v1', wireApi: 'responses' }],
    mcpServers: [
      { name: 'context7', enabled: true, transport: 'stdio', command: 'npx', args: ['-y', 'context7'], url: null, hasSensitiveValues: false },
      { name: 'search', enabled: false, transport: 'http', command: null, args: [], url: 'https://mcp.test/sse', hasSensitiveValues: true },
    ],
    apiKeyConfigured: true,
  };

  const SCENARIOS = {
    empty: {},
    single: SINGLE,
    backup: { ...SINGLE, backupAvailable: true },
    running: { ...SINGLE, codexRunning: true },
    quorix: {
      exists: true,
      model: 'router-default',
      provider: 'quorix',
      baseUrl: 'http://127.0.0.1:10100/v1',
      providers: [ACME, { id: 'quorix', name: 'Quorix', baseUrl: 'http://127.0.0.1:10100/v1', wireApi: 'responses' }],
      apiKeyConfigured: false,
    },
    parseError: {
      exists: true,
      raw: 'model = "gpt-5.6-sol"\nmodel_provider = "acme"\n[model_providers.acme\n',
      redactedRaw: 'model = "gpt-5.6-sol"\nmodel_provider = "acme"\n[model_providers.acme\n',
      parseError: 'expected `]` at line 3 column 22',
      providers: [],
    },
  };

  const ROUTING = {
    enabled: true,
    installed: true,
    version: '0.9.1',
    port: 10100,
    serviceState: 'ready',
    codexProviderId: 'quorix',
    configPath: '~/.quorix/config.json',
    catalogPath: '~/.quorix/catalog.json',
    modelCount: 7,
    routes: [
      { id: 'r1', label: 'Acme', adapter: 'openai', baseUrl: 'https://llm.acme.test/v1', defaultModel: 'acme-large', models: ['acme-large'], enabled: true, apiKeyConfigured: true, availability: 'configured', locked: false },
      { id: 'r2', label: 'Relay', adapter: 'openai', baseUrl: 'https://api.zorv.dev/v1', defaultModel: 'gpt-5.6-sol', models: ['gpt-5.6-sol'], enabled: true, apiKeyConfigured: true, availability: 'configured', locked: true },
    ],
    backupAvailable: false,
    error: null,
    connectionStatus: 'connected',
    account: null,
    environment: { platform: 'linux', architecture: 'x86_64', supported: true, runtimeState: 'system', installStrategy: 'reuse', nodeVersion: '22.1.0', npmAvailable: true, detail: '' },
  };

  const NOT_AVAILABLE = { code: 'unavailable', message: 'not available' };
  const MODELS = ['gpt-5.6-sol', 'gpt-5.6-mini', 'acme-large'];
  const IMAGE_MODELS = ['gpt-image-1', 'flux-pro'];
  const IMAGE_KEY = 'img-file-secret-0002';

  let current = snapshot({});
  let previous = null;
  const stored = { apiKey: null, imageKey: null };

  // The editor's own check, as far as these scenarios need it: a table
  // header that is not closed.
  function validate(raw) {
    const lines = String(raw).split('\n');
    for (let i = 0; i < lines.length; i++) {
      const line = lines[i].trim();
      if (line.startsWith('[') && !line.endsWith(']')) return { valid: false, error: 'expected `]` at line ' + (i + 1) + ' column ' + (lines[i].length + 1) };
    }
    return { valid: true, error: null };
  }

  const redact = (raw) => String(raw).replace(/^(\s*[\w-]*(?:token|key|secret)[\w-]*\s*=\s*)"[^"\n]*"/gim, '$1"********"');

  // Every write keeps the file it replaced, which one restore brings back.
  function write(next) {
    previous = current;
    current = snapshot({ ...next, backupAvailable: true });
    return current;
  }

  function upsertServer(input) {
    const name = typeof input.name === 'string' ? input.name.trim() : '';
    if (name === '') throw { code: 'engine', message: 'MCP 名称不能为空' };
    const original = input.originalName;
    const servers = current.mcpServers;
    if (name !== original && servers.some((m) => m.name === name)) throw { code: 'engine', message: 'MCP 名称已存在：' + name };
    const server = {
      name,
      enabled: input.enabled === true,
      transport: input.transport,
      command: input.command,
      args: input.args,
      url: input.url,
      hasSensitiveValues: servers.find((m) => m.name === original)?.hasSensitiveValues ?? false,
    };
    const at = original == null ? -1 : servers.findIndex((m) => m.name === original);
    const next = at < 0 ? [...servers, server] : servers.map((m, i) => (i === at ? server : m));
    return write({ ...current, mcpServers: next });
  }

  function addProvider(input) {
    if (input.provider === '' || current.providers.some((p) => p.id === input.provider)) return current.providers;
    return [...current.providers, { id: input.provider, name: input.provider, baseUrl: input.baseUrl, wireApi: 'responses' }];
  }

  function use(scenario, overrides) {
    const name = scenario || 'empty';
    if (!SCENARIOS[name]) throw new Error('config world: no scenario ' + name);
    current = snapshot({ ...SCENARIOS[name], ...(overrides && overrides.snapshot) });
    stored.apiKey = current.apiKeyConfigured ? FILE_KEY : null;
    stored.imageKey = current.imageGenerationApiKeyConfigured ? IMAGE_KEY : null;
    previous = current.backupAvailable ? snapshot({ ...current, raw: '# the previous file\n', redactedRaw: '# the previous file\n', mcpServers: [] }) : null;
    const routing = overrides && overrides.routing;
    standIn.answer('codex_config_get', () => current);
    standIn.answer('quorix_status', () => {
      if (routing) return { ...ROUTING, ...routing };
      if (name === 'quorix') return ROUTING;
      throw NOT_AVAILABLE;
    });
    standIn.answer('codex_config_save_basic', ({ input }) => {
      const t = (v) => (typeof v === 'string' ? v.trim() : '');
      if (current.exists) previous = current;
      current = snapshot({
        ...current,
        exists: true,
        model: t(input.model),
        provider: t(input.provider),
        baseUrl: t(input.baseUrl),
        reasoningEffort: t(input.reasoningEffort),
        personality: t(input.personality),
        approvalPolicy: t(input.approvalPolicy),
        sandboxMode: t(input.sandboxMode),
        disableResponseStorage: input.disableResponseStorage === true,
        goalMode: input.goalMode === true,
        imageGenerationCompatibility: input.imageGenerationCompatibility === true,
        providers: addProvider({ provider: t(input.provider), baseUrl: t(input.baseUrl) }),
        backupAvailable: current.exists || current.backupAvailable,
      });
      return current;
    });
    standIn.answer('codex_config_set_api_key', ({ apiKey }) => {
      if (typeof apiKey !== 'string' || apiKey.trim() === '') throw { code: 'invalid_input', message: 'API Key 不能为空' };
      stored.apiKey = apiKey;
      current = snapshot({ ...current, apiKeyConfigured: true });
      return current;
    });
    standIn.answer('codex_config_delete_api_key', () => {
      stored.apiKey = null;
      current = snapshot({ ...current, apiKeyConfigured: false });
      return current;
    });
    standIn.answer('codex_config_fetch_models', () => MODELS);
    standIn.answer('codex_config_restore_backup', () => {
      if (!previous) throw { code: 'engine', message: '没有可恢复的备份' };
      const restored = previous;
      previous = current;
      current = snapshot({ ...restored, backupAvailable: true });
      return current;
    });
    standIn.answer('codex_config_delete_mcp', ({ name: server }) => write({ ...current, mcpServers: current.mcpServers.filter((m) => m.name !== server) }));
    standIn.answer('codex_config_upsert_mcp', ({ input }) => upsertServer(input));
    standIn.answer('codex_config_set_image_generation_api_key', ({ apiKey, baseUrl, model }) => {
      if (typeof model !== 'string') throw { code: 'invalid_args', message: 'invalid args `model`' };
      if (typeof apiKey !== 'string' || apiKey.trim() === '') throw { code: 'engine', message: '生图 API Key 不能为空' };
      stored.imageKey = apiKey;
      return write({ ...current, imageGenerationApiKeyConfigured: true, imageGenerationModel: model.trim(), imageGenerationBaseUrl: String(baseUrl).trim() });
    });
    standIn.answer('codex_config_delete_image_generation_api_key', () => {
      stored.imageKey = null;
      return write({ ...current, imageGenerationApiKeyConfigured: false });
    });
    standIn.answer('codex_config_fetch_image_models', () => {
      if (stored.imageKey === null) throw { code: 'engine', message: '请先保存生图 API Key' };
      return IMAGE_MODELS;
    });
    standIn.answer('codex_config_validate', ({ raw }) => validate(raw));
    standIn.answer('codex_config_save_raw', ({ raw }) => {
      const checked = validate(raw);
      if (!checked.valid) throw { code: 'engine', message: checked.error };
      return write({ ...current, exists: true, raw, redactedRaw: redact(raw), parseError: null });
    });
    standIn.answer('open_codex_home', () => null);
  }

  global.__TVQ_CONFIGWORLD__ = {
    HOME,
    FILE_KEY,
    MODELS,
    IMAGE_MODELS,
    IMAGE_KEY,
    ROUTING,
    NOT_AVAILABLE,
    records: { snapshot },
    use,
    current: () => current,
    storedKey: () => stored.apiKey,
    storedImageKey: () => stored.imageKey,
  };
})(typeof window !== 'undefined' ? window : globalThis);
