// The overview and the Connections and Behaviour tabs, drawn from the snapshot
// and the routing status.
import type { ConfigCopy } from './copy';
import { SegmentedControl } from '../ui/SegmentedControl';
import { Icon } from '../ui/icons';
import { DangerNote } from './ConfigDialogs';
import {
  RELAY_PROVIDER_ID,
  ROUTING_PROVIDER_ID,
  activeMode,
  isDangerous,
  lockedRouteModel,
  type ActiveMode,
  type CodexConfigSnapshot,
  type ProviderSummary,
  type RoutingStatus,
} from './model';
import { RoutingPanelSlot } from './slots';

export type ModuleTab = 'connections' | 'behavior' | 'tools' | 'advanced';
export type ConnectionMode = 'single' | 'multi';

export const DASH = '—';

export function Item({ label, value, hint, name }: { label: string; value: string; hint?: string; name: string }) {
  return (
    <div className="cfg-item" data-item={name}>
      <dt>{label}</dt>
      <dd>
        <span className="cfg-item-value">{value}</span>
        {hint !== undefined && <span className="cfg-item-hint">{hint}</span>}
      </dd>
    </div>
  );
}

export function Badge({ tone, icon, text }: { tone: 'ok' | 'err' | 'neutral'; icon: 'check' | 'alert' | 'info'; text: string }) {
  return (
    <span className={`cfg-badge cfg-badge--${tone}`}>
      <Icon name={icon} />
      {text}
    </span>
  );
}

function requestPath(mode: ActiveMode, s: CodexConfigSnapshot): string {
  if (mode === 'multi') return 'Codex → Quorix → Provider';
  if (mode === 'single') return `Codex → ${s.provider || 'Provider'}`;
  return `Codex → ${DASH}`;
}

export interface OverviewProps {
  copy: ConfigCopy;
  navLabel: string;
  snapshot: CodexConfigSnapshot;
  routing: RoutingStatus | null;
  tab: ModuleTab;
  onTab: (tab: ModuleTab) => void;
  onRepair: () => void;
}

export function Overview({ copy: c, navLabel, snapshot: s, routing, tab, onTab, onRepair }: OverviewProps) {
  const mode = activeMode(s, routing);
  const badge =
    s.parseError !== null ? (
      <Badge tone="err" icon="alert" text={c.connectionError} />
    ) : mode === null ? (
      <Badge tone="neutral" icon="info" text={c.notConfigured} />
    ) : (
      <Badge tone="ok" icon="check" text={c.available} />
    );
  const model = mode === 'multi' ? lockedRouteModel(routing) || s.model || DASH : s.model || DASH;
  const enabledMcp = s.mcpServers.filter((m) => m.enabled).length;
  return (
    <>
      <section className="cfg-card cfg-overview" aria-label={c.currentMode} data-active-mode={mode ?? 'none'}>
        <div className="cfg-overview-head">
          <span className="cfg-mark" aria-hidden="true">
            <Icon name={mode === 'multi' ? 'grid' : 'sliders'} />
          </span>
          <div className="cfg-heading">
            <span className="cfg-eyebrow">{c.currentMode}</span>
            <h2>{mode === 'multi' ? c.multiMode : mode === 'single' ? c.singleMode : c.notConfigured}</h2>
          </div>
          {badge}
        </div>
        <p className="cfg-path-line">
          <Icon name="external" />
          <span>{c.currentPath}</span>
          <span>：</span>
          <span className="mono">{requestPath(mode, s)}</span>
        </p>
        <dl className="cfg-items cfg-items--four">
          <Item name="model" label={c.currentModel} value={model} />
          <Item name="credentials" label={c.credentials} value={s.apiKeyConfigured || mode === 'multi' ? c.configured : c.missing} />
          <Item name="mcp" label={c.mcpCount} value={String(enabledMcp)} hint={`/ ${s.mcpServers.length}`} />
          <Item name="backup" label={c.backup} value={s.backupAvailable ? c.backupReady : c.noBackup} />
        </dl>
        {s.parseError !== null && (
          <button type="button" className="cfg-repair" onClick={onRepair}>
            <Icon name="alert" />
            <span>{c.invalid}</span>
            <Icon name="chevron" />
          </button>
        )}
      </section>
      <SegmentedControl<ModuleTab>
        className="cfg-tabs"
        label={navLabel}
        value={tab}
        onChange={onTab}
        options={[
          { value: 'connections', label: c.connections },
          { value: 'behavior', label: c.behavior },
          { value: 'tools', label: `${c.tools} (${s.mcpServers.length})` },
          { value: 'advanced', label: c.advanced },
        ]}
      />
    </>
  );
}

export interface ConnectionsTabProps {
  copy: ConfigCopy;
  snapshot: CodexConfigSnapshot;
  routing: RoutingStatus | null;
  mode: ConnectionMode;
  providers: ProviderSummary[];
  onMode: (mode: ConnectionMode) => void;
  onRoutingStatus: (status: unknown) => void;
  onOpenProvider: (entry: ProviderSummary | null) => void;
  onOpenCredential: () => void;
}

const initialOf = (p: ProviderSummary) => Array.from(p.name || p.id)[0]?.toUpperCase() ?? '?';

