// The state of the MCP, image and raw-editor dialogs. The screen keeps the
// busy key, the banners and which dialog is open; this holds what the three
// dialogs edit and the actions they run through the screen's runner.
import { useState } from 'react';
import { managerApi } from '../managerApi';
import { errorMessage } from '../failures';
import { fillCopy, type ConfigCopy } from './copy';
import { DEFAULT_IMAGE_MODEL, type CodexConfigSnapshot, type McpServerSummary } from './model';
import type { DialogName } from './ConfigDialogs';
import {
  imageDirty,
  imageModelOf,
  mcpBaselineOf,
  mcpDirty,
  mcpFormFrom,
  mcpInputOf,
  mcpToggleInput,
  readModelIds,
  readValidation,
  type McpForm,
} from './tools';

export type ToolDialog = 'image' | 'mcp' | 'raw';

export interface ToolHost {
  copy: ConfigCopy;
  snapshot: CodexConfigSnapshot | null;
  run: (key: string, action: () => Promise<unknown>, successText: string) => Promise<boolean>;
  setBusy: (key: string | null) => void;
  setError: (text: string | null) => void;
  setSuccess: (text: string | null) => void;
  setDialog: (name: DialogName | null) => void;
}

const malformed = { code: 'malformed_answer', message: '' };

export function useConfigTools(host: ToolHost) {
  const { copy: c, snapshot, run, setBusy, setError, setSuccess, setDialog } = host;

  const [imageKey, setImageKey] = useState('');
  const [imageModel, setImageModel] = useState(DEFAULT_IMAGE_MODEL);
  const [imageBaseUrl, setImageBaseUrl] = useState('');
  const [imageModels, setImageModels] = useState<string[]>([]);
  const [imageBaseline, setImageBaseline] = useState({ model: DEFAULT_IMAGE_MODEL, baseUrl: '' });
  const [mcpForm, setMcpForm] = useState<McpForm | null>(null);
  const [mcpBaseline, setMcpBaseline] = useState('');
  const [rawText, setRawText] = useState('');
  const [rawBaseline, setRawBaseline] = useState('');
  const [secretsShown, setSecretsShown] = useState(false);

  const openMcp = (server: McpServerSummary | null) => {
    const form = mcpFormFrom(server);
    setMcpForm(form);
    setMcpBaseline(mcpBaselineOf(form));
    setDialog('mcp');
  };
  const openImage = () => {
    const model = snapshot ? imageModelOf(snapshot) : DEFAULT_IMAGE_MODEL;
    const baseUrl = snapshot?.imageGenerationBaseUrl ?? '';
    setImageModel(model);
    setImageBaseUrl(baseUrl);
    setImageKey('');
    setImageBaseline({ model, baseUrl });
    setDialog('image');
  };
  // The unmasked text is on screen only after the user asks for it, each time.
  const openRaw = () => {
    const raw = snapshot?.raw ?? '';
    setRawText(raw);
    setRawBaseline(raw);
    setSecretsShown(false);
    setDialog('raw');
  };

  const isDirty = (name: ToolDialog): boolean => {
    if (name === 'mcp') return mcpForm !== null && mcpDirty(mcpForm, mcpBaseline);
    if (name === 'image') return imageDirty({ key: imageKey, model: imageModel, baseUrl: imageBaseUrl }, imageBaseline);
    return rawText !== rawBaseline;
  };
  const discard = (name: ToolDialog) => {
    if (name === 'mcp') {
      const original = mcpForm?.originalName ?? null;
      const server = original === null ? null : (snapshot?.mcpServers.find((m) => m.name === original) ?? null);
      setMcpForm(mcpFormFrom(server));
    } else if (name === 'image') {
      setImageKey('');
      setImageModel(imageBaseline.model);
      setImageBaseUrl(imageBaseline.baseUrl);
      setImageModels([]);
    } else {
      setRawText(rawBaseline);
      setSecretsShown(false);
    }
  };

  const patchMcp = (patch: Partial<McpForm>) => setMcpForm((f) => (f ? { ...f, ...patch } : f));
  const saveMcp = async () => {
    if (!mcpForm) return;
    const input = mcpInputOf(mcpForm);
    if (await run('mcp', () => managerApi.codexConfigUpsertMcp({ ...input }), c.mcpSaved)) {
      setMcpForm(null);
      setDialog(null);
    }
  };
  const toggleMcp = (server: McpServerSummary, enabled: boolean) =>
    void run('mcp-toggle', () => managerApi.codexConfigUpsertMcp({ ...mcpToggleInput(server, enabled) }), c.mcpSaved);

  const fetchImageModels = async () => {
    setBusy('image-models');
    setError(null);
    setSuccess(null);
    try {
      const ids = readModelIds(await managerApi.codexConfigFetchImageModels());
      if (!ids) throw malformed;
      setImageModels(ids);
      setSuccess(fillCopy(c.modelsFetched, { count: ids.length }));
    } catch (failure) {
      setError(errorMessage(failure));
    } finally {
      setBusy(null);
    }
  };
  const saveImage = async () => {
    const [key, baseUrl, model] = [imageKey, imageBaseUrl, imageModel];
    if (await run('image-api-key', () => managerApi.codexConfigSetImageGenerationApiKey(key, baseUrl, model), c.imageSaved)) {
      setImageKey('');
      setDialog(null);
    }
  };

  // Validation always checks the real text, with the edits, even while the
  // editor shows the masked copy.
  const validateRaw = async () => {
    setBusy('validate');
    setError(null);
    setSuccess(null);
    try {
      const answer = readValidation(await managerApi.codexConfigValidate(rawText));
      if (!answer) throw malformed;
      if (answer.valid) setSuccess(c.valid);
      else setError(answer.error ?? c.invalid);
    } catch (failure) {
      setError(errorMessage(failure));
    } finally {
      setBusy(null);
    }
  };
  const saveRaw = async () => {
    const raw = rawText;
    const successText = snapshot?.codexRunning ? c.savedRunning : c.saved;
    if (await run('raw', () => managerApi.codexConfigSaveRaw(raw), successText)) setDialog(null);
  };

  return {
    image: { key: imageKey, model: imageModel, baseUrl: imageBaseUrl, models: imageModels },
    setImageKey,
    setImageModel,
    setImageBaseUrl,
    mcpForm,
    patchMcp,
    raw: { text: rawText, baseline: rawBaseline, secretsShown },
    setRawText,
    setSecretsShown,
    openMcp,
    openImage,
    openRaw,
    isDirty,
    discard,
    saveMcp,
    toggleMcp,
    fetchImageModels,
    saveImage,
    validateRaw,
    saveRaw,
  };
}

export type ConfigTools = ReturnType<typeof useConfigTools>;
