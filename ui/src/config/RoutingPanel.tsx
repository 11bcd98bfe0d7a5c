// The multi-model mode of the Connections tab: it drives the routing
// component through its commands and shows what the last answer said. It
// holds typed keys only in its own state, so leaving the mode drops them.
import { useCallback, useEffect, useRef, useState } from 'react';
import { managerApi } from '../managerApi';
import { errorMessage } from '../failures';
import { Icon } from '../ui/icons';
import { ROUTING_TEXTS as T } from './routingTexts';
import {
  INITIAL_CUSTOM_ROUTE,
  RELAY_ROUTES,
  buildConfigInput,
  consoleUrl,
  displayedRoutes,
  isReady,
  readQuorixStatus,
  readRouteAvailability,
  reselect,
  routeInFocus,
  saveAllowed,
  type CustomRoute,
  type QuorixStatus,
} from './routingModel';
import {
  AccountCard,
  AdvancedSection,
  ConnectPanel,
  EnvironmentSection,
  Hero,
  ProgressSteps,
  RoutesPanel,
  RuntimeSection,
} from './RoutingSections';
import { ConnectDialog, RemovalSheet, SuccessDialog, type ConnectDialogKind, type Removal } from './RoutingDialogs';
import './routing.css';

export interface RoutingPanelProps {
  /** Every status the panel stores also goes to the screen. */
  onStatus: (status: unknown) => void;
  /** Where the relay routes send their requests: the relay address of the screen's snapshot. */
  relayApiBase: string;
}

/** An answer that is not a status fails the action like a rejection would. */
function statusOf(answer: unknown): { raw: unknown; status: QuorixStatus } {
  const status = readQuorixStatus(answer);
  if (!status) throw { code: 'malformed_answer', message: '' };
  return { raw: answer, status };
}

