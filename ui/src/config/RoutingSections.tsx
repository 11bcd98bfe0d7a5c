// The routing panel's sections, top to bottom. They only draw and report;
// the panel owns the status, the busy key and every command.
import { Icon } from '../ui/icons';
import { Field, KeyInput } from './ConfigDialogs';
import { ROUTING_TEXTS as T } from './routingTexts';
import {
  ACCOUNT_STATE_TEXT,
  DEFAULT_PORT,
  RELAY_ROUTES,
  accountName,
  availabilityText,
  connectionState,
  dollars,
  environmentSummary,
  headingModelCount,
  heroLabel,
  isReady,
  stepReached,
  usagePercent,
  type CustomRoute,
  type DisplayedRoute,
  type QuorixEnvironment,
  type QuorixStatus,
} from './routingModel';

const spinIf = (on: boolean) => (on ? 'is-spinning' : undefined);

export function Hero({ status, busy, onConnect }: { status: QuorixStatus | null; busy: string | null; onConnect: () => void }) {
  const connected = status?.connectionStatus === 'connected';
  const icon = busy === 'install' ? <Icon name="loader" className="is-spinning" /> : <Icon name={status?.connectionStatus === 'error' ? 'refresh' : 'globe'} />;
  return (
    <header className="qx-hero">
      <div className="qx-hero-text">
        <p className="qx-kicker">
          <span className="qx-kicker-dot" aria-hidden="true" />
          <span>{T.kicker}</span>
          <span className="qx-chip">{T.chip}</span>
        </p>
        <h3 className="qx-hero-title">{T.heroTitle}</h3>
        <p className="qx-hero-line">{T.heroLine}</p>
        {connected ? (
          <p className="qx-hero-state">
            {T.heroConnected}
            <small>{status.account ? accountName(status.account, T.subscriptionAccount) : T.subscriptionAccount}</small>
          </p>
        ) : (
          <button type="button" className="btn primary qx-hero-button" disabled={busy !== null} onClick={onConnect}>
            {icon}
            {heroLabel(status)}
          </button>
        )}
      </div>
      <div className="qx-orbit" aria-hidden="true">
        <span className="qx-ring qx-ring--outer" />
        <span className="qx-ring qx-ring--inner" />
        <span className="qx-core">
          <span className="qx-core-letter">{T.orbitCore}</span>
          <span className="qx-core-word">{T.orbitCodex}</span>
        </span>
        {RELAY_ROUTES.map((r, i) => (
          <span key={r.id} className={`qx-node qx-node--${i} qx-accent--${r.accent}`}>
            {r.initial}
          </span>
        ))}
      </div>
    </header>
  );
}

export function EnvironmentSection({ environment: env }: { environment: QuorixEnvironment }) {
  return (
    <section className="cfg-card qx-env" aria-label={T.environmentSection}>
      <div className="qx-env-text">
        <span className="qx-label">{`${T.environmentLabel}${env.platform} / ${env.architecture}`}</span>
        <strong className="qx-env-summary">{environmentSummary(env)}</strong>
        {env.detail !== '' && <span className="cfg-muted">{env.detail}</span>}
      </div>
      <span className={`cfg-badge${env.supported ? ' cfg-badge--ok' : ''}`}>{env.supported ? T.envSupported : T.envNeedsWork}</span>
    </section>
  );
}

export interface AccountCardProps {
  status: QuorixStatus | null;
  busy: string | null;
  onManage: () => void;
  onSignOut: () => void;
}

