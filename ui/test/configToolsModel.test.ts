import { describe, it, expect } from 'vitest';
import {
  imageDirty,
  imageSaveBlocked,
  mcpBaselineOf,
  mcpDirty,
  mcpFormFrom,
  mcpInputOf,
  mcpLine,
  mcpSaveBlocked,
  mcpToggleInput,
  readValidation,
} from '../src/config/tools';
import type { McpServerSummary } from '../src/config/model';

const STDIO: McpServerSummary = { name: 'ctx', enabled: true, transport: 'stdio', command: 'npx', args: ['-y', ' spaced ', ''], url: null, hasSensitiveValues: false };
const HTTP: McpServerSummary = { name: 'web', enabled: false, transport: 'http', command: null, args: [], url: 'https://mcp.test/sse', hasSensitiveValues: true };

describe('the MCP form', () => {
  it('a new form is enabled stdio with no original name', () => {
    expect(mcpFormFrom(null)).toEqual({ originalName: null, name: '', enabled: true, transport: 'stdio', command: '', argsText: '', url: '' });
  });

  it('a server fills the form, its arguments one per line, absent texts empty', () => {
    expect(mcpFormFrom(HTTP)).toEqual({ originalName: 'web', name: 'web', enabled: false, transport: 'http', command: '', argsText: '', url: 'https://mcp.test/sse' });
    expect(mcpFormFrom(STDIO).argsText).toBe('-y\n spaced \n');
  });

  it('stdio sends the trimmed command and the non-empty trimmed lines in order', () => {
    const form = { ...mcpFormFrom(null), name: ' docs ', command: '  uvx ', argsText: 'serve\n\n  --port 9 \n', url: 'https://kept.test' };
    expect(mcpInputOf(form)).toEqual({ originalName: null, name: 'docs', enabled: true, transport: 'stdio', command: 'uvx', args: ['serve', '--port 9'], url: null });
  });

  it('http sends a null command, no arguments and the trimmed URL, while the form keeps the command', () => {
    const form = { ...mcpFormFrom(STDIO), transport: 'http' as const, url: ' https://x.test/mcp ' };
    expect(mcpInputOf(form)).toMatchObject({ transport: 'http', command: null, args: [], url: 'https://x.test/mcp' });
    expect(form.command).toBe('npx');
    expect(mcpInputOf({ ...form, transport: 'stdio' }).command).toBe('npx');
  });

  it('a command or URL of blanks is sent as null', () => {
    const form = { ...mcpFormFrom(null), name: 'n', command: '   ', url: '  ' };
    expect(mcpInputOf(form).command).toBeNull();
    expect(mcpInputOf({ ...form, transport: 'http' }).url).toBeNull();
  });

  it.each([
    ['a trailing blank in the name', { name: 'ctx ' }, false],
    ['blank lines added to the arguments', { argsText: '-y\n\n spaced \n\n' }, false],
    ['a URL typed while stdio is chosen', { url: 'https://elsewhere.test' }, false],
    ['a renamed server', { name: 'ctx2' }, true],
    ['a changed argument', { argsText: '-y\nspaced\nmore' }, true],
    ['the switch', { enabled: false }, true],
    ['the transport', { transport: 'http' as const }, true],
  ])('%s: dirty is %s', (_, patch, dirty) => {
    const form = mcpFormFrom(STDIO);
    expect(mcpDirty({ ...form, ...patch }, mcpBaselineOf(form))).toBe(dirty);
  });

  it.each([
    ['an empty name', { name: '  ', command: 'npx' }, true],
    ['a stdio server without a command', { name: 'a', command: ' ' }, true],
    ['an http server without a URL', { name: 'a', command: 'npx', transport: 'http' as const }, true],
    ['a stdio server with a command', { name: 'a', command: 'npx' }, false],
    ['an http server with a URL', { name: 'a', transport: 'http' as const, url: 'https://a.test' }, false],
  ])('%s: save blocked is %s', (_, patch, blocked) => {
    expect(mcpSaveBlocked({ ...mcpFormFrom(null), ...patch })).toBe(blocked);
  });
});

describe('the server rows', () => {
  it('the toggle sends the server as the file holds it, arguments untouched', () => {
    expect(mcpToggleInput(STDIO, false)).toEqual({ originalName: 'ctx', name: 'ctx', enabled: false, transport: 'stdio', command: 'npx', args: ['-y', ' spaced ', ''], url: null });
    expect(mcpToggleInput(HTTP, true)).toEqual({ originalName: 'web', name: 'web', enabled: true, transport: 'http', command: null, args: [], url: 'https://mcp.test/sse' });
  });

  it.each([
    [STDIO, 'npx -y  spaced '],
    [{ ...STDIO, command: null, args: ['', 'run'] }, 'run'],
    [HTTP, 'https://mcp.test/sse'],
    [{ ...HTTP, url: null }, ''],
  ])('the line of %o', (server, line) => {
    expect(mcpLine(server)).toBe(line);
  });
});

describe('the image dialog rules', () => {
  it.each([
    [{ key: '', model: 'gpt-image-2', baseUrl: 'https://a.test/v1' }, true],
    [{ key: '  ', model: 'gpt-image-2', baseUrl: 'https://a.test/v1' }, true],
    [{ key: 'k', model: ' ', baseUrl: 'https://a.test/v1' }, true],
    [{ key: 'k', model: 'm', baseUrl: '' }, true],
    [{ key: 'k', model: 'm', baseUrl: 'https://a.test/v1' }, false],
  ])('save blocked for %o is %s', (fields, blocked) => {
    expect(imageSaveBlocked(fields)).toBe(blocked);
  });

  it('a typed key or a changed model or base URL is a change', () => {
    const baseline = { model: 'gpt-image-2', baseUrl: '' };
    expect(imageDirty({ key: '', ...baseline }, baseline)).toBe(false);
    expect(imageDirty({ key: 'k', ...baseline }, baseline)).toBe(true);
    expect(imageDirty({ key: '', model: 'flux', baseUrl: '' }, baseline)).toBe(true);
    expect(imageDirty({ key: '', model: 'gpt-image-2', baseUrl: 'h' }, baseline)).toBe(true);
  });
});

describe('validation answers', () => {
  it.each([
    [{ valid: true, error: null }, { valid: true, error: null }],
    [{ valid: false, error: 'bad' }, { valid: false, error: 'bad' }],
    [{ valid: false, error: '' }, { valid: false, error: null }],
    [{ valid: false }, { valid: false, error: null }],
    [{ valid: 'yes' }, null],
    [[], null],
    [null, null],
  ])('%o reads as %o', (answer, expected) => {
    expect(readValidation(answer)).toEqual(expected);
  });
});
