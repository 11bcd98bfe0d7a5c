import { describe, it, expect, beforeEach, afterEach, vi } from 'vitest';
import { act } from 'react';
import { standIn } from './support/standin';
import { world } from './support/windowsWorld';
import { freshPage, mockMediaQueries } from './support/page';
import { click, render, settle, type Rendered } from './support/render';
import { I18nProvider } from '../src/i18n/I18nProvider';
import { VersionPicker, type VersionPickerProps } from '../src/picker/VersionPicker';
import { listReleases, normalizeArch, orderAssets, sizeText } from '../src/picker/versionPickerModel';
import type { HistoricalAsset, HistoricalRelease } from '../src/records';

const asset = (format: string, over: Partial<HistoricalAsset> = {}): HistoricalAsset => ({
  name: `Codex.${format}`,
  size: 100 * 1048576,
  architecture: 'arm64',
  format,
  packageVersion: null,
  ...over,
});
const release = (version: string, assets: HistoricalAsset[] = [asset('dmg')], publishedAt: string | null = '2026-04-01T00:00:00Z'): HistoricalRelease => ({
  tag: `codex-app-${version}`,
  version,
  publishedAt,
  assets,
});

describe('picker rules', () => {
  it.each([
    [1073741824, '1.0 GB'],
    [524288000, '500 MB'],
    [1073741823, '1024 MB'],
    [1181116006, '1.1 GB'],
    [0, '0 MB'],
  ])('%d bytes read %s', (bytes, text) => {
    expect(sizeText(bytes)).toBe(text);
  });

  it.each([
    ['arm64', 'arm64'],
    [' AArch64 ', 'arm64'],
    ['x64', 'x64'],
    ['x86_64', 'x64'],
    ['AMD64', 'x64'],
    ['unknown', null],
    ['', null],
    [null, null],
  ])('architecture %j is %j', (given, expected) => {
    expect(normalizeArch(given)).toBe(expected);
  });

  it('lists the installed release first and badged current; the first other one is recommended; Windows also matches by package version', () => {
    const releases = [release('3.0'), release('2.0'), release('1.0', [asset('msix', { packageVersion: '1.0.5.0' })])];
    const mac = listReleases(releases, '2.0', 'macos');
    expect(mac.releases.map((r) => r.version)).toEqual(['2.0', '3.0', '1.0']);
    expect(mac.recommendedTag).toBe('codex-app-3.0');
    const win = listReleases(releases, '1.0.5.0', 'windows');
    expect(win.releases.map((r) => r.version)).toEqual(['1.0', '3.0', '2.0']);
    expect(win.current(win.releases[0])).toBe(true);
    expect(listReleases(releases, '1.0.5.0', 'macos').current(releases[2])).toBe(false);
    const noAssets = listReleases([release('4.0', []), release('3.0')], '', 'macos');
    expect([noAssets.recommendedTag, noAssets.focusTag]).toEqual(['codex-app-4.0', 'codex-app-3.0']);
  });

  it('orders assets dmg, zip, then the rest in catalogue order', () => {
    const names = orderAssets([asset('msix', { name: 'a' }), asset('zip', { name: 'b' }), asset('dmg', { name: 'c' }), asset('zip', { name: 'd' })]).map((a) => a.name);
    expect(names).toEqual(['c', 'b', 'd', 'a']);
  });
});

let view: Rendered | null = null;
let installs: unknown[][];

function mountPicker(props: Partial<VersionPickerProps> = {}) {
  const all: VersionPickerProps = {
    open: true,
    platform: 'windows',
    currentVersion: '26.409.2',
    architecture: 'x86_64',
    onDismiss: () => {},
    onInstall: async (...args) => {
      installs.push(args);
    },
    ...props,
  };
  const tree = (p: VersionPickerProps) => (
    <I18nProvider>
      <VersionPicker {...p} />
    </I18nProvider>
  );
  view = render(tree(all));
  return (next: Partial<VersionPickerProps>) => act(() => view!.root.render(tree({ ...all, ...next })));
}

beforeEach(() => {
  freshPage();
  mockMediaQueries();
  world.use('managed');
  installs = [];
});

afterEach(() => {
  view?.unmount();
  view = null;
  vi.restoreAllMocks();
});