export function AccountCard({ status, busy, onManage, onSignOut }: AccountCardProps) {
  const state = connectionState(status);
  const words = ACCOUNT_STATE_TEXT[state];
  const account = status?.account ?? null;
  const sub = account?.subscriptions[0] ?? null;
  const connected = state === 'connected';
  return (
    <section className={`cfg-card qx-account qx-account--${state}`} aria-label={T.accountLabel} data-state={state}>
      <div className="qx-account-head">
        <span className="qx-account-icon" aria-hidden="true">
          <Icon name={connected ? 'check' : state === 'error' ? 'alert' : 'globe'} />
        </span>
        <div className="qx-account-text">
          <span className="qx-label">{T.accountLabel}</span>
          <strong className="qx-account-title">{words.title}</strong>
          <span className="cfg-muted">{words.line}</span>
        </div>
        {connected && (
          <button type="button" className="btn sm" disabled={busy !== null} onClick={onManage}>
            <Icon name="sliders" className={spinIf(busy !== null)} />
            {T.manageConnection}
          </button>
        )}
      </div>
      {account && (
        <dl className="qx-account-rows">
          <div data-row="user">
            <dt>{T.rowUser}</dt>
            <dd>{accountName(account, T.defaultUser)}</dd>
          </div>
          <div data-row="plan">
            <dt>{T.rowPlan}</dt>
            <dd>{sub?.groupName ?? T.defaultPlan}</dd>
          </div>
          <div data-row="remaining">
            <dt>{T.rowRemaining}</dt>
            <dd>{sub && sub.monthlyLimitUsd > 0 ? dollars(sub.monthlyRemainingUsd) : T.byQuota}</dd>
          </div>
          <div data-row="balance">
            <dt>{T.rowBalance}</dt>
            <dd>{dollars(account.balance)}</dd>
          </div>
        </dl>
      )}
      {account && sub && (
        <div className="qx-usage">
          <p className="qx-usage-line">
            <span>{`${T.usagePrefix}${dollars(sub.monthlyUsedUsd)} / ${sub.monthlyLimitUsd > 0 ? dollars(sub.monthlyLimitUsd) : T.unlimited}`}</span>
            <span>{`${sub.daysRemaining}${T.daysSuffix}`}</span>
          </p>
          <div className="qx-usage-bar" data-percent={usagePercent(sub)}>
            <span style={{ width: `${usagePercent(sub)}%` }} />
          </div>
        </div>
      )}
      {connected && (
        <button type="button" className="btn ghost qx-sign-out" disabled={busy !== null} onClick={onSignOut}>
          {busy === 'disconnect' ? T.signingOut : T.signOut}
        </button>
      )}
    </section>
  );
}

const STEPS = [T.stepDetect, T.stepConnect, T.stepSync, T.stepDone];

export function ProgressSteps({ status }: { status: QuorixStatus | null }) {
  const reached = stepReached(status);
  return (
    <ol className="qx-steps" aria-label={T.progressLabel} data-step={reached}>
      {STEPS.map((label, i) => (
        <li key={label} className={i <= reached ? 'is-active' : undefined}>
          <span className="qx-step-number">{`0${i + 1}`}</span>
          <span>{label}</span>
        </li>
      ))}
    </ol>
  );
}

export interface ConnectPanelProps {
  installed: boolean;
  busy: string | null;
  onRelay: () => void;
  onManual: () => void;
}

export function ConnectPanel({ installed, busy, onRelay, onManual }: ConnectPanelProps) {
  return (
    <section className="cfg-card qx-connect">
      <div className="cfg-card-head">
        <div className="cfg-heading">
          <span className="qx-label">{T.startHere}</span>
          <h4>{T.connectHeading}</h4>
        </div>
        <span className="qx-index">{T.connectIndex}</span>
      </div>
      <ul className="qx-methods" aria-label={T.methodsLabel}>
        <li>
          <button type="button" className="qx-method" data-method="relay" disabled={busy !== null} onClick={onRelay}>
            <Icon name="globe" />
            <span className="qx-method-text">
              <strong>{installed ? T.relayCardInstalled : T.relayCardMissing}</strong>
              <span className="cfg-muted">{T.relayCardLine}</span>
            </span>
            <span className="qx-arrow" aria-hidden="true">
              {T.relayCardArrow}
            </span>
          </button>
        </li>
        <li>
          <button type="button" className="qx-method" data-method="manual" disabled={busy !== null} onClick={onManual}>
            <Icon name="plus" />
            <span className="qx-method-text">
              <strong>{T.manualCard}</strong>
              <span className="cfg-muted">{T.manualCardLine}</span>
            </span>
            <span className="qx-arrow" aria-hidden="true">
              {T.manualCardArrow}
            </span>
          </button>
        </li>
      </ul>
      <p className="qx-note">
        <Icon name="shield" />
        <span>{T.connectNote}</span>
      </p>
    </section>
  );
}

export interface RoutesPanelProps {
  status: QuorixStatus | null;
  routes: DisplayedRoute[];
  focus: DisplayedRoute;
  selected: string;
  busy: string | null;
  checking: boolean;
  onSelect: (id: string) => void;
  onSync: () => void;
  onRemove: (model: string) => void;
  onLock: () => void;
  onCheck: () => void;
}

