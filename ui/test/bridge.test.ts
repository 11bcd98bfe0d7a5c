import { describe, it, expect, beforeEach, vi } from 'vitest';
import { standIn } from './support/standin';
import { invoke, listen, readFrontendReadiness, hasDesktopBackend } from '../src/bridge';

type Handler = { postMessage: (m: string) => Promise<unknown> };
const handlers = () => (window as unknown as { webkit: { messageHandlers: Record<string, Handler> } }).webkit.messageHandlers;

beforeEach(() => standIn.reset());

describe('bridge protocol', () => {
  it('posts one JSON text with id, cmd and args', async () => {
    const post = vi.spyOn(handlers().tvq, 'postMessage');
    await invoke('frontend_ready', { lang: 'en', generation: 1, token: 't', dropped: undefined });
    const sent = JSON.parse(post.mock.calls[0][0]);
    expect(Object.keys(sent)).toEqual(['id', 'cmd', 'args']);
    expect(typeof sent.id).toBe('number');
    expect(sent.cmd).toBe('frontend_ready');
    expect(sent.args).toEqual({ lang: 'en', generation: 1, token: 't' });
    post.mockRestore();
  });

  it.each([
    ['an object reply', { id: 1, ok: { a: 1 } }, { a: 1 }],
    ['a text reply', JSON.stringify({ id: 1, ok: [1, 2] }), [1, 2]],
    ['a null result', { id: 1, ok: null }, null],
  ])('resolves %s', async (_label, reply, expected) => {
    const post = vi.spyOn(handlers().tvq, 'postMessage').mockResolvedValue(reply);
    await expect(invoke('x')).resolves.toEqual(expected);
    post.mockRestore();
  });

  it.each([
    ['not JSON', 'garbage', /malformed reply/],
    ['neither ok nor err', { id: 1 }, /malformed reply/],
    ['a bare number', 7, /malformed reply/],
  ])('turns a malformed reply (%s) into a clear error', async (_label, reply, pattern) => {
    const post = vi.spyOn(handlers().tvq, 'postMessage').mockResolvedValue(reply);
    await expect(invoke('x')).rejects.toThrow(pattern);
    post.mockRestore();
  });

  it('rejects with the text of a promise the native side rejected', async () => {
    const post = vi.spyOn(handlers().tvq, 'postMessage').mockRejectedValue(new Error('handler failed'));
    await expect(invoke('x')).rejects.toBe('handler failed');
    post.mockRestore();
  });

  it('hands emitted events to every listener of that name until unlisten', async () => {
    const a = vi.fn();
    const b = vi.fn();
    const stopA = await listen('app://quit-blocked', a);
    await listen('app://quit-blocked', b);
    standIn.emit('app://quit-blocked', { reasonCode: 'committing' });
    standIn.emit('app://other', 1);
    stopA();
    standIn.emit('app://quit-blocked', null);
    expect(a.mock.calls).toEqual([[{ reasonCode: 'committing' }]]);
    expect(b.mock.calls).toEqual([[{ reasonCode: 'committing' }], [null]]);
  });

  it('keeps dispatching when one handler throws', async () => {
    const spy = vi.spyOn(console, 'error').mockImplementation(() => {});
    const after = vi.fn();
    await listen('e', () => {
      throw new Error('bad handler');
    });
    await listen('e', after);
    standIn.emit('e', 1);
    expect(after).toHaveBeenCalledWith(1);
    spy.mockRestore();
  });

  it('reports the backend as present', () => {
    expect(hasDesktopBackend()).toBe(true);
  });
});

describe('readiness record', () => {
  it.each([
    [1, 'abc', { generation: 1, token: 'abc' }],
    [0, 'abc', undefined],
    [-3, 'abc', undefined],
    [1.5, 'abc', undefined],
    [2 ** 53, 'abc', undefined],
    ['1', 'abc', undefined],
    [4, '   ', undefined],
    [4, 17, undefined],
  ])('generation %p token %p reads as %j', (generation, token, expected) => {
    standIn.setReadiness(generation, token);
    expect(readFrontendReadiness()).toEqual(expected);
  });
});
