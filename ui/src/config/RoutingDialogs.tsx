// The routing panel's dialogs: the connect dialog (browser sign-in or a
// manual provider), the success dialog after a sign-in, and the removal
// question. Each keeps drawing its last content while its sheet closes.
import { useId, useRef } from 'react';
import { Sheet } from '../ui/Sheet';
import { Banner } from '../ui/Banner';
import { Icon } from '../ui/icons';
import { DialogShell } from './ConfigDialogs';
import { CustomRouteFields } from './RoutingSections';
import { ROUTING_TEXTS as T } from './routingTexts';
import { isReady, type CustomRoute, type QuorixStatus } from './routingModel';

export type ConnectDialogKind = 'relay' | 'manual';

export interface Removal {
  routeId: string;
  model: string;
}

function useLast<V>(value: V | null): V | null {
  const last = useRef(value);
  if (value !== null) last.current = value;
  return value ?? last.current;
}

export interface ConnectDialogProps {
  kind: ConnectDialogKind | null;
  busy: string | null;
  signInError: string | null;
  custom: CustomRoute;
  customComplete: boolean;
  onCustom: (patch: Partial<CustomRoute>) => void;
  onSignIn: () => void;
  onSave: () => void;
  onClose: () => void;
}

export function ConnectDialog({ kind, busy, signInError, custom, customComplete, onCustom, onSignIn, onSave, onClose }: ConnectDialogProps) {
  const drawn = useLast(kind) ?? 'relay';
  const relay = drawn === 'relay';
  const footer = relay ? (
    <button type="button" className="btn ghost" onClick={onClose}>
      {T.close}
    </button>
  ) : (
    <>
      <button type="button" className="btn ghost" onClick={onClose}>
        {T.cancel}
      </button>
      <button type="button" className="btn primary" disabled={!customComplete || busy !== null} onClick={onSave}>
        <Icon name="check" className={busy === 'save' ? 'is-spinning' : undefined} />
        {busy === 'save' ? T.manualSaving : T.manualSave}
      </button>
    </>
  );
  return (
    <DialogShell
      open={kind !== null}
      name={`routing-${drawn}`}
      eyebrow={T.connectEyebrow}
      title={relay ? T.heroConnect : T.manualCard}
      onDismiss={onClose}
      footer={footer}
      alwaysCentered
    >
      {relay ? (
        <>
          <p className="cfg-intro">{T.relayBody}</p>
          {signInError !== null && (
            <Banner tone="err">
              <p className="banner-text">{signInError}</p>
            </Banner>
          )}
          <button type="button" className="btn primary big qx-sign-in" disabled={busy !== null} onClick={onSignIn}>
            {busy === 'oauth' ? <Icon name="loader" className="is-spinning" /> : <Icon name="globe" />}
            {busy === 'oauth' ? T.waitingBrowser : T.browserSignIn}
          </button>
          <p className="qx-note">
            <Icon name="shield" />
            <span>{T.relayNote}</span>
          </p>
        </>
      ) : (
        <>
          <p className="cfg-intro">{T.manualBody}</p>
          <CustomRouteFields custom={custom} onCustom={onCustom} />
        </>
      )}
    </DialogShell>
  );
}

export function SuccessDialog({ status, onClose }: { status: QuorixStatus | null; onClose: () => void }) {
  const drawn = useLast(status);
  return (
    <DialogShell
      open={status !== null}
      name="routing-success"
      eyebrow={T.successEyebrow}
      title={T.successTitle}
      onDismiss={onClose}
      alwaysCentered
      footer={
        <button type="button" className="btn primary" onClick={onClose}>
          {T.done}
        </button>
      }
    >
      {drawn && (
        <div className="qx-success">
          <p className="qx-success-check">
            <Icon name="check" />
            <span>{T.successCheck}</span>
          </p>
          <p className="qx-success-service">{`${T.successService}${isReady(drawn) ? T.ready : T.successSaved}`}</p>
          <p className="qx-note">{T.successNote}</p>
          <dl className="qx-account-rows">
            <div data-row="routes">
              <dt>{T.successRoutes}</dt>
              <dd>{`${drawn.routes.length}${T.routesUnit}`}</dd>
            </div>
            <div data-row="models">
              <dt>{T.successModels}</dt>
              <dd>{`${drawn.modelCount ?? 0}${T.modelsUnit}`}</dd>
            </div>
            <div data-row="service">
              <dt>{T.successService2}</dt>
              <dd className="mono">{`${T.loopbackPrefix}${drawn.port}`}</dd>
            </div>
          </dl>
          <p className="cfg-muted">{T.successHint}</p>
        </div>
      )}
    </DialogShell>
  );
}

export interface RemovalSheetProps {
  removal: Removal | null;
  busy: string | null;
  onCancel: () => void;
  onConfirm: () => void;
}

export function RemovalSheet({ removal, busy, onCancel, onConfirm }: RemovalSheetProps) {
  const titleId = useId();
  const drawn = useLast(removal);
  return (
    <Sheet open={removal !== null} onDismiss={onCancel} labelledBy={titleId} initialFocus="dismiss" centeredInExpanded>
      {drawn && (
        <div className="cfg-confirm is-danger qx-removal" data-confirm="remove-model">
          <span className="cfg-confirm-icon" aria-hidden="true">
            <Icon name="trash" />
          </span>
          <span className="cfg-eyebrow">{T.managerLabel}</span>
          <h2 id={titleId}>{T.removeTitle}</h2>
          <p>{T.removeLine}</p>
          <p className="mono qx-removal-model">{drawn.model}</p>
          <p className="cfg-muted">{T.removeHint}</p>
          <div className="sheet-actions">
            <button type="button" className="btn ghost" onClick={onCancel}>
              {T.cancel}
            </button>
            <button type="button" className="btn danger" disabled={busy !== null} onClick={onConfirm}>
              <Icon name="trash" />
              {T.confirmRemove}
            </button>
          </div>
        </div>
      )}
    </Sheet>
  );
}
