// The configuration screen's dialogs. They only draw and report; the screen
// owns every value, the busy key and the commands.
import { useId, useRef, type ReactNode } from 'react';
import { Sheet } from '../ui/Sheet';
import { Switch } from '../ui/Switch';
import { Icon } from '../ui/icons';
import type { ConfigCopy } from './copy';
import {
  BEHAVIOUR_OPTIONS,
  RELAY_PROVIDER_ID,
  isBlank,
  isDangerous,
  modelOptions,
  type BasicForm,
  type ProviderSummary,
} from './model';

export type DialogName = 'provider' | 'behavior' | 'credential' | 'image' | 'mcp' | 'raw';

export type Confirmation =
  | { kind: 'discard'; dialog: DialogName }
  | { kind: 'delete-mcp'; name: string }
  | { kind: 'delete-api-key' }
  | { kind: 'delete-image-key' }
  | { kind: 'restore' };

/** Read in every language: the close button's label does not follow the copy tables. */
export const CLOSE_LABEL = '关闭';

const FIRST_CONTROL = '.cfg-dialog-body *, .cfg-dialog-foot *';

export interface DialogShellProps {
  open: boolean;
  eyebrow: string;
  title: string;
  wide?: boolean;
  onDismiss: () => void;
  footer: ReactNode;
  children: ReactNode;
  name: string;
  /** Centred in both window modes, not only in the expanded one. */
  alwaysCentered?: boolean;
}

export function DialogShell({ open, eyebrow, title, wide = false, onDismiss, footer, children, name, alwaysCentered = false }: DialogShellProps) {
  const titleId = useId();
  return (
    <Sheet open={open} onDismiss={onDismiss} labelledBy={titleId} initialFocus={FIRST_CONTROL} centeredInExpanded alwaysCentered={alwaysCentered}>
      <div className={`cfg-dialog${wide ? ' cfg-dialog--wide' : ''}`} data-dialog={name}>
        <header className="cfg-dialog-head">
          <div className="cfg-dialog-heading">
            <span className="cfg-eyebrow">{eyebrow}</span>
            <h2 id={titleId} className="cfg-dialog-title">
              {title}
            </h2>
          </div>
          <button type="button" className="win-btn cfg-dialog-close" aria-label={CLOSE_LABEL} title={CLOSE_LABEL} onClick={onDismiss}>
            <Icon name="close" />
          </button>
        </header>
        <div className="cfg-dialog-body">{children}</div>
        <footer className="cfg-dialog-foot">{footer}</footer>
      </div>
    </Sheet>
  );
}

export function Field({ label, children, hint }: { label: string; children: ReactNode; hint?: string }) {
  return (
    <label className="cfg-field">
      <span className="cfg-field-label">{label}</span>
      {children}
      {hint && <span className="cfg-field-hint">{hint}</span>}
    </label>
  );
}

/** A key field: never filled or remembered by the browser, never spell-checked. */
export function KeyInput({ value, onChange, placeholder, shown = false }: { value: string; onChange: (v: string) => void; placeholder: string; shown?: boolean }) {
  return (
    <input
      className="text-field mono-field"
      type={shown ? 'text' : 'password'}
      autoComplete="new-password"
      spellCheck={false}
      autoCapitalize="off"
      autoCorrect="off"
      data-lpignore="true"
      data-1p-ignore=""
      name="cfg-api-key"
      value={value}
      placeholder={placeholder}
      onChange={(e) => onChange(e.target.value)}
    />
  );
}

export interface ProviderDialogProps {
  open: boolean;
  copy: ConfigCopy;
  step: 1 | 2 | 3;
  form: BasicForm;
  providers: ProviderSummary[];
  apiKey: string;
  apiKeyConfigured: boolean;
  fetchedModels: string[];
  fetchedFor: string | null;
  busy: string | null;
  onForm: (patch: Partial<BasicForm>) => void;
  onApiKey: (key: string) => void;
  onStep: (step: 1 | 2 | 3) => void;
  onFetchModels: () => void;
  onSave: () => void;
  onDismiss: () => void;
}

const initialOf = (p: ProviderSummary) => Array.from(p.name || p.id)[0]?.toUpperCase() ?? '?';

