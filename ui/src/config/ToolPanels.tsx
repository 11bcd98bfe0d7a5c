// The Tools tab (MCP servers, image generation) and the Advanced tab
// (diagnostics, restore, the raw editor's opener), drawn from the snapshot.
import { Switch } from '../ui/Switch';
import { Icon } from '../ui/icons';
import type { ConfigCopy } from './copy';
import type { Confirmation } from './ConfigDialogs';
import { Badge, DASH, Item } from './ConfigPanels';
import type { CodexConfigSnapshot, McpServerSummary } from './model';
import { imageModelOf, mcpLine } from './tools';

export interface ToolsTabProps {
  copy: ConfigCopy;
  snapshot: CodexConfigSnapshot;
  locked: boolean;
  onOpenMcp: (server: McpServerSummary | null) => void;
  onToggleMcp: (server: McpServerSummary, enabled: boolean) => void;
  onConfirm: (confirmation: Confirmation) => void;
  onOpenImage: () => void;
}

export function ToolsTab({ copy: c, snapshot: s, locked, onOpenMcp, onToggleMcp, onConfirm, onOpenImage }: ToolsTabProps) {
  const imageReady = s.imageGenerationApiKeyConfigured;
  return (
    <div className="cfg-tab" data-tab="tools">
      <section className="cfg-card" aria-label={c.mcpServers} data-card="mcp">
        <div className="cfg-card-head">
          <div className="cfg-heading">
            <span className="cfg-eyebrow">{c.mcpServers}</span>
            <h3>{s.mcpServers.length}</h3>
            <p className="cfg-muted">{c.mcpHint}</p>
          </div>
          <button type="button" className="btn sm" disabled={s.parseError !== null} onClick={() => onOpenMcp(null)}>
            <Icon name="plus" />
            {c.addMcp}
          </button>
        </div>
        {s.mcpServers.length === 0 ? (
          <p className="cfg-empty">{c.emptyMcp}</p>
        ) : (
          <ul className="cfg-mcp-list">
            {s.mcpServers.map((m) => (
              <li key={m.name} className="cfg-mcp-row" data-mcp={m.name}>
                <button type="button" className="cfg-mcp-open" onClick={() => onOpenMcp(m)}>
                  <span className="cfg-badge cfg-badge--neutral cfg-transport-badge">{m.transport}</span>
                  <span className="cfg-mcp-text">
                    <span className="cfg-mcp-name">{m.name}</span>
                    <span className="mono cfg-mcp-line">{mcpLine(m)}</span>
                  </span>
                  {m.hasSensitiveValues && <span className="tag tag--attention">{c.sensitive}</span>}
                </button>
                <Switch checked={m.enabled} label={`${c.enabled} ${m.name}`} disabled={locked} onChange={(on) => onToggleMcp(m, on)} />
                <button
                  type="button"
                  className="win-btn cfg-icon-danger"
                  aria-label={`${c.delete} ${m.name}`}
                  title={`${c.delete} ${m.name}`}
                  onClick={() => onConfirm({ kind: 'delete-mcp', name: m.name })}
                >
                  <Icon name="trash" />
                </button>
              </li>
            ))}
          </ul>
        )}
      </section>
      <section className="cfg-card" data-card="image">
        <div className="cfg-card-head">
          <div className="cfg-heading">
            <span className="cfg-eyebrow">{c.imageTool}</span>
            <h3>{imageReady ? c.configured : c.missing}</h3>
            <p className="cfg-muted">{c.imageToolHint}</p>
          </div>
          {imageReady ? <Badge tone="ok" icon="check" text={c.available} /> : <Badge tone="neutral" icon="info" text={c.notConfigured} />}
        </div>
        <dl className="cfg-items">
          <Item name="imageBaseUrl" label={c.imageBaseUrl} value={s.imageGenerationBaseUrl || DASH} />
          <Item name="imageModel" label={c.imageModel} value={imageModelOf(s)} />
        </dl>
        <div className="cfg-card-actions">
          <button type="button" className="btn primary" onClick={onOpenImage}>
            <Icon name="palette" />
            {c.configureImage}
          </button>
        </div>
      </section>
    </div>
  );
}

export interface AdvancedTabProps {
  copy: ConfigCopy;
  snapshot: CodexConfigSnapshot;
  onOpenFolder: () => void;
  onConfirm: (confirmation: Confirmation) => void;
  onEditRaw: () => void;
}

export function AdvancedTab({ copy: c, snapshot: s, onOpenFolder, onConfirm, onEditRaw }: AdvancedTabProps) {
  const broken = s.parseError !== null;
  return (
    <div className="cfg-tab" data-tab="advanced">
      <section className="cfg-card" data-card="diagnostics">
        <div className="cfg-card-head">
          <div className="cfg-heading">
            <span className="cfg-eyebrow">{c.diagnostics}</span>
            <h3>{broken ? c.connectionError : c.valid}</h3>
          </div>
          {broken ? <Badge tone="err" icon="alert" text={c.invalid} /> : <Badge tone="ok" icon="check" text={c.valid} />}
        </div>
        <dl className="cfg-rows">
          <div className="cfg-row" data-item="configFile">
            <dt>{c.configFile}</dt>
            <dd>
              <span className="mono cfg-path" title={s.path}>
                {s.path}
              </span>
              <button type="button" className="btn sm" onClick={onOpenFolder}>
                <Icon name="folder" />
                {c.openFolder}
              </button>
            </dd>
          </div>
          <div className="cfg-row" data-item="parseStatus">
            <dt>{c.parseStatus}</dt>
            <dd className={broken ? 'mono cfg-parse-error' : undefined}>{s.parseError ?? c.valid}</dd>
          </div>
          <div className="cfg-row" data-item="codexStatus">
            <dt>{c.codexStatus}</dt>
            <dd>{s.codexRunning ? c.running : c.stopped}</dd>
          </div>
          <div className="cfg-row" data-item="backup">
            <dt>{c.backup}</dt>
            <dd>{s.backupAvailable ? c.backupReady : c.noBackup}</dd>
          </div>
        </dl>
        <div className="cfg-card-actions">
          <button type="button" className="btn" disabled={!s.backupAvailable} onClick={() => onConfirm({ kind: 'restore' })}>
            <Icon name="refresh" />
            {c.restore}
          </button>
          <button type="button" className="btn primary" onClick={onEditRaw}>
            <Icon name="sliders" />
            {c.editRaw}
          </button>
        </div>
      </section>
    </div>
  );
}
