// What the configuration screen derives from the back end's snapshot and the
// routing status. Answers are read defensively: a malformed field reads as
// its empty value instead of breaking the screen.

export interface ProviderSummary {
  id: string;
  name: string;
  baseUrl: string;
  wireApi: string;
}

export interface McpServerSummary {
  name: string;
  enabled: boolean;
  transport: string;
  command: string | null;
  args: string[];
  url: string | null;
  hasSensitiveValues: boolean;
}

export interface CodexConfigSnapshot {
  path: string;
  raw: string;
  redactedRaw: string;
  parseError: string | null;
  model: string;
  provider: string;
  baseUrl: string;
  reasoningEffort: string;
  personality: string;
  approvalPolicy: string;
  sandboxMode: string;
  disableResponseStorage: boolean;
  goalMode: boolean;
  imageGenerationCompatibility: boolean;
  providers: ProviderSummary[];
  mcpServers: McpServerSummary[];
  backupAvailable: boolean;
  apiKeyConfigured: boolean;
  codexRunning: boolean;
  imageGenerationApiKeyConfigured: boolean;
  imageGenerationModel: string;
  imageGenerationBaseUrl: string;
  /** The relay's API address the program was built with. */
  relayApiBase: string;
}

export interface RoutingRoute {
  locked: boolean;
  defaultModel: string;
}

export interface RoutingStatus {
  enabled: boolean;
  installed: boolean;
  version: string | null;
  modelCount: number;
  routes: RoutingRoute[];
}

export interface BasicForm {
  model: string;
  provider: string;
  baseUrl: string;
  reasoningEffort: string;
  personality: string;
  approvalPolicy: string;
  sandboxMode: string;
  disableResponseStorage: boolean;
  goalMode: boolean;
  imageGenerationCompatibility: boolean;
}

export const DEFAULT_MODEL = 'gpt-5.6-sol';
export const DEFAULT_IMAGE_MODEL = 'gpt-image-2';
export const RELAY_PROVIDER_ID = 'zorv';
export const ROUTING_PROVIDER_ID = 'quorix';

export const INITIAL_FORM: BasicForm = Object.freeze({
  model: DEFAULT_MODEL,
  provider: '',
  baseUrl: '',
  reasoningEffort: '',
  personality: '',
  approvalPolicy: '',
  sandboxMode: '',
  disableResponseStorage: false,
  goalMode: false,
  imageGenerationCompatibility: false,
});

/** Always first in the provider lists; its address is the build's relay setting, as the back end reports it. */
export function relayProvider(apiBase: string): ProviderSummary {
  return { id: RELAY_PROVIDER_ID, name: 'ZORV', baseUrl: apiBase, wireApi: 'responses' };
}

export type Fields = Record<string, unknown>;

export const isObject = (value: unknown): value is Fields => value !== null && typeof value === 'object' && !Array.isArray(value);
export const text = (o: Fields, key: string): string => (typeof o[key] === 'string' ? (o[key] as string) : '');
const textOrNull = (o: Fields, key: string): string | null => (typeof o[key] === 'string' ? (o[key] as string) : null);
export const flag = (o: Fields, key: string): boolean => o[key] === true;
export const list = (o: Fields, key: string): Fields[] => (Array.isArray(o[key]) ? (o[key] as unknown[]).filter(isObject) : []);

function readProvider(o: Fields): ProviderSummary {
  return { id: text(o, 'id'), name: text(o, 'name'), baseUrl: text(o, 'baseUrl'), wireApi: text(o, 'wireApi') };
}

function readMcpServer(o: Fields): McpServerSummary {
  return {
    name: text(o, 'name'),
    enabled: flag(o, 'enabled'),
    transport: text(o, 'transport'),
    command: textOrNull(o, 'command'),
    args: Array.isArray(o.args) ? o.args.filter((a): a is string => typeof a === 'string') : [],
    url: textOrNull(o, 'url'),
    hasSensitiveValues: flag(o, 'hasSensitiveValues'),
  };
}

/** Null when the answer is not a snapshot at all. */
export function readSnapshot(value: unknown): CodexConfigSnapshot | null {
  if (!isObject(value)) return null;
  return {
    path: text(value, 'path'),
    raw: text(value, 'raw'),
    redactedRaw: text(value, 'redactedRaw'),
    parseError: textOrNull(value, 'parseError'),
    model: text(value, 'model'),
    provider: text(value, 'provider'),
    baseUrl: text(value, 'baseUrl'),
    reasoningEffort: text(value, 'reasoningEffort'),
    personality: text(value, 'personality'),
    approvalPolicy: text(value, 'approvalPolicy'),
    sandboxMode: text(value, 'sandboxMode'),
    disableResponseStorage: flag(value, 'disableResponseStorage'),
    goalMode: flag(value, 'goalMode'),
    imageGenerationCompatibility: flag(value, 'imageGenerationCompatibility'),
    providers: list(value, 'providers').map(readProvider),
    mcpServers: list(value, 'mcpServers').map(readMcpServer),
    backupAvailable: flag(value, 'backupAvailable'),
    apiKeyConfigured: flag(value, 'apiKeyConfigured'),
    codexRunning: flag(value, 'codexRunning'),
    imageGenerationApiKeyConfigured: flag(value, 'imageGenerationApiKeyConfigured'),
    imageGenerationModel: text(value, 'imageGenerationModel'),
    imageGenerationBaseUrl: text(value, 'imageGenerationBaseUrl'),
    relayApiBase: text(value, 'relayApiBase'),
  };
}