export function ProviderDialog(props: ProviderDialogProps) {
  const { copy: c, step, form, busy, onForm } = props;
  const locked = busy !== null;
  const titles = { 1: c.chooseProvider, 2: c.configureConnection, 3: c.chooseModel } as const;
  const matchesEntry = props.providers.some((p) => p.id === form.provider);
  const useSelect = props.fetchedFor !== null && props.fetchedFor === form.baseUrl && props.fetchedModels.length > 0;
  const nextDisabled = locked || (step === 2 && (isBlank(form.provider) || isBlank(form.baseUrl)));
  const saveDisabled = locked || isBlank(form.provider) || isBlank(form.baseUrl) || isBlank(form.model);

  const footer = (
    <>
      {step === 1 ? (
        <button type="button" className="btn ghost" disabled={locked} onClick={props.onDismiss}>
          {c.cancel}
        </button>
      ) : (
        <button type="button" className="btn ghost" disabled={locked} onClick={() => props.onStep((step - 1) as 1 | 2)}>
          {c.previous}
        </button>
      )}
      {step < 3 ? (
        <button type="button" className="btn primary" disabled={nextDisabled} onClick={() => props.onStep((step + 1) as 2 | 3)}>
          {c.next}
          <Icon name="chevron" />
        </button>
      ) : (
        <button type="button" className="btn primary" disabled={saveDisabled} onClick={props.onSave}>
          <Icon name="check" className={busy === 'provider' ? 'is-spinning' : undefined} />
          {c.saveAndEnable}
        </button>
      )}
    </>
  );

  return (
    <DialogShell open={props.open} name="provider" eyebrow={`${c.step} ${step} / 3`} title={titles[step]} wide onDismiss={props.onDismiss} footer={footer}>
      <ol className="cfg-steps" aria-hidden="true">
        {[1, 2, 3].map((n) => (
          <li key={n} className={n <= step ? 'is-active' : undefined} />
        ))}
      </ol>
      {step === 1 && (
        <div className="cfg-choice-grid">
          {props.providers.map((p) => (
            <button
              key={p.id}
              type="button"
              className={`cfg-choice${p.id === form.provider ? ' is-active' : ''}`}
              aria-pressed={p.id === form.provider}
              data-provider={p.id}
              onClick={() => onForm({ provider: p.id, baseUrl: p.baseUrl })}
            >
              <span className="cfg-initial" aria-hidden="true">
                {initialOf(p)}
              </span>
              <span className="cfg-choice-text">
                <span className="cfg-choice-name">
                  {p.name || p.id}
                  {p.id === RELAY_PROVIDER_ID && <span className="tag tag--accent">{c.recommended}</span>}
                </span>
                <span className="mono cfg-choice-line">{p.baseUrl || c.automatic}</span>
              </span>
            </button>
          ))}
          <button
            type="button"
            className={`cfg-choice${matchesEntry ? '' : ' is-active'}`}
            aria-pressed={!matchesEntry}
            data-provider=""
            onClick={() => onForm({ provider: '', baseUrl: '' })}
          >
            <span className="cfg-initial" aria-hidden="true">
              <Icon name="plus" />
            </span>
            <span className="cfg-choice-text">
              <span className="cfg-choice-name">{c.addProvider}</span>
              <span className="cfg-choice-line">{c.configureConnection}</span>
            </span>
          </button>
        </div>
      )}
      {step === 2 && (
        <div className="cfg-form">
          <p className="cfg-intro">{c.connectionHelp}</p>
          <Field label={c.provider}>
            <input
              className="text-field mono-field"
              value={form.provider}
              placeholder={c.providerPlaceholder}
              spellCheck={false}
              autoComplete="off"
              onChange={(e) => onForm({ provider: e.target.value })}
            />
          </Field>
          <Field label={c.baseUrl}>
            <input
              className="text-field mono-field"
              type="url"
              inputMode="url"
              value={form.baseUrl}
              placeholder="https://api.example.com/v1"
              spellCheck={false}
              autoComplete="off"
              onChange={(e) => onForm({ baseUrl: e.target.value })}
            />
          </Field>
          <Field label={c.apiKey} hint={c.apiKeyHint}>
            <KeyInput
              value={props.apiKey}
              onChange={props.onApiKey}
              placeholder={props.apiKeyConfigured ? `${c.configured} · ${c.apiKeyHint}` : c.apiKeyPlaceholder}
            />
          </Field>
        </div>
      )}
      {step === 3 && (
        <div className="cfg-form">
          <p className="cfg-intro">{c.connectionHelp}</p>
          <Field label={c.model}>
            <span className="cfg-model-row">
              {useSelect ? (
                <select className="text-field mono-field" value={form.model} onChange={(e) => onForm({ model: e.target.value })}>
                  {modelOptions(form.model, props.fetchedModels).map((m) => (
                    <option key={m} value={m}>
                      {m}
                    </option>
                  ))}
                </select>
              ) : (
                <input
                  className="text-field mono-field"
                  value={form.model}
                  placeholder={c.modelPlaceholder}
                  spellCheck={false}
                  autoComplete="off"
                  onChange={(e) => onForm({ model: e.target.value })}
                />
              )}
              <button type="button" className="btn" disabled={locked || isBlank(form.baseUrl)} onClick={props.onFetchModels}>
                <Icon name="refresh" className={busy === 'models' ? 'is-spinning' : undefined} />
                {c.fetchModels}
              </button>
            </span>
          </Field>
          <div className="cfg-path-preview">
            <span className="cfg-field-label">{c.currentPath}</span>
            <span className="mono" data-path-preview="">
              {`Codex → ${form.provider || 'Provider'} → ${form.model || 'Model'}`}
            </span>
            <span className="mono cfg-muted">{form.baseUrl || '—'}</span>
          </div>
        </div>
      )}
    </DialogShell>
  );
}