export function ConnectionsTab({ copy: c, snapshot: s, routing, mode, providers, onMode, onRoutingStatus, onOpenProvider, onOpenCredential }: ConnectionsTabProps) {
  const active = activeMode(s, routing);
  const ownProvider = s.provider !== '' && s.provider !== ROUTING_PROVIDER_ID;
  const viaRouting = s.provider === ROUTING_PROVIDER_ID;
  const broken = s.parseError !== null;
  const currentEntry = ownProvider ? (providers.find((p) => p.id === s.provider) ?? null) : null;
  const routingLine = routing?.installed ? `Quorix ${routing.version ?? ''} · ${routing.modelCount} models` : c.notConfigured;
  return (
    <div className="cfg-tab" data-tab="connections">
      <div className="cfg-mode-switch" role="group" aria-label={c.connections}>
        <button type="button" className="cfg-mode" aria-pressed={mode === 'single'} data-mode="single" onClick={() => onMode('single')}>
          <Icon name="sliders" />
          <span className="cfg-mode-text">
            <span className="cfg-mode-name">{c.singleMode}</span>
            <span className="cfg-mode-line">{ownProvider ? `${s.provider} · ${s.model}` : c.notConfigured}</span>
          </span>
          {active === 'single' && <span className="cfg-dot">{c.current}</span>}
        </button>
        <button type="button" className="cfg-mode" aria-pressed={mode === 'multi'} data-mode="multi" onClick={() => onMode('multi')}>
          <Icon name="grid" />
          <span className="cfg-mode-text">
            <span className="cfg-mode-name">{c.multiMode}</span>
            <span className="cfg-mode-line">{routingLine}</span>
          </span>
          {active === 'multi' && <span className="cfg-dot">{c.current}</span>}
        </button>
      </div>
      {mode === 'multi' ? (
        <RoutingPanelSlot onStatus={onRoutingStatus} relayApiBase={s.relayApiBase} />
      ) : (
        <>
          <section className="cfg-card" data-card="connection">
            <div className="cfg-card-head">
              <div className="cfg-heading">
                <span className="cfg-eyebrow">{c.singleMode}</span>
                <h3>{ownProvider ? s.provider : c.notConfigured}</h3>
              </div>
              {active === 'single' ? <Badge tone="ok" icon="check" text={c.available} /> : <Badge tone="neutral" icon="info" text={c.notConfigured} />}
            </div>
            <dl className="cfg-items cfg-items--four">
              <Item name="provider" label={c.currentProvider} value={viaRouting ? DASH : s.provider || DASH} />
              <Item name="model" label={c.currentModel} value={viaRouting ? DASH : s.model || DASH} />
              <Item name="baseUrl" label={c.baseUrl} value={viaRouting ? DASH : s.baseUrl || DASH} />
              <Item name="credentials" label={c.credentials} value={s.apiKeyConfigured ? c.configured : c.missing} />
            </dl>
            <div className="cfg-card-actions">
              <button type="button" className="btn" onClick={onOpenCredential}>
                <Icon name="shield" />
                {c.rotateKey}
              </button>
              <button type="button" className="btn primary" disabled={broken} onClick={() => onOpenProvider(currentEntry)}>
                <Icon name="sliders" />
                {active === 'single' ? c.editConnection : c.manageSingle}
              </button>
            </div>
          </section>
          <section className="cfg-card" aria-label={c.providerList} data-card="providers">
            <div className="cfg-card-head">
              <div className="cfg-heading">
                <span className="cfg-eyebrow">{c.providerList}</span>
                <h3>{providers.length}</h3>
                <p className="cfg-muted">{c.providerListHint}</p>
              </div>
              <button type="button" className="btn sm" disabled={broken} onClick={() => onOpenProvider(null)}>
                <Icon name="plus" />
                {c.addProvider}
              </button>
            </div>
            <ul className="cfg-provider-list">
              {providers.map((p) => {
                const isCurrent = p.id === s.provider;
                return (
                  <li key={p.id}>
                    <button type="button" className={`cfg-provider-row${isCurrent ? ' is-current' : ''}`} data-provider={p.id} onClick={() => onOpenProvider(p)}>
                      <span className="cfg-initial" aria-hidden="true">
                        {initialOf(p)}
                      </span>
                      <span className="cfg-provider-text">
                        <span className="cfg-provider-name">
                          {p.name || p.id}
                          {p.id === RELAY_PROVIDER_ID && <span className="tag tag--accent">{c.recommended}</span>}
                        </span>
                        <span className="mono cfg-provider-line">{`${p.id} · ${p.baseUrl || c.automatic}`}</span>
                      </span>
                      {isCurrent ? <Badge tone="ok" icon="check" text={c.current} /> : <Icon name="chevron" />}
                    </button>
                  </li>
                );
              })}
            </ul>
          </section>
        </>
      )}
    </div>
  );
}

export function BehaviourTab({ copy: c, snapshot: s, onEdit }: { copy: ConfigCopy; snapshot: CodexConfigSnapshot; onEdit: () => void }) {
  return (
    <div className="cfg-tab" data-tab="behavior">
      <section className="cfg-card">
        <div className="cfg-card-head">
          <div className="cfg-heading">
            <span className="cfg-eyebrow">{c.behaviorSummary}</span>
            <h3>{c.behavior}</h3>
          </div>
          <button type="button" className="btn primary" onClick={onEdit}>
            <Icon name="sliders" />
            {c.editBehavior}
          </button>
        </div>
        <dl className="cfg-items cfg-items--six">
          <Item name="reasoning" label={c.reasoning} value={s.reasoningEffort || c.automatic} />
          <Item name="personality" label={c.personality} value={s.personality || c.automatic} />
          <Item name="goalMode" label={c.goalMode} value={s.goalMode ? c.enabled : c.missing} />
          <Item name="approvalPolicy" label={c.approvalPolicy} value={s.approvalPolicy || c.automatic} />
          <Item name="sandboxMode" label={c.sandboxMode} value={s.sandboxMode || c.automatic} />
          <Item name="disableResponseStorage" label={c.disableResponseStorage} value={s.disableResponseStorage ? c.enabled : c.missing} />
        </dl>
        {isDangerous(s) && <DangerNote text={c.dangerousCombination} />}
      </section>
    </div>
  );
}