export function RoutingPanel({ onStatus, relayApiBase }: RoutingPanelProps) {
  const [notice, setNotice] = useState<string>(T.detecting);
  const [status, setStatus] = useState<QuorixStatus | null>(null);
  const [busy, setBusy] = useState<string | null>(null);
  const [selected, setSelected] = useState<string>(RELAY_ROUTES[0].id);
  const [checking, setChecking] = useState(false);
  const [keys, setKeys] = useState<Record<string, string>>({});
  const [customOn, setCustomOn] = useState(false);
  const [custom, setCustom] = useState<CustomRoute>(INITIAL_CUSTOM_ROUTE);
  const [dialog, setDialog] = useState<ConnectDialogKind | null>(null);
  const [signInError, setSignInError] = useState<string | null>(null);
  const [success, setSuccess] = useState<QuorixStatus | null>(null);
  const [removal, setRemoval] = useState<Removal | null>(null);
  const [advancedOpen, setAdvancedOpen] = useState(false);

  const onStatusRef = useRef(onStatus);
  onStatusRef.current = onStatus;

  const store = useCallback((answer: { raw: unknown; status: QuorixStatus }) => {
    setStatus(answer.status);
    onStatusRef.current(answer.raw);
    return answer.status;
  }, []);

  // One status request per showing, also when StrictMode runs the effect twice.
  const started = useRef(false);
  useEffect(() => {
    if (started.current) return;
    started.current = true;
    void (async () => {
      try {
        const loaded = store(statusOf(await managerApi.quorixStatus()));
        setNotice(loaded.installed ? T.detectedInstalled : T.detectedMissing);
      } catch (failure) {
        setNotice(errorMessage(failure));
      }
    })();
  }, [store]);

  useEffect(() => {
    const next = reselect(status, selected);
    if (next !== null) setSelected(next);
  }, [status, selected]);

  const run = useCallback(
    async (key: string, action: () => Promise<unknown>, successNotice: string): Promise<boolean> => {
      setBusy(key);
      try {
        store(statusOf(await action()));
        setNotice(successNotice);
        return true;
      } catch (failure) {
        setNotice(errorMessage(failure));
        return false;
      } finally {
        setBusy(null);
      }
    },
    [store],
  );

  const routes = displayedRoutes(status, selected);
  const focus = routeInFocus(routes, selected);
  const installed = status?.installed === true;

  const openRelay = () => setDialog('relay');

  // The hero's road: install first (the dialog only after it worked), else
  // open the dialog at once and let a needed start finish behind it; the
  // dialog's sign-in stays disabled through the busy key until it ends.
  const connect = () => {
    setSignInError(null);
    if (!status?.installed) {
      void run('install', () => managerApi.quorixInstall(), T.installedNext).then((ok) => ok && openRelay());
      return;
    }
    if (!isReady(status)) {
      void run('start', () => managerApi.quorixStart(), T.startedNext).then((ok) => ok && openRelay());
    }
    openRelay();
    setNotice(T.signInOpened);
  };

  const relayCard = () => {
    openRelay();
    connect();
  };

  const manualCard = async () => {
    setCustomOn(true);
    if (!status?.installed) {
      if (!(await run('install', () => managerApi.quorixInstall(), T.installedManual))) return;
    } else if (!isReady(status)) {
      if (!(await run('start', () => managerApi.quorixStart(), T.startedManual))) return;
    }
    setDialog('manual');
  };

  const signIn = async () => {
    setBusy('oauth');
    setSignInError(null);
    try {
      const answered = store(statusOf(await managerApi.quorixConnectZorvOAuth()));
      if (answered.connectionStatus !== 'connected' || answered.account === null) {
        setSignInError(answered.error ?? T.signInIncomplete);
      } else {
        setNotice(T.signedIn);
        setDialog(null);
        setSuccess(answered);
      }
    } catch (failure) {
      setSignInError(errorMessage(failure));
    } finally {
      setBusy(null);
    }
  };

  const lock = () => {
    const route = focus;
    if (!status?.enabled) {
      setSelected(route.id);
      setNotice(T.lockPreview);
      return;
    }
    void run('select', () => managerApi.quorixSelectRoute(route.id, route.model), `${T.lockedPrefix}${route.label} / ${route.model}${T.lockedSuffix}`);
  };

  const check = async () => {
    const route = focus;
    setChecking(true);
    try {
      const answer = readRouteAvailability(await managerApi.quorixCheckRoute(route.id, route.model));
      if (!answer) throw { code: 'malformed_answer', message: '' };
      setNotice(answer.available ? `${T.checkOk}${route.label} / ${route.model}` : `${T.checkFailed}${answer.detail}`);
    } catch (failure) {
      setNotice(errorMessage(failure));
    } finally {
      setChecking(false);
    }
  };

  const confirmRemoval = async () => {
    const request = removal;
    if (!request) return;
    const ok = await run(
      'remove-model',
      () => managerApi.quorixRemoveModel(request.routeId, request.model),
      `${T.removedPrefix}${request.model}${T.removedSuffix}`,
    );
    if (ok) setRemoval(null);
  };

  const save = async (fromDialog: boolean) => {
    const input = buildConfigInput(status, keys, customOn, custom, relayApiBase);
    const ok = await run(
      'save',
      async () => {
        const saved = await managerApi.quorixSave({ ...input });
        // The save already changed the component: keep its answer even if the sync fails.
        store(statusOf(saved));
        await managerApi.quorixSync();
        return saved;
      },
      fromDialog ? T.savedManual : T.saved,
    );
    if (ok && fromDialog) setDialog(null);
  };

  const openConsole = async () => {
    setBusy('console');
    try {
      let current = status;
      if (!current?.installed) current = store(statusOf(await managerApi.quorixInstall()));
      if (!isReady(current)) current = store(statusOf(await managerApi.quorixStart()));
      await managerApi.openUrl(consoleUrl(current));
      setNotice(T.consoleOpened);
    } catch (failure) {
      setNotice(errorMessage(failure));
    } finally {
      setBusy(null);
    }
  };

  return (
    <section className="qx-panel" aria-label={T.panelLabel} data-slot="routing-panel">
      <Hero status={status} busy={busy} onConnect={connect} />
      <p className="qx-notice" role="status">
        <Icon name="info" />
        <span>{notice}</span>
      </p>
      {status?.environment && <EnvironmentSection environment={status.environment} />}
      <AccountCard
        status={status}
        busy={busy}
        onManage={openRelay}
        onSignOut={() => void run('disconnect', () => managerApi.quorixDisconnectZorv(), T.signedOut)}
      />
      <ProgressSteps status={status} />
      <ConnectPanel installed={installed} busy={busy} onRelay={relayCard} onManual={() => void manualCard()} />
      <RoutesPanel
        status={status}
        routes={routes}
        focus={focus}
        selected={selected}
        busy={busy}
        checking={checking}
        onSelect={setSelected}
        onSync={() => void run('sync', () => managerApi.quorixSync(), T.synced)}
        onRemove={(model) => setRemoval({ routeId: focus.id, model })}
        onLock={lock}
        onCheck={() => void check()}
      />
      <RuntimeSection
        status={status}
        busy={busy}
        advancedOpen={advancedOpen}
        onConsole={() => void openConsole()}
        onToggleAdvanced={() => setAdvancedOpen((open) => !open)}
      />
      {advancedOpen && (
        <AdvancedSection
          status={status}
          busy={busy}
          keys={keys}
          customOn={customOn}
          custom={custom}
          canSave={saveAllowed(keys, customOn, custom)}
          onKey={(id, value) => setKeys((k) => ({ ...k, [id]: value }))}
          onToggleCustom={() => setCustomOn((on) => !on)}
          onCustom={(patch) => setCustom((c) => ({ ...c, ...patch }))}
          onRestore={() => void run('restore', () => managerApi.quorixRestore(), T.restored)}
          onSave={() => void save(false)}
        />
      )}
      <ConnectDialog
        kind={dialog}
        busy={busy}
        signInError={signInError}
        custom={custom}
        customComplete={saveAllowed({}, true, custom)}
        onCustom={(patch) => setCustom((c) => ({ ...c, ...patch }))}
        onSignIn={() => void signIn()}
        onSave={() => void save(true)}
        onClose={() => setDialog(null)}
      />
      <SuccessDialog status={success} onClose={() => setSuccess(null)} />
      <RemovalSheet removal={removal} busy={busy} onCancel={() => setRemoval(null)} onConfirm={() => void confirmRemoval()} />
    </section>
  );
}