export function readRoutingStatus(value: unknown): RoutingStatus | null {
  if (!isObject(value)) return null;
  const count = value.modelCount;
  const routes = list(value, 'routes').map((r) => ({ locked: flag(r, 'locked'), defaultModel: text(r, 'defaultModel') }));
  return {
    enabled: flag(value, 'enabled'),
    installed: flag(value, 'installed'),
    version: textOrNull(value, 'version'),
    modelCount: typeof count === 'number' && Number.isFinite(count) ? count : 0,
    routes,
  };
}

export function formFromSnapshot(s: CodexConfigSnapshot): BasicForm {
  return {
    model: s.model === '' ? DEFAULT_MODEL : s.model,
    provider: s.provider,
    baseUrl: s.baseUrl,
    reasoningEffort: s.reasoningEffort,
    personality: s.personality,
    approvalPolicy: s.approvalPolicy,
    sandboxMode: s.sandboxMode,
    disableResponseStorage: s.disableResponseStorage,
    goalMode: s.goalMode,
    imageGenerationCompatibility: s.imageGenerationCompatibility,
  };
}

/** The relay entry, then the file's own entries except the relay and the routing component. */
export function providerList(s: CodexConfigSnapshot | null): ProviderSummary[] {
  const own = (s?.providers ?? []).filter((p) => p.id !== RELAY_PROVIDER_ID && p.id !== ROUTING_PROVIDER_ID);
  return [relayProvider(s?.relayApiBase ?? ''), ...own];
}

export type ActiveMode = 'single' | 'multi' | null;

export function activeMode(s: CodexConfigSnapshot, routing: RoutingStatus | null): ActiveMode {
  if (s.provider === ROUTING_PROVIDER_ID || routing?.enabled === true) return 'multi';
  if (s.model !== '' && s.apiKeyConfigured) return 'single';
  return null;
}

export function lockedRouteModel(routing: RoutingStatus | null): string {
  return routing?.routes.find((r) => r.locked)?.defaultModel ?? '';
}

export function isDangerous(f: { approvalPolicy: string; sandboxMode: string }): boolean {
  return f.approvalPolicy === 'never' && f.sandboxMode === 'danger-full-access';
}

export function providerDirty(form: BasicForm, baseline: BasicForm, key: string): boolean {
  return form.model !== baseline.model || form.provider !== baseline.provider || form.baseUrl !== baseline.baseUrl || key !== '';
}

const BEHAVIOUR_FIELDS = [
  'reasoningEffort',
  'personality',
  'approvalPolicy',
  'sandboxMode',
  'disableResponseStorage',
  'goalMode',
  'imageGenerationCompatibility',
] as const;

export function behaviourDirty(form: BasicForm, baseline: BasicForm): boolean {
  return BEHAVIOUR_FIELDS.some((k) => form[k] !== baseline[k]);
}

export function withBehaviourOf(form: BasicForm, source: BasicForm): BasicForm {
  const next = { ...form };
  for (const k of BEHAVIOUR_FIELDS) (next as Record<string, unknown>)[k] = source[k];
  return next;
}

export const isBlank = (value: string): boolean => value.trim() === '';

/** The select's options: the form's model first when the fetched list lacks it. */
export function modelOptions(model: string, fetched: readonly string[]): string[] {
  return fetched.includes(model) || model === '' ? [...fetched] : [model, ...fetched];
}

export const BEHAVIOUR_OPTIONS = {
  reasoningEffort: [
    ['minimal', 'Minimal'],
    ['low', 'Low'],
    ['medium', 'Medium'],
    ['high', 'High'],
    ['xhigh', 'XHigh'],
  ],
  personality: [
    ['none', 'none'],
    ['friendly', 'friendly'],
    ['pragmatic', 'pragmatic'],
  ],
  approvalPolicy: [
    ['untrusted', 'untrusted'],
    ['on-request', 'on-request'],
    ['never', 'never'],
  ],
  sandboxMode: [
    ['read-only', 'read-only'],
    ['workspace-write', 'workspace-write'],
    ['danger-full-access', 'danger-full-access'],
  ],
} as const satisfies Record<string, readonly (readonly [string, string])[]>;