export interface CredentialDialogProps {
  open: boolean;
  copy: ConfigCopy;
  apiKey: string;
  shown: boolean;
  apiKeyConfigured: boolean;
  busy: string | null;
  onApiKey: (key: string) => void;
  onShown: (shown: boolean) => void;
  onSave: () => void;
  onDelete: () => void;
  onDismiss: () => void;
}

export function CredentialDialog(props: CredentialDialogProps) {
  const { copy: c, busy } = props;
  const switchLabel = useId();
  const footer = (
    <>
      <button type="button" className="btn ghost" onClick={props.onDismiss}>
        {c.cancel}
      </button>
      {props.apiKeyConfigured && (
        <button type="button" className="btn danger" disabled={busy !== null} onClick={props.onDelete}>
          <Icon name="trash" />
          {c.deleteApiKey}
        </button>
      )}
      <button type="button" className="btn primary" disabled={busy !== null || props.apiKey === ''} onClick={props.onSave}>
        <Icon name="shield" className={busy === 'api-key' ? 'is-spinning' : undefined} />
        {c.saveApiKey}
      </button>
    </>
  );
  return (
    <DialogShell open={props.open} name="credential" eyebrow={c.credentials} title={c.rotateKey} onDismiss={props.onDismiss} footer={footer}>
      <div className="cfg-form">
        <span className={`tag ${props.apiKeyConfigured ? 'tag--ok' : ''}`} data-key-state={props.apiKeyConfigured ? 'configured' : 'missing'}>
          {props.apiKeyConfigured ? c.configured : c.missing}
        </span>
        <Field label={c.apiKey} hint={c.apiKeyHint}>
          <KeyInput value={props.apiKey} onChange={props.onApiKey} placeholder={c.apiKeyPlaceholder} shown={props.shown} />
        </Field>
        <div className="cfg-switch-row">
          <span id={switchLabel}>{c.showApiKey}</span>
          <Switch checked={props.shown} onChange={props.onShown} labelledBy={switchLabel} disabled={props.apiKey === ''} />
        </div>
      </div>
    </DialogShell>
  );
}

export interface BehaviourDialogProps {
  open: boolean;
  copy: ConfigCopy;
  form: BasicForm;
  dirty: boolean;
  busy: string | null;
  onForm: (patch: Partial<BasicForm>) => void;
  onSave: () => void;
  onDismiss: () => void;
}

type SelectField = keyof typeof BEHAVIOUR_OPTIONS;
const SELECTS: readonly (readonly [SelectField, 'reasoning' | 'personality' | 'approvalPolicy' | 'sandboxMode'])[] = [
  ['reasoningEffort', 'reasoning'],
  ['personality', 'personality'],
  ['approvalPolicy', 'approvalPolicy'],
  ['sandboxMode', 'sandboxMode'],
];
const SWITCHES = ['goalMode', 'disableResponseStorage', 'imageGenerationCompatibility'] as const;

