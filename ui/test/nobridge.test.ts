import { describe, it, expect, beforeEach, vi } from 'vitest';
import { managerApi, SETTINGS_CHANGED_EVENT } from '../src/managerApi';
import { invoke, hasDesktopBackend } from '../src/bridge';

beforeEach(() => localStorage.clear());

describe('without the desktop bridge', () => {
  it('direct calls reject with the backend-unavailable error', async () => {
    expect(hasDesktopBackend()).toBe(false);
    await expect(invoke('confirm_quit')).rejects.toThrow('Desktop backend unavailable.');
    await expect(managerApi.winStatus()).rejects.toThrow('Desktop backend unavailable.');
  });

  it('keeps settings in local storage only and announces them', async () => {
    const onChange = vi.fn();
    window.addEventListener(SETTINGS_CHANGED_EVENT, onChange);
    const saved = await managerApi.setSettings({ ...(await managerApi.getSettings()), source: 'mirror' });
    window.removeEventListener(SETTINGS_CHANGED_EVENT, onChange);
    expect(saved.source).toBe('mirror');
    expect((await managerApi.getSettings()).source).toBe('mirror');
    expect(onChange).toHaveBeenCalledTimes(1);
  });

  it('answers development tokens and a development update handle', async () => {
    expect(await managerApi.armDestructive('update')).toBe('browser-dev-token-update');
    expect(await managerApi.beginTrackedOperation('install')).toBe('browser-dev-token-install');
    expect(await managerApi.checkManagerUpdate()).toEqual({ kind: 'development' });
    await expect(managerApi.confirmQuit()).resolves.toBeNull();
  });
});
