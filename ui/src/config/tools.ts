// The MCP form and what it sends, the raw editor's validation answer, and the
// image dialog's rules. Kept free of React so each rule is checked on its own.
import { DEFAULT_IMAGE_MODEL, isBlank, type CodexConfigSnapshot, type McpServerSummary } from './model';

export type McpTransport = 'stdio' | 'http';

export interface McpForm {
  originalName: string | null;
  name: string;
  enabled: boolean;
  transport: McpTransport;
  command: string;
  argsText: string;
  url: string;
}

export interface McpServerInput {
  originalName: string | null;
  name: string;
  enabled: boolean;
  transport: McpTransport;
  command: string | null;
  args: string[];
  url: string | null;
}

const transportOf = (value: string): McpTransport => (value === 'http' ? 'http' : 'stdio');

export function mcpFormFrom(server: McpServerSummary | null): McpForm {
  if (!server) return { originalName: null, name: '', enabled: true, transport: 'stdio', command: '', argsText: '', url: '' };
  return {
    originalName: server.name,
    name: server.name,
    enabled: server.enabled,
    transport: transportOf(server.transport),
    command: server.command ?? '',
    argsText: server.args.join('\n'),
    url: server.url ?? '',
  };
}

/** Only the chosen transport's fields travel; the other's typed values stay in the form. */
export function mcpInputOf(form: McpForm): McpServerInput {
  const stdio = form.transport === 'stdio';
  const command = form.command.trim();
  const url = form.url.trim();
  return {
    originalName: form.originalName,
    name: form.name.trim(),
    enabled: form.enabled,
    transport: form.transport,
    command: stdio && command !== '' ? command : null,
    args: stdio
      ? form.argsText
          .split('\n')
          .map((line) => line.trim())
          .filter((line) => line !== '')
      : [],
    url: !stdio && url !== '' ? url : null,
  };
}

/** Compared as the text of what would be sent, so trimming alone is no change. */
export const mcpBaselineOf = (form: McpForm): string => JSON.stringify(mcpInputOf(form));

export const mcpDirty = (form: McpForm, baseline: string): boolean => mcpBaselineOf(form) !== baseline;

export function mcpSaveBlocked(form: McpForm): boolean {
  if (isBlank(form.name)) return true;
  return form.transport === 'stdio' ? isBlank(form.command) : isBlank(form.url);
}

/**
 * A flip of the enable switch sends the server exactly as the file holds it:
 * going through the form would trim or drop arguments the user never touched.
 */
export function mcpToggleInput(server: McpServerSummary, enabled: boolean): McpServerInput {
  const stdio = transportOf(server.transport) === 'stdio';
  return {
    originalName: server.name,
    name: server.name,
    enabled,
    transport: transportOf(server.transport),
    command: stdio ? server.command : null,
    args: stdio ? [...server.args] : [],
    url: stdio ? null : server.url,
  };
}

/** The row's monospaced line: the command and its arguments, or the URL. */
export function mcpLine(server: McpServerSummary): string {
  if (transportOf(server.transport) === 'http') return server.url ?? '';
  return [server.command ?? '', ...server.args].filter((part) => part !== '').join(' ');
}

export const imageModelOf = (s: CodexConfigSnapshot): string => s.imageGenerationModel || DEFAULT_IMAGE_MODEL;

export interface ImageFields {
  key: string;
  model: string;
  baseUrl: string;
}

export const imageSaveBlocked = (f: ImageFields): boolean => isBlank(f.key) || isBlank(f.baseUrl) || isBlank(f.model);

export const imageDirty = (f: ImageFields, baseline: { model: string; baseUrl: string }): boolean =>
  f.key !== '' || f.model !== baseline.model || f.baseUrl !== baseline.baseUrl;

export interface ConfigValidation {
  valid: boolean;
  error: string | null;
}

/** Null when the answer is not a validation result. */
export function readValidation(value: unknown): ConfigValidation | null {
  if (value === null || typeof value !== 'object' || Array.isArray(value)) return null;
  const o = value as Record<string, unknown>;
  if (typeof o.valid !== 'boolean') return null;
  return { valid: o.valid, error: typeof o.error === 'string' && o.error !== '' ? o.error : null };
}

/** A fetch answer must be a list of ids. */
export function readModelIds(value: unknown): string[] | null {
  return Array.isArray(value) && value.every((m) => typeof m === 'string') ? (value as string[]) : null;
}
