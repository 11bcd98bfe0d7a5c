// The MCP, image and raw-editor dialogs. Like the screen's other dialogs they
// only draw and report; the values live in useConfigTools.
import { useId } from 'react';
import { SegmentedControl } from '../ui/SegmentedControl';
import { Switch } from '../ui/Switch';
import { Icon } from '../ui/icons';
import type { ConfigCopy } from './copy';
import { DialogShell, Field, KeyInput } from './ConfigDialogs';
import { modelOptions, type CodexConfigSnapshot } from './model';
import { imageSaveBlocked, mcpSaveBlocked, type McpTransport } from './tools';
import type { ConfigTools } from './useConfigTools';

interface ToolDialogProps {
  copy: ConfigCopy;
  tools: ConfigTools;
  snapshot: CodexConfigSnapshot;
  busy: string | null;
  onDismiss: () => void;
}

export interface ToolDialogsProps extends ToolDialogProps {
  shown: (name: 'image' | 'mcp' | 'raw') => boolean;
  onDeleteImageKey: () => void;
}

export function ToolDialogs({ shown, onDeleteImageKey, ...props }: ToolDialogsProps) {
  return (
    <>
      <McpDialog {...props} open={shown('mcp')} />
      <ImageDialog {...props} open={shown('image')} onDeleteKey={onDeleteImageKey} />
      <RawEditorDialog {...props} open={shown('raw')} />
    </>
  );
}

const TRANSPORTS: readonly { value: McpTransport; label: string }[] = [
  { value: 'stdio', label: 'stdio' },
  { value: 'http', label: 'HTTP' },
];

function McpDialog({ copy: c, tools, snapshot, busy, onDismiss, open }: ToolDialogProps & { open: boolean }) {
  const enabledLabel = useId();
  const form = tools.mcpForm;
  const locked = busy !== null;
  const title = form && form.name.trim() !== '' ? form.name : c.newMcp;
  const server = form?.originalName != null ? snapshot.mcpServers.find((m) => m.name === form.originalName) : undefined;
  const saveDisabled = locked || !form || mcpSaveBlocked(form) || !tools.isDirty('mcp');
  const footer = (
    <>
      <button type="button" className="btn ghost" onClick={onDismiss}>
        {c.cancel}
      </button>
      <button type="button" className="btn primary" disabled={saveDisabled} onClick={() => void tools.saveMcp()}>
        <Icon name="check" className={busy === 'mcp' ? 'is-spinning' : undefined} />
        {c.saveMcp}
      </button>
    </>
  );
  return (
    <DialogShell
      open={open && form !== null}
      name="mcp"
      eyebrow={form?.originalName != null ? c.editMcp : c.newMcp}
      title={title}
      wide
      onDismiss={onDismiss}
      footer={footer}
    >
      {form && (
        <div className="cfg-form">
          <Field label={c.name}>
            <input
              className="text-field mono-field"
              value={form.name}
              placeholder={c.namePlaceholder}
              spellCheck={false}
              autoComplete="off"
              onChange={(e) => tools.patchMcp({ name: e.target.value })}
            />
          </Field>
          <div className="cfg-field">
            <span className="cfg-field-label">{c.transport}</span>
            <SegmentedControl<McpTransport>
              className="cfg-transport"
              label={c.transport}
              value={form.transport}
              options={TRANSPORTS}
              onChange={(transport) => tools.patchMcp({ transport })}
            />
          </div>
          {form.transport === 'stdio' ? (
            <>
              <Field label={c.command}>
                <input
                  className="text-field mono-field"
                  value={form.command}
                  placeholder={c.commandPlaceholder}
                  spellCheck={false}
                  autoComplete="off"
                  onChange={(e) => tools.patchMcp({ command: e.target.value })}
                />
              </Field>
              <Field label={c.args}>
                <textarea
                  className="text-field mono-field cfg-args"
                  rows={4}
                  value={form.argsText}
                  spellCheck={false}
                  autoComplete="off"
                  onChange={(e) => tools.patchMcp({ argsText: e.target.value })}
                />
              </Field>
            </>
          ) : (
            <Field label={c.url}>
              <input
                className="text-field mono-field"
                type="url"
                inputMode="url"
                value={form.url}
                placeholder="https://example.com/mcp"
                spellCheck={false}
                autoComplete="off"
                onChange={(e) => tools.patchMcp({ url: e.target.value })}
              />
            </Field>
          )}
          <div className="cfg-switch-row">
            <span id={enabledLabel}>{c.enabled}</span>
            <Switch checked={form.enabled} onChange={(enabled) => tools.patchMcp({ enabled })} labelledBy={enabledLabel} />
          </div>
          {server?.hasSensitiveValues && (
            <p className="cfg-note" data-note="sensitive-kept">
              <Icon name="shield" />
              <span>{c.sensitiveKept}</span>
            </p>
          )}
        </div>
      )}
    </DialogShell>
  );
}

