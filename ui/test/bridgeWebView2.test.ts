import { describe, it, expect, beforeEach } from 'vitest';
import { invoke, hasDesktopBackend } from '../src/bridge';

// A stand-in for WebView2's page channel: what the page posts, and replies
// delivered as `message` events, in whatever order the host sends them.
class Channel {
  posted: string[] = [];
  listeners: ((event: { data: unknown }) => void)[] = [];
  postMessage(message: string) {
    this.posted.push(message);
  }
  addEventListener(_type: 'message', listener: (event: { data: unknown }) => void) {
    this.listeners.push(listener);
  }
  reply(data: unknown) {
    for (const l of this.listeners) l({ data });
  }
}

let channel: Channel;
beforeEach(() => {
  channel = new Channel();
  (window as unknown as { chrome: unknown }).chrome = { webview: channel };
});

describe('the bridge over WebView2 web messages', () => {
  it('posts the same text and resolves each call with the reply of its id', async () => {
    expect(hasDesktopBackend()).toBe(true);
    const first = invoke('get_settings');
    const second = invoke('get_host_architecture', { probe: undefined });
    const [a, b] = channel.posted.map((m) => JSON.parse(m));
    expect(a.cmd).toBe('get_settings');
    expect(b).toEqual({ id: b.id, cmd: 'get_host_architecture', args: {} });
    // Out of order, one as a text, and a reply no call waits for.
    channel.reply({ id: 999, ok: 'stray' });
    channel.reply(JSON.stringify({ id: b.id, ok: 'x86_64' }));
    channel.reply({ id: a.id, ok: { source: 'mirror' } });
    await expect(first).resolves.toEqual({ source: 'mirror' });
    await expect(second).resolves.toBe('x86_64');
    // Only one listener for the channel, however many calls.
    expect(channel.listeners.length).toBe(1);
  });

  it('rejects with the error the host answered', async () => {
    const call = invoke('window.close');
    const { id } = JSON.parse(channel.posted[0]);
    channel.reply({ id, err: 'Command window.close not allowed by ACL' });
    await expect(call).rejects.toBe('Command window.close not allowed by ACL');
  });
});