export function BehaviourDialog(props: BehaviourDialogProps) {
  const { copy: c, form, busy } = props;
  const idBase = useId();
  const footer = (
    <>
      <button type="button" className="btn ghost" onClick={props.onDismiss}>
        {c.cancel}
      </button>
      <button type="button" className="btn primary" disabled={busy !== null || !props.dirty} onClick={props.onSave}>
        <Icon name="check" className={busy === 'behavior' ? 'is-spinning' : undefined} />
        {c.saveBehavior}
      </button>
    </>
  );
  return (
    <DialogShell open={props.open} name="behavior" eyebrow={c.behaviorSummary} title={c.editBehavior} wide onDismiss={props.onDismiss} footer={footer}>
      <div className="cfg-form">
        <div className="cfg-two-columns">
          {SELECTS.map(([field, label]) => (
            <Field key={field} label={c[label]}>
              <select className="text-field" data-field={field} value={form[field]} onChange={(e) => props.onForm({ [field]: e.target.value })}>
                <option value="">{c.automatic}</option>
                {BEHAVIOUR_OPTIONS[field].map(([value, text]) => (
                  <option key={value} value={value}>
                    {text}
                  </option>
                ))}
              </select>
            </Field>
          ))}
        </div>
        {SWITCHES.map((field) => (
          <div key={field} className="cfg-switch-row" data-field={field}>
            <span className="cfg-switch-text">
              <span id={`${idBase}-${field}`}>{c[field]}</span>
              {field === 'imageGenerationCompatibility' && <span className="cfg-field-hint">{c.imageGenerationCompatibilityHint}</span>}
            </span>
            <Switch checked={form[field]} onChange={(on) => props.onForm({ [field]: on })} labelledBy={`${idBase}-${field}`} />
          </div>
        ))}
        {isDangerous(form) && <DangerNote text={c.dangerousCombination} />}
      </div>
    </DialogShell>
  );
}

export function DangerNote({ text }: { text: string }) {
  return (
    <p className="cfg-danger" role="alert">
      <Icon name="alert" />
      <span>{text}</span>
    </p>
  );
}

interface ConfirmationText {
  title: string;
  body: string;
  action: string;
  danger: boolean;
}

export function confirmationText(c: ConfigCopy, confirmation: Confirmation): ConfirmationText {
  switch (confirmation.kind) {
    case 'discard':
      return { title: c.discardTitle, body: c.discardBody, action: c.discard, danger: true };
    case 'delete-mcp':
      // Split and joined rather than substituted, so a name is only ever text.
      return { title: c.delete, body: c.confirmDeleteMcp.split('{name}').join(confirmation.name), action: c.delete, danger: true };
    case 'delete-api-key':
      return { title: c.deleteApiKey, body: c.confirmDeleteApiKey, action: c.deleteApiKey, danger: true };
    case 'delete-image-key':
      return { title: c.deleteImageApiKey, body: c.confirmDeleteImageKey, action: c.deleteImageApiKey, danger: true };
    case 'restore':
      return { title: c.restore, body: c.confirmRestore, action: c.restore, danger: false };
  }
}

export interface ConfirmationDialogProps {
  confirmation: Confirmation | null;
  copy: ConfigCopy;
  busy: string | null;
  onFirst: () => void;
  onAction: () => void;
  onClose: () => void;
}

export function ConfirmationDialog({ confirmation, copy: c, busy, onFirst, onAction, onClose }: ConfirmationDialogProps) {
  const titleId = useId();
  const bodyId = useId();
  const locked = busy !== null;
  // The last kind stays drawn while the sheet closes.
  const last = useRef(confirmation);
  if (confirmation) last.current = confirmation;
  const drawn = confirmation ?? last.current;
  const text = drawn ? confirmationText(c, drawn) : null;
  return (
    <Sheet open={confirmation !== null} onDismiss={onClose} labelledBy={titleId} describedBy={bodyId} centeredInExpanded>
      {text && drawn && (
        <div className={`cfg-confirm${text.danger ? ' is-danger' : ''}`} data-confirm={drawn.kind}>
          <span className="cfg-confirm-icon" aria-hidden="true">
            <Icon name={text.danger ? 'alert' : 'refresh'} />
          </span>
          <span className="cfg-eyebrow">{c.advanced}</span>
          <h2 id={titleId}>{text.title}</h2>
          <p id={bodyId}>{text.body}</p>
          <div className="sheet-actions">
            <button type="button" className="btn ghost" onClick={onFirst}>
              {drawn.kind === 'discard' ? c.keepEditing : c.cancel}
            </button>
            <button type="button" className={`btn ${text.danger ? 'danger' : 'primary'}`} disabled={locked} onClick={onAction}>
              <Icon name={text.danger ? 'trash' : 'refresh'} className={locked ? 'is-spinning' : undefined} />
              {text.action}
            </button>
          </div>
        </div>
      )}
    </Sheet>
  );
}