export function RoutesPanel({ status, routes, focus, selected, busy, checking, onSelect, onSync, onRemove, onLock, onCheck }: RoutesPanelProps) {
  const installed = status?.installed === true;
  return (
    <section className="cfg-card qx-routes">
      <div className="cfg-card-head">
        <div className="cfg-heading">
          <span className="qx-label">{T.routesLabel}</span>
          <h4>{`${T.routesPrefix}${headingModelCount(status)}${T.modelsSuffix}`}</h4>
        </div>
        <button type="button" className="btn sm" data-action="sync" disabled={!installed || busy !== null} onClick={onSync}>
          <Icon name="refresh" className={spinIf(busy === 'sync')} />
          {T.sync}
        </button>
      </div>
      <ul className="qx-route-list">
        {routes.map((r) => {
          const isSelected = r.id === selected;
          return (
            <li key={r.id}>
              <button
                type="button"
                className={`qx-route${isSelected ? ' is-selected' : ''}`}
                aria-pressed={isSelected}
                data-route={r.id}
                onClick={() => onSelect(r.id)}
              >
                <span className={`qx-initial qx-accent--${r.accent}`} aria-hidden="true">
                  {r.initial}
                </span>
                <span className="qx-route-text">
                  <span className="qx-route-name">
                    <strong>{r.label}</strong>
                    <span className="cfg-muted">{r.provider}</span>
                    <span className={`qx-avail qx-avail--${r.availability || 'unknown'}`}>{availabilityText(r.availability)}</span>
                  </span>
                  <span className="qx-route-line mono">{`${T.defaultPrefix}${r.model}`}</span>
                </span>
                <span className="qx-route-count">{`${r.count}${T.modelsSuffix}`}</span>
                <Icon name={r.locked || isSelected ? 'check' : 'chevron'} />
              </button>
            </li>
          );
        })}
      </ul>
      <div className="qx-manager">
        <div className="qx-manager-head">
          <span className="qx-label">{T.managerLabel}</span>
          <strong>{`${focus.label} · ${focus.count}${T.modelsSuffix}`}</strong>
          <span className="cfg-muted">{T.managerHint}</span>
        </div>
        <ul className="qx-models">
          {focus.models.map((model) => (
            <li key={model} className="qx-model">
              <span className="mono">{model}</span>
              <button type="button" className="btn sm ghost" disabled={busy !== null} onClick={() => onRemove(model)}>
                <Icon name="trash" />
                {T.remove}
              </button>
            </li>
          ))}
        </ul>
      </div>
      <div className="qx-default">
        <div className="qx-default-text">
          <span className="qx-label">{T.currentDefault}</span>
          <strong className="mono">{focus.model}</strong>
          <span className="cfg-badge">{focus.label}</span>
        </div>
        <div className="qx-default-actions">
          <button type="button" className="btn sm primary" data-action="lock" disabled={busy !== null} onClick={onLock}>
            <Icon name={focus.locked ? 'check' : 'shield'} />
            {focus.locked ? T.locked : T.lock}
          </button>
          <button type="button" className="btn sm" data-action="check" disabled={checking || !installed} onClick={onCheck}>
            <Icon name="refresh" className={spinIf(checking)} />
            {checking ? T.checking : T.check}
          </button>
        </div>
      </div>
    </section>
  );
}

export interface RuntimeSectionProps {
  status: QuorixStatus | null;
  busy: string | null;
  advancedOpen: boolean;
  onConsole: () => void;
  onToggleAdvanced: () => void;
}

export function RuntimeSection({ status, busy, advancedOpen, onConsole, onToggleAdvanced }: RuntimeSectionProps) {
  const installed = status?.installed === true;
  const ready = isReady(status);
  return (
    <section className="cfg-card qx-runtime">
      <span className="qx-mark" aria-hidden="true">
        {T.runtimeMark}
      </span>
      <div className="qx-runtime-text">
        <span className="qx-label">{T.runtimeLabel}</span>
        <strong>{status && installed ? `Quorix ${status.version ?? T.installedFallback} · ${ready ? T.ready : T.waitingStart}` : T.notInstalled}</strong>
        <span className="qx-runtime-line">
          <span className={`qx-dot${ready ? ' is-lit' : ''}`} aria-hidden="true" />
          <span>{status && installed ? `${T.portPrefix}${status.port} · ${status.modelCount ?? 0}${T.modelsSuffix}` : T.notInstalledLine}</span>
        </span>
      </div>
      <div className="qx-runtime-actions">
        <button type="button" className="btn sm" data-action="console" disabled={!installed || busy !== null} onClick={onConsole}>
          <Icon name="external" />
          {T.openConsole}
        </button>
        <button type="button" className="btn sm ghost" aria-expanded={advancedOpen} onClick={onToggleAdvanced}>
          <Icon name="sliders" />
          {advancedOpen ? T.collapseAdvanced : T.advanced}
        </button>
      </div>
    </section>
  );
}