const options = () => [...document.querySelectorAll<HTMLButtonElement>('[data-release]')];
const optionTexts = () => options().map((o) => [o.querySelector('.picker-version')!.textContent, [...o.querySelectorAll('.tag')].map((t) => t.textContent), o.disabled]);
const pickerButton = (name: string) => document.querySelector<HTMLButtonElement>(`[data-picker="${name}"]`)!;
const body = () => document.querySelector('.picker-head .sheet-text')!.textContent;

describe('release picker', () => {
  it('on an x64 host loads x64 at once, lists the installed release first and focuses the recommended one', async () => {
    mountPicker();
    await settle();
    expect(standIn.callsOf('historical_release_catalog').map((c) => c.args)).toEqual([{ architecture: 'x64' }]);
    expect(document.querySelector('[data-arch]')).toBeNull();
    expect(document.querySelector('.picker-row-text')!.textContent).toBe('Windows · x64');
    expect(optionTexts()).toEqual([
      ['26.409.2', ['Current'], true],
      ['26.415.1', ['Recommended'], false],
      ['26.320.0', [], false],
      ['26.301.0', [], false],
    ]);
    expect(document.activeElement?.getAttribute('data-release')).toBe('codex-app-26.415.1');
    expect(options()[2].textContent).toContain('GitHub Releases · 2026-03-20 · 1.1 GB');
    expect(options()[3].textContent).toContain('— · 0 MB');
  });

  it('an unrecognised architecture loads nothing and disables the local package until one is chosen; an older answer after a switch is ignored', async () => {
    mountPicker({ architecture: 'unknown' });
    await settle();
    expect(standIn.names('historical_release_catalog')).toEqual([]);
    expect(pickerButton('local').disabled).toBe(true);
    expect(document.activeElement?.getAttribute('data-arch')).toBe('arm64');
    standIn.hold('historical_release_catalog');
    click(document.querySelector('[data-arch="arm64"]')!);
    await settle();
    click(document.querySelector('[data-arch="x64"]')!);
    await settle();
    expect(standIn.callsOf('historical_release_catalog').map((c) => c.args.architecture)).toEqual(['arm64', 'x64']);
    expect(document.querySelector('[data-arch="x64"]')!.getAttribute('aria-pressed')).toBe('true');
    standIn.release('historical_release_catalog');
    await settle();
    expect(options().every((o) => !o.textContent!.includes('arm64'))).toBe(true);
    expect(document.querySelector('[data-release="codex-app-26.415.1"]')).not.toBeNull();
    click(document.querySelector('[data-release="codex-app-26.415.1"]')!);
    expect(document.querySelector('.picker-checks')!.textContent).toContain('MSIX · x64 · 26.415.1.0');
  });

  it('an arm64 host shows the choice with arm64 pressed', async () => {
    mountPicker({ architecture: 'aarch64' });
    await settle();
    expect(document.querySelector('[data-arch="arm64"]')!.getAttribute('aria-pressed')).toBe('true');
    expect(standIn.callsOf('historical_release_catalog').map((c) => c.args)).toEqual([{ architecture: 'arm64' }]);
  });

  it('a failed catalogue shows its raw message with Check again', async () => {
    standIn.fail('historical_release_catalog', { code: 'network', message: 'GitHub API rate limit exceeded' }, 1);
    mountPicker();
    await settle();
    expect(document.querySelector('.picker-error')!.textContent).toBe('GitHub API rate limit exceededCheck again');
    expect(options()).toEqual([]);
    click(pickerButton('retry'));
    await settle();
    expect(options()).toHaveLength(4);
  });

  it('a release with a disk image and a zip preselects the disk image and offers both', async () => {
    standIn.answer('historical_release_catalog', {
      releases: [release('3.0', [asset('zip', { name: 'Codex.zip', size: 90 * 1048576 }), asset('dmg', { name: 'Codex.dmg' })])],
    });
    mountPicker({ platform: 'macos', currentVersion: '', architecture: 'arm64' });
    await settle();
    click(options()[0]);
    const choices = [...document.querySelectorAll('[data-asset]')];
    expect(choices.map((c) => [c.textContent, c.getAttribute('aria-pressed')])).toEqual([
      ['DMG 100 MB', 'true'],
      ['ZIP 90 MB', 'false'],
    ]);
    click(choices[1]);
    expect(document.querySelector('[data-asset="Codex.zip"]')!.getAttribute('aria-pressed')).toBe('true');
    expect(document.activeElement).toBe(pickerButton('back'));
  });

  it.each([
    ['replacing', { currentVersion: '26.409.2' }, 'online', 'Replace 26.409.2 with 26.415.1. Your Codex data stays in place.'],
    ['fresh, online', { currentVersion: '' }, 'online', 'Download and install 26.415.1 from GitHub Releases.'],
    ['fresh, local', { currentVersion: '' }, 'local', 'Verify the local package and install 26.301.5.'],
  ])('the confirm body when %s', async (_name, props, source, text) => {
    mountPicker(props);
    await settle();
    if (source === 'local') click(pickerButton('local'));
    else click(document.querySelector('[data-release="codex-app-26.415.1"]')!);
    await settle();
    expect(body()).toBe(text);
    expect(pickerButton('install').textContent).toBe(source === 'local' ? 'Verify and install' : 'Download and install');
  });

  it('install hands over the selection and the block-updates choice; a throw shows its message and re-enables the page', async () => {
    let refuse = true;
    mountPicker({
      onInstall: async (...args) => {
        installs.push(args);
        if (refuse) throw new Error('Another operation is already running. Try again in a moment.');
      },
    });
    await settle();
    click(pickerButton('local'));
    await settle();
    expect(document.querySelector('[role="switch"]')!.getAttribute('aria-checked')).toBe('true');
    click(document.querySelector('[role="switch"]')!);
    click(pickerButton('install'));
    await settle();
    expect(document.querySelector('.sheet-error')!.textContent).toBe('Another operation is already running. Try again in a moment.');
    expect(pickerButton('install').disabled).toBe(false);
    refuse = false;
    click(pickerButton('install'));
    await settle();
    expect(pickerButton('install').textContent).toBe('Preparing…');
    expect(installs[1]).toEqual([
      {
        releaseTag: 'local-signed-26.301.5',
        version: '26.301.5',
        assetName: 'Codex-26.301.5-x64.msix',
        architecture: 'x64',
        format: 'msix',
        packageVersion: '26.301.5.0',
        localPath: 'D:\\Downloads\\Codex-26.301.5-x64.msix',
        localFileName: 'Codex-26.301.5-x64.msix',
      },
      false,
    ]);
  });

  it('a cancelled file dialog leaves the page; a failed one shows its raw message; reopening starts afresh', async () => {
    const rerender = mountPicker();
    await settle();
    standIn.answer('historical_pick_local_package', null);
    click(pickerButton('local'));
    await settle();
    expect(document.querySelector('[data-picker-view]')!.getAttribute('data-picker-view')).toBe('browse');
    standIn.fail('historical_pick_local_package', { code: 'signature', message: 'Authenticode: the package is not signed by OpenAI' }, 1);
    click(pickerButton('local'));
    await settle();
    expect(document.querySelector('.picker-error span')!.textContent).toBe('Authenticode: the package is not signed by OpenAI');
    rerender({ open: false });
    rerender({ open: true });
    await settle();
    expect(document.querySelector('.picker-error')).toBeNull();
  });

  it('a failed file dialog shows even when a catalogue load started meanwhile; its answer after a reopen is inert', async () => {
    const rerender = mountPicker({ architecture: 'aarch64' });
    await settle();
    standIn.hold('historical_pick_local_package');
    standIn.fail('historical_pick_local_package', { code: 'artifact', message: 'architecture arm64 does not match x64' }, 2);
    click(pickerButton('local'));
    await settle();
    click(document.querySelector('[data-arch="x64"]')!);
    await settle();
    expect(standIn.callsOf('historical_release_catalog').map((c) => c.args.architecture)).toEqual(['arm64', 'x64']);
    standIn.release('historical_pick_local_package');
    await settle();
    expect(document.querySelector('.picker-error span')!.textContent).toBe('architecture arm64 does not match x64');
    expect(options()).toHaveLength(4);

    standIn.hold('historical_pick_local_package');
    click(pickerButton('local'));
    await settle();
    rerender({ open: false });
    rerender({ open: true });
    await settle();
    standIn.release('historical_pick_local_package');
    await settle();
    expect(document.querySelector('.picker-error')).toBeNull();
    expect(pickerButton('local').disabled).toBe(false);
  });
});