function ImageDialog({ copy: c, tools, snapshot, busy, onDismiss, open, onDeleteKey }: ToolDialogProps & { open: boolean; onDeleteKey: () => void }) {
  const { key, model, baseUrl, models } = tools.image;
  const locked = busy !== null;
  const stored = snapshot.imageGenerationApiKeyConfigured;
  const footer = (
    <>
      <button type="button" className="btn ghost" onClick={onDismiss}>
        {c.cancel}
      </button>
      {stored && (
        <button type="button" className="btn danger" disabled={locked} onClick={onDeleteKey}>
          <Icon name="trash" />
          {c.deleteImageApiKey}
        </button>
      )}
      <button type="button" className="btn primary" disabled={locked || imageSaveBlocked({ key, model, baseUrl })} onClick={() => void tools.saveImage()}>
        <Icon name="shield" className={busy === 'image-api-key' ? 'is-spinning' : undefined} />
        {c.saveImageApiKey}
      </button>
    </>
  );
  return (
    <DialogShell open={open} name="image" eyebrow={c.imageTool} title={c.configureImage} wide onDismiss={onDismiss} footer={footer}>
      <div className="cfg-form">
        <Field label={c.imageBaseUrl}>
          <input
            className="text-field mono-field"
            type="url"
            inputMode="url"
            value={baseUrl}
            placeholder="https://api.example.com/v1"
            spellCheck={false}
            autoComplete="off"
            onChange={(e) => tools.setImageBaseUrl(e.target.value)}
          />
        </Field>
        <Field label={c.imageModel}>
          <span className="cfg-model-row">
            {models.length > 0 ? (
              <select className="text-field mono-field" value={model} onChange={(e) => tools.setImageModel(e.target.value)}>
                {modelOptions(model, models).map((m) => (
                  <option key={m} value={m}>
                    {m}
                  </option>
                ))}
              </select>
            ) : (
              <input
                className="text-field mono-field"
                value={model}
                placeholder={c.imageModelPlaceholder}
                spellCheck={false}
                autoComplete="off"
                onChange={(e) => tools.setImageModel(e.target.value)}
              />
            )}
            {/* The fetch uses the key and address already stored, so it waits for a stored key. */}
            <button type="button" className="btn" disabled={locked || !stored} onClick={() => void tools.fetchImageModels()}>
              <Icon name="refresh" className={busy === 'image-models' ? 'is-spinning' : undefined} />
              {c.fetchImageModels}
            </button>
          </span>
        </Field>
        <Field label={c.imageApiKey} hint={c.apiKeyHint}>
          <KeyInput value={key} onChange={tools.setImageKey} placeholder={c.imageApiKeyPlaceholder} />
        </Field>
      </div>
    </DialogShell>
  );
}

function RawEditorDialog({ copy: c, tools, snapshot, busy, onDismiss, open }: ToolDialogProps & { open: boolean }) {
  const switchLabel = useId();
  const { text, baseline, secretsShown } = tools.raw;
  const locked = busy !== null;
  const changed = text !== baseline;
  const footer = (
    <>
      <button type="button" className="btn ghost" onClick={onDismiss}>
        {c.cancel}
      </button>
      <button type="button" className="btn" disabled={locked} onClick={() => void tools.validateRaw()}>
        <Icon name="check" className={busy === 'validate' ? 'is-spinning' : undefined} />
        {c.validate}
      </button>
      <button type="button" className="btn primary" disabled={locked || !secretsShown || !changed} onClick={() => void tools.saveRaw()}>
        <Icon name="check" className={busy === 'raw' ? 'is-spinning' : undefined} />
        {c.saveRaw}
      </button>
    </>
  );
  return (
    <DialogShell open={open} name="raw" eyebrow={c.advanced} title={c.editRaw} wide onDismiss={onDismiss} footer={footer}>
      <div className="cfg-form">
        <div className="cfg-switch-row">
          <span id={switchLabel}>{c.showSecrets}</span>
          <Switch checked={secretsShown} onChange={tools.setSecretsShown} labelledBy={switchLabel} />
        </div>
        {!secretsShown && (
          <p className="cfg-note" data-note="hidden">
            <Icon name="shield" />
            <span>{c.hiddenHint}</span>
          </p>
        )}
        <textarea
          className="text-field mono-field cfg-raw"
          aria-label="config.toml"
          spellCheck={false}
          autoComplete="off"
          autoCapitalize="off"
          autoCorrect="off"
          wrap="off"
          rows={10}
          data-secrets={secretsShown ? 'shown' : 'hidden'}
          readOnly={!secretsShown}
          value={secretsShown ? text : snapshot.redactedRaw}
          onChange={(e) => {
            if (secretsShown) tools.setRawText(e.target.value);
          }}
        />
        {changed && (
          <p className="cfg-note cfg-note--warn" data-note="raw-dirty">
            <Icon name="info" />
            <span>{c.rawDirty}</span>
          </p>
        )}
      </div>
    </DialogShell>
  );
}
