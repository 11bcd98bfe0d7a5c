// The Codex configuration screen: one load when it opens, then every action
// answers with the whole snapshot, which replaces what the screen shows.
import { useCallback, useEffect, useMemo, useRef, useState } from 'react';
import { useI18n } from '../i18n/I18nProvider';
import { managerApi } from '../managerApi';
import { errorMessage } from '../failures';
import { ScreenPanel } from '../screens/ScreenPanel';
import { Banner } from '../ui/Banner';
import { Icon } from '../ui/icons';
import { configCopyFor, fillCopy } from './copy';
import {
  INITIAL_FORM,
  behaviourDirty,
  formFromSnapshot,
  providerDirty,
  providerList,
  readRoutingStatus,
  readSnapshot,
  type BasicForm,
  type CodexConfigSnapshot,
  type ProviderSummary,
  type RoutingStatus,
} from './model';
import {
  BehaviourDialog,
  ConfirmationDialog,
  CredentialDialog,
  ProviderDialog,
  type Confirmation,
  type DialogName,
} from './ConfigDialogs';
import { BehaviourTab, ConnectionsTab, Overview, type ConnectionMode, type ModuleTab } from './ConfigPanels';
import { AdvancedTab, ToolsTab } from './ToolPanels';
import { ToolDialogs } from './ToolDialogs';
import { useConfigTools, type ToolDialog } from './useConfigTools';
import { readModelIds } from './tools';
import './config.css';

type Step = 1 | 2 | 3;

/** An answer that is not a snapshot fails the action like a rejection would. */
function snapshotOf(answer: unknown): CodexConfigSnapshot {
  const snapshot = readSnapshot(answer);
  if (!snapshot) throw { code: 'malformed_answer', message: '' };
  return snapshot;
}