const plainText = { autoComplete: 'off', spellCheck: false, autoCapitalize: 'off', autoCorrect: 'off' } as const;

export function CustomRouteFields({ custom, onCustom }: { custom: CustomRoute; onCustom: (patch: Partial<CustomRoute>) => void }) {
  return (
    <div className="qx-custom" data-custom-route="">
      <Field label={T.routeId}>
        <input className="text-field mono-field" {...plainText} value={custom.id} onChange={(e) => onCustom({ id: e.target.value })} />
      </Field>
      <Field label={T.displayName}>
        <input className="text-field" {...plainText} value={custom.label} onChange={(e) => onCustom({ label: e.target.value })} />
      </Field>
      <Field label={T.baseUrl}>
        <input
          className="text-field mono-field"
          {...plainText}
          inputMode="url"
          placeholder={T.baseUrlPlaceholder}
          value={custom.baseUrl}
          onChange={(e) => onCustom({ baseUrl: e.target.value })}
        />
      </Field>
      <Field label={T.modelId}>
        <input className="text-field mono-field" {...plainText} placeholder={T.modelPlaceholder} value={custom.model} onChange={(e) => onCustom({ model: e.target.value })} />
      </Field>
      <Field label={T.apiKey}>
        <KeyInput value={custom.apiKey} placeholder="" onChange={(apiKey) => onCustom({ apiKey })} />
      </Field>
    </div>
  );
}

export interface AdvancedSectionProps {
  status: QuorixStatus | null;
  busy: string | null;
  keys: Readonly<Record<string, string>>;
  customOn: boolean;
  custom: CustomRoute;
  canSave: boolean;
  onKey: (routeId: string, value: string) => void;
  onToggleCustom: () => void;
  onCustom: (patch: Partial<CustomRoute>) => void;
  onRestore: () => void;
  onSave: () => void;
}

export function AdvancedSection(props: AdvancedSectionProps) {
  const { status, busy, keys, customOn, custom } = props;
  return (
    <section className="cfg-card qx-advanced" data-section="advanced">
      <div className="cfg-card-head">
        <div className="cfg-heading">
          <span className="qx-label">{T.advanced}</span>
          <span className="cfg-muted">{T.advancedHint}</span>
        </div>
        <button type="button" className="btn sm" disabled={!status?.backupAvailable || busy !== null} onClick={props.onRestore}>
          <Icon name="refresh" />
          {T.restore}
        </button>
      </div>
      <div className="qx-readonly">
        <Field label={T.localPort}>
          <input className="text-field mono-field" readOnly value={String(status?.port ?? DEFAULT_PORT)} />
        </Field>
        <Field label={T.catalog}>
          <input className="text-field mono-field" readOnly value={status?.catalogPath || T.catalogFallback} />
        </Field>
      </div>
      <div className="qx-keys">
        <div className="cfg-heading">
          <span className="qx-label">{T.keyEditor}</span>
          <span className="cfg-muted">{T.keyEditorHint}</span>
        </div>
        {RELAY_ROUTES.map((r) => (
          <Field key={r.id} label={`${r.label}${T.apiKeySuffix}`}>
            <KeyInput value={keys[r.id] ?? ''} placeholder={T.keyPlaceholder} onChange={(value) => props.onKey(r.id, value)} />
          </Field>
        ))}
        <button type="button" className="btn sm ghost" aria-pressed={customOn} onClick={props.onToggleCustom}>
          <Icon name="plus" />
          {customOn ? T.removeCustom : T.addCustom}
        </button>
        {customOn && <CustomRouteFields custom={custom} onCustom={props.onCustom} />}
        <button
          type="button"
          className="btn primary"
          data-action="save"
          disabled={!status?.installed || !props.canSave || busy !== null}
          onClick={props.onSave}
        >
          <Icon name="check" className={spinIf(busy === 'save')} />
          {busy === 'save' ? T.saving : T.saveAndSync}
        </button>
      </div>
    </section>
  );
}
