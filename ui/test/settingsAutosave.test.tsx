import { describe, it, expect, beforeEach, afterEach } from 'vitest';
import { act, StrictMode } from 'react';
import { standIn } from './support/standin';
import { render, settle, type Rendered } from './support/render';
import { useSettingsAutosave, correctAgainstSaved, type SettingsAutosave } from '../src/settings/useSettingsAutosave';
import { DEFAULT_SETTINGS, SETTINGS_CHANGED_EVENT, type AppSettings } from '../src/managerApi';

let view: Rendered | null = null;
let form: SettingsAutosave;

function Probe() {
  form = useSettingsAutosave(DEFAULT_SETTINGS);
  return null;
}

const saved = (patch: Partial<AppSettings> = {}) => ({ ...DEFAULT_SETTINGS, ...patch });
const sent = () => standIn.callsOf('set_settings').map((c) => c.args.settings as AppSettings);

async function mount(loaded: Partial<AppSettings> = {}) {
  view = render(
    <StrictMode>
      <Probe />
    </StrictMode>,
  );
  act(() => form.hydrate(saved(loaded)));
}

beforeEach(() => {
  standIn.reset();
  localStorage.clear();
  // The native side answers with what it stored.
  standIn.answer('set_settings', (args: { settings: AppSettings }) => args.settings);
});

afterEach(() => {
  view?.unmount();
  view = null;
});

describe('settings autosave', () => {
  it('edits made during a held save go out once, after it, as the newest state', async () => {
    await mount();
    standIn.hold('set_settings');
    act(() => form.update({ ...form.settings, askBefore: false }));
    await settle();
    expect(form.status).toBe('saving');
    act(() => form.update({ ...form.settings, confirmClose: false }));
    act(() => form.update({ ...form.settings, checkOnStartup: false }));
    act(() => form.update({ ...form.settings, confirmClose: true }));
    await settle();
    expect(sent()).toHaveLength(1);
    standIn.release('set_settings');
    await settle();
    await settle();
    expect(sent()).toHaveLength(2);
    expect(sent()[1]).toMatchObject({ askBefore: false, checkOnStartup: false, confirmClose: true });
    expect(form.status).toBe('idle');
    expect(form.settings).toMatchObject({ askBefore: false, checkOnStartup: false, confirmClose: true });
  });

  it('an older answer released after a newer edit changes nothing in the form', async () => {
    await mount();
    let answers = 0;
    // The first save is answered with something stale.
    standIn.answer('set_settings', (args: { settings: AppSettings }) =>
      ++answers === 1 ? saved({ askBefore: true, confirmClose: false }) : args.settings,
    );
    standIn.hold('set_settings');
    act(() => form.update({ ...form.settings, askBefore: false }));
    await settle();
    act(() => form.setDraft({ ...form.settings, customUrl: 'typing' }));
    act(() => form.update({ ...form.settings, checkOnStartup: false }));
    standIn.release('set_settings');
    standIn.hold('set_settings');
    await settle();
    expect(answers).toBe(1);
    expect(form.settings).toMatchObject({ askBefore: false, confirmClose: true, checkOnStartup: false, customUrl: 'typing' });
    expect(form.status).toBe('saving');
    standIn.release('set_settings');
    await settle();
    expect(sent()[1]).toMatchObject({ askBefore: false, checkOnStartup: false });
    expect(form.status).toBe('idle');
  });

  it('a late load after an edit keeps the working copy', async () => {
    view = render(<Probe />);
    act(() => form.setDraft({ ...form.settings, askBefore: false }));
    act(() => form.hydrate(saved({ askBefore: true, confirmClose: false })));
    expect(form.hydrated).toBe(true);
    expect(form.settings.askBefore).toBe(false);
    expect(form.settings.confirmClose).toBe(true);
  });

  it('a rejected save keeps the working copy, and Retry sends it again', async () => {
    await mount();
    standIn.fail('set_settings', { code: 'internal_error', message: 'custom update source must use https' }, 1);
    act(() => form.update({ ...form.settings, source: 'custom', customUrl: 'http://plain.example' }));
    await settle();
    expect(form.status).toBe('error');
    expect(form.error).toBe('custom update source must use https');
    expect(form.settings).toMatchObject({ source: 'custom', customUrl: 'http://plain.example' });
    act(() => form.retry());
    await settle();
    expect(sent().map((s) => s.customUrl)).toEqual(['http://plain.example', 'http://plain.example']);
    expect(form.status).toBe('idle');
    expect(form.error).toBeNull();
  });

  it('a custom choice without an address is never sent and stays in the form after a save', async () => {
    await mount({ source: 'mirror', proxyMode: 'direct' });
    act(() => form.setDraft({ ...form.settings, source: 'custom', customUrl: ' ' }));
    act(() => form.update({ ...form.settings, proxyMode: 'custom', customProxyUrl: '', askBefore: false }));
    await settle();
    expect(sent()[0]).toMatchObject({ source: 'mirror', proxyMode: 'direct', askBefore: false });
    expect(form.settings).toMatchObject({ source: 'custom', customUrl: ' ', proxyMode: 'custom', customProxyUrl: '', askBefore: false });
  });

  it('a save in flight when the screen is left still updates the cache and the settings event', async () => {
    await mount();
    standIn.hold('set_settings');
    act(() => form.update({ ...form.settings, askBefore: false }));
    await settle();
    const heard: AppSettings[] = [];
    const listener = (event: Event) => heard.push((event as CustomEvent<AppSettings>).detail);
    window.addEventListener(SETTINGS_CHANGED_EVENT, listener);
    view!.unmount();
    view = null;
    standIn.release('set_settings');
    await settle();
    window.removeEventListener(SETTINGS_CHANGED_EVENT, listener);
    expect(heard.map((s) => s.askBefore)).toEqual([false]);
    expect(JSON.parse(localStorage.getItem('tvq.settings')!).askBefore).toBe(false);
  });

  it('reset takes stored settings and forgets pending edits', async () => {
    await mount();
    standIn.hold('set_settings');
    act(() => form.update({ ...form.settings, askBefore: false }));
    act(() => form.update({ ...form.settings, confirmClose: false }));
    act(() => form.reset(saved({ proxyMode: 'direct' })));
    standIn.release('set_settings');
    await settle();
    expect(sent()).toHaveLength(1);
    expect(form.settings).toEqual(saved({ proxyMode: 'direct' }));
    expect(form.status).toBe('idle');
  });
});

describe('corrections against the last saved settings', () => {
  it.each([
    [{ source: 'custom', customUrl: '' }, { source: 'mirror', customUrl: '' }],
    [{ source: 'custom', customUrl: '   ' }, { source: 'mirror', customUrl: '' }],
    [{ source: 'custom', customUrl: 'https://m.example' }, { source: 'custom', customUrl: 'https://m.example' }],
    [{ proxyMode: 'custom', customProxyUrl: '' }, { proxyMode: 'direct', customProxyUrl: '' }],
    [{ proxyMode: 'custom', customProxyUrl: 'http://127.0.0.1:7890' }, { proxyMode: 'custom', customProxyUrl: 'http://127.0.0.1:7890' }],
    [{ source: 'official' }, { source: 'official' }],
  ])('%j is sent as %j', (edit, expected) => {
    const lastSaved = saved({ source: 'mirror', proxyMode: 'direct' });
    expect(correctAgainstSaved(saved({ proxyMode: 'direct', ...edit } as Partial<AppSettings>), lastSaved)).toMatchObject(expected);
  });
});