export function ConfigScreen({ onBack }: { onBack: () => void }) {
  const { t, lang } = useI18n();
  const c = configCopyFor(lang);

  const [tab, setTab] = useState<ModuleTab>('connections');
  const [mode, setMode] = useState<ConnectionMode>('single');
  const [dialog, setDialog] = useState<DialogName | null>(null);
  const [confirmation, setConfirmation] = useState<Confirmation | null>(null);
  const [snapshot, setSnapshot] = useState<CodexConfigSnapshot | null>(null);
  const [routing, setRouting] = useState<RoutingStatus | null>(null);
  const [form, setForm] = useState<BasicForm>(INITIAL_FORM);
  const [providerBaseline, setProviderBaseline] = useState<BasicForm>(INITIAL_FORM);
  const [behaviourBaseline, setBehaviourBaseline] = useState<BasicForm>(INITIAL_FORM);
  const [step, setStep] = useState<Step>(1);
  const [providerKey, setProviderKey] = useState('');
  const [credentialKey, setCredentialKey] = useState('');
  const [keyShown, setKeyShown] = useState(false);
  const [fetchedModels, setFetchedModels] = useState<string[]>([]);
  const [fetchedFor, setFetchedFor] = useState<string | null>(null);
  const [busy, setBusy] = useState<string | null>(null);
  const [error, setError] = useState<string | null>(null);
  const [success, setSuccess] = useState<string | null>(null);
  const content = useRef<HTMLDivElement>(null);

  const applySnapshot = useCallback((next: CodexConfigSnapshot) => {
    setSnapshot(next);
    setForm(formFromSnapshot(next));
    setProviderKey('');
    setCredentialKey('');
    setKeyShown(false);
    if (next.provider === 'quorix') setMode('multi');
  }, []);

  const applyRouting = useCallback((value: unknown) => {
    const status = readRoutingStatus(value);
    if (!status) return;
    setRouting(status);
    if (status.enabled) setMode('multi');
  }, []);

  // One load per opening, also when StrictMode runs the effect twice.
  const started = useRef(false);
  const mounted = useRef(false);
  useEffect(() => {
    mounted.current = true;
    if (!started.current) {
      started.current = true;
      setBusy('load');
      setError(null);
      void (async () => {
        try {
          const loaded = snapshotOf(await managerApi.codexConfigGet());
          if (!mounted.current) return;
          applySnapshot(loaded);
          try {
            const status = await managerApi.quorixStatus();
            if (mounted.current) applyRouting(status);
          } catch {
            // Routing may not be available on this machine; the screen works without it.
          }
        } catch (failure) {
          if (mounted.current) setError(errorMessage(failure));
        } finally {
          if (mounted.current) setBusy(null);
        }
      })();
    }
    return () => {
      mounted.current = false;
    };
  }, [applySnapshot, applyRouting]);

  useEffect(() => {
    const body = content.current?.closest('.screen-body');
    if (body) body.scrollTop = 0;
  }, [tab, mode]);

  const run = useCallback(
    async (key: string, action: () => Promise<unknown>, successText: string): Promise<boolean> => {
      setBusy(key);
      setError(null);
      setSuccess(null);
      try {
        applySnapshot(snapshotOf(await action()));
        setSuccess(successText);
        return true;
      } catch (failure) {
        setError(errorMessage(failure));
        return false;
      } finally {
        setBusy(null);
      }
    },
    [applySnapshot],
  );

  const tools = useConfigTools({ copy: c, snapshot, run, setBusy, setError, setSuccess, setDialog });
  const isToolDialog = (name: DialogName): name is ToolDialog => name === 'image' || name === 'mcp' || name === 'raw';

  const providers = useMemo(() => providerList(snapshot), [snapshot]);
  const patchForm = (patch: Partial<BasicForm>) => setForm((f) => ({ ...f, ...patch }));
  const savedText = (fallback: string) => (snapshot?.codexRunning ? c.savedRunning : fallback);

  // A dialog starts from the file's values: edits left behind when a discard
  // question was merely closed must not ride along with the next save, which
  // always writes the whole form.
  const startingForm = () => (snapshot ? formFromSnapshot(snapshot) : form);
  // A second press reaching the opener while its dialog rises (a double
  // click, or a slow machine delivering the press late) must not start the
  // dialog over: it would silently drop what was already chosen in it.
  const alreadyOpen = (name: DialogName) => dialog === name && confirmation === null;
  const openProvider = (entry: ProviderSummary | null) => {
    if (alreadyOpen('provider')) return;
    const start = startingForm();
    setProviderBaseline(start);
    setForm({ ...start, provider: entry?.id ?? '', baseUrl: entry?.baseUrl ?? '' });
    setStep(entry ? 2 : 1);
    setProviderKey('');
    setFetchedModels([]);
    setFetchedFor(null);
    setDialog('provider');
  };
  const openCredential = () => {
    if (alreadyOpen('credential')) return;
    setCredentialKey('');
    setKeyShown(false);
    setDialog('credential');
  };
  const openBehaviour = () => {
    if (alreadyOpen('behavior')) return;
    const start = startingForm();
    setForm(start);
    setBehaviourBaseline(start);
    setDialog('behavior');
  };

  const isDirty = (name: DialogName): boolean => {
    if (name === 'provider') return providerDirty(form, providerBaseline, providerKey);
    if (name === 'behavior') return behaviourDirty(form, behaviourBaseline);
    if (name === 'credential') return credentialKey !== '';
    return tools.isDirty(name);
  };
  const dismissDialog = () => {
    if (!dialog) return;
    const wasDirty = isDirty(dialog);
    if (wasDirty) setConfirmation({ kind: 'discard', dialog });
    setDialog(null);
  };
  const discard = (name: DialogName) => {
    if (name === 'provider') {
      setForm(providerBaseline);
      setProviderKey('');
      setStep(1);
      setFetchedModels([]);
      setFetchedFor(null);
    } else if (name === 'behavior') {
      setForm(behaviourBaseline);
    } else if (name === 'credential') {
      setCredentialKey('');
      setKeyShown(false);
    } else if (isToolDialog(name)) {
      tools.discard(name);
    }
  };

  const fetchModels = async () => {
    const baseUrl = form.baseUrl;
    setBusy('models');
    setError(null);
    try {
      const answer = readModelIds(await managerApi.codexConfigFetchModels(baseUrl));
      if (!answer) throw { code: 'malformed_answer', message: '' };
      setFetchedModels(answer);
      setFetchedFor(baseUrl);
      setSuccess(fillCopy(c.modelsFetched, { count: answer.length }));
    } catch (failure) {
      setError(errorMessage(failure));
    } finally {
      setBusy(null);
    }
  };

  const saveProvider = async () => {
    const input = { ...form };
    const key = providerKey;
    const ok = await run(
      'provider',
      async () => {
        const saved = await managerApi.codexConfigSaveBasic(input);
        // Only the key's answer is applied when a key follows: if it fails, the
        // earlier snapshot stays, and with it the key the user is correcting.
        return key.trim() === '' ? saved : managerApi.codexConfigSetApiKey(key);
      },
      savedText(c.providerSaved),
    );
    if (ok) setDialog(null);
  };
  const saveCredential = async () => {
    const key = credentialKey;
    if (await run('api-key', () => managerApi.codexConfigSetApiKey(key), c.apiKeySaved)) setDialog(null);
  };
  const saveBehaviour = async () => {
    const input = { ...form };
    if (await run('behavior', () => managerApi.codexConfigSaveBasic(input), savedText(c.behaviorSaved))) setDialog(null);
  };

  const confirmFirst = () => {
    const current = confirmation;
    setConfirmation(null);
    if (!current) return;
    if (current.kind === 'discard') setDialog(current.dialog);
    else if (current.kind === 'delete-api-key') setDialog('credential');
    else if (current.kind === 'delete-image-key') setDialog('image');
  };
  const confirmAction = async () => {
    const current = confirmation;
    if (!current) return;
    let ok = false;
    switch (current.kind) {
      case 'discard':
        discard(current.dialog);
        ok = true;
        break;
      case 'delete-mcp':
        ok = await run('delete-mcp', () => managerApi.codexConfigDeleteMcp(current.name), c.saved);
        break;
      case 'delete-api-key':
        ok = await run('delete-api-key', () => managerApi.codexConfigDeleteApiKey(), c.apiKeyDeleted);
        break;
      case 'delete-image-key':
        ok = await run('delete-image-api-key', () => managerApi.codexConfigDeleteImageGenerationApiKey(), c.saved);
        break;
      case 'restore':
        ok = await run('restore', () => managerApi.codexConfigRestoreBackup(), c.restored);
        break;
    }
    if (ok) setConfirmation(null);
  };

  const openRawEditor = () => {
    setTab('advanced');
    tools.openRaw();
  };
  // Opening the folder is a convenience: when the desktop cannot, there is nothing to repair.
  const openFolder = () => {
    managerApi.openCodexHome().catch(() => undefined);
  };

  const shown = (name: DialogName) => dialog === name && confirmation === null;

  const overlay = snapshot && (
    <>
      <ProviderDialog
        open={shown('provider')}
        copy={c}
        step={step}
        form={form}
        providers={providers}
        apiKey={providerKey}
        apiKeyConfigured={snapshot.apiKeyConfigured}
        fetchedModels={fetchedModels}
        fetchedFor={fetchedFor}
        busy={busy}
        onForm={patchForm}
        onApiKey={setProviderKey}
        onStep={setStep}
        onFetchModels={() => void fetchModels()}
        onSave={() => void saveProvider()}
        onDismiss={dismissDialog}
      />
      <CredentialDialog
        open={shown('credential')}
        copy={c}
        apiKey={credentialKey}
        shown={keyShown}
        apiKeyConfigured={snapshot.apiKeyConfigured}
        busy={busy}
        onApiKey={setCredentialKey}
        onShown={setKeyShown}
        onSave={() => void saveCredential()}
        onDelete={() => {
          setDialog(null);
          setConfirmation({ kind: 'delete-api-key' });
        }}
        onDismiss={dismissDialog}
      />
      <BehaviourDialog
        open={shown('behavior')}
        copy={c}
        form={form}
        dirty={behaviourDirty(form, behaviourBaseline)}
        busy={busy}
        onForm={patchForm}
        onSave={() => void saveBehaviour()}
        onDismiss={dismissDialog}
      />
      <ToolDialogs
        copy={c}
        tools={tools}
        snapshot={snapshot}
        busy={busy}
        shown={shown}
        onDismiss={dismissDialog}
        onDeleteImageKey={() => {
          setDialog(null);
          setConfirmation({ kind: 'delete-image-key' });
        }}
      />
      <ConfirmationDialog
        confirmation={confirmation}
        copy={c}
        busy={busy}
        onFirst={confirmFirst}
        onAction={() => void confirmAction()}
        onClose={() => setConfirmation(null)}
      />
    </>
  );

  return (
    <ScreenPanel title={t('nav.config')} onBack={onBack} bodyClassName="cfg-body" overlay={overlay}>
      <div ref={content} className="cfg-screen">
        <div className="cfg-banners">
          {busy === 'load' && !snapshot && (
            <Banner tone="info" icon={<Icon name="loader" className="is-spinning" />}>
              <p className="banner-text">{c.loading}</p>
            </Banner>
          )}
          {error !== null && (
            <Banner tone="err">
              <p className="banner-text">{error}</p>
            </Banner>
          )}
          {success !== null && (
            <Banner tone="ok">
              <p className="banner-text">{success}</p>
            </Banner>
          )}
        </div>
        {snapshot && (
          <>
            <Overview copy={c} navLabel={t('nav.config')} snapshot={snapshot} routing={routing} tab={tab} onTab={setTab} onRepair={openRawEditor} />
            {tab === 'connections' && (
              <ConnectionsTab
                copy={c}
                snapshot={snapshot}
                routing={routing}
                mode={mode}
                providers={providers}
                onMode={setMode}
                onRoutingStatus={applyRouting}
                onOpenProvider={openProvider}
                onOpenCredential={openCredential}
              />
            )}
            {tab === 'behavior' && <BehaviourTab copy={c} snapshot={snapshot} onEdit={openBehaviour} />}
            {tab === 'tools' && (
              <ToolsTab
                copy={c}
                snapshot={snapshot}
                locked={busy !== null}
                onOpenMcp={tools.openMcp}
                onToggleMcp={tools.toggleMcp}
                onConfirm={setConfirmation}
                onOpenImage={tools.openImage}
              />
            )}
            {tab === 'advanced' && (
              <AdvancedTab copy={c} snapshot={snapshot} onOpenFolder={openFolder} onConfirm={setConfirmation} onEditRaw={tools.openRaw} />
            )}
          </>
        )}
      </div>
    </ScreenPanel>
  );
}
