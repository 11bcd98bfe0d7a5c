import { describe, it, expect, beforeEach, afterEach, vi } from 'vitest';
import { act, StrictMode } from 'react';
import { freshPage, mockMediaQueries } from './support/page';
import { render, click, press, settle, type Rendered } from './support/render';
import { I18nProvider } from '../src/i18n/I18nProvider';
import { translate } from '../src/i18n/languages';
import { SkinDetailDialog, detailRows, formatPackageSize, type SkinDetailDialogProps } from '../src/skins/SkinDetailDialog';
import type { SkinItem } from '../src/skins/skinItem';

let view: Rendered | null = null;
beforeEach(() => {
  freshPage();
  mockMediaQueries();
});
afterEach(() => {
  view?.unmount();
  view = null;
  vi.restoreAllMocks();
});

const t = (key: string) => translate('en', key);

const STORE: SkinItem = {
  kind: 'store',
  id: 'ver_0123456789abcdef0123',
  name: 'Aurora',
  description: 'Northern lights over a quiet editor',
  colors: { background: '#101418', accent: '#3b82f6', text: '#e6edf3' },
  version: '2.0.0',
  author: 'lin',
  codexVerified: '26.2',
  appearance: 'dark',
  license: 'CC-BY-4.0',
  tags: ['sky', 'night'],
  hasPreview: true,
  loadPreview: null,
  installedVersion: null,
  category: 'stars',
  rightsStatus: 'source-direct',
  source: 'Pixel Hall',
  sourceUrl: 'https://example.org/aurora',
  bytes: 3145728,
  art: null,
  previewStyle: null,
  installable: true,
};

const LOCAL: SkinItem = {
  kind: 'local',
  id: 'graphite',
  name: 'Graphite',
  description: '',
  colors: {},
  version: null,
  author: null,
  codexVerified: null,
  appearance: null,
  license: null,
  tags: [],
  hasPreview: false,
  loadPreview: null,
  origin: 'store',
};

describe('detail rows', () => {
  it('a catalogue skin shows all its facts', () => {
    expect(detailRows(STORE, t).map((r) => [r.label, r.value])).toEqual([
      ['ID', 'ver_0123456789abcdef0123'],
      ['Version', 'v2.0.0'],
      ['Author', '@lin'],
      ['Appearance', 'dark'],
      ['Verified on', '26.2'],
      ['License', 'CC-BY-4.0'],
      ['来源', 'Pixel Hall'],
      ['再分发', '来源直链'],
      ['包大小', '3.00 MB'],
      ['来源页面', 'https://example.org/aurora'],
      ['Tags', 'sky, night'],
    ]);
  });

  it('an installed skin has the same rows with the community source, rights unconfirmed and no size or page', () => {
    expect(detailRows(LOCAL, t).map((r) => [r.label, r.value])).toEqual([
      ['ID', 'graphite'],
      ['Version', '—'],
      ['Author', '—'],
      ['Appearance', '—'],
      ['Verified on', '—'],
      ['License', '—'],
      ['来源', 'Sorvane 社区'],
      ['再分发', '待授权确认'],
      ['包大小', '—'],
      ['来源页面', '—'],
      ['Tags', '—'],
    ]);
  });

  it.each([
    ['redistributable', '可公开镜像'],
    ['source-direct', '来源直链'],
    ['review-required', '待授权确认'],
    ['something-new', '待授权确认'],
    ['constructor', '待授权确认'],
    [null, '待授权确认'],
  ])('rights %s read %s', (rightsStatus, text) => {
    expect(detailRows({ ...STORE, rightsStatus }, t).find((r) => r.label === '再分发')!.value).toBe(text);
  });

  it.each([
    [3145728, '3.00 MB'],
    [1048576, '1.00 MB'],
    [1536, '0.00 MB'],
    [52428, '0.05 MB'],
    [0, '—'],
    [null, '—'],
    [undefined, '—'],
  ])('%s bytes show %s', (bytes, text) => {
    expect(formatPackageSize(bytes)).toBe(text);
  });

  it('keeps the Chinese labels in other languages', () => {
    const labels = detailRows(LOCAL, (key) => translate('de', key)).map((r) => r.label);
    expect(labels.slice(6, 10)).toEqual(['来源', '再分发', '包大小', '来源页面']);
    expect(labels[1]).toBe(translate('de', 'themes.detail.version'));
  });
});

describe('detail dialog', () => {
  const onDelete = vi.fn();
  const onClose = vi.fn();
  const primary = { label: 'Install', onAction: vi.fn() };
  const base: SkinDetailDialogProps = { item: STORE, busy: null, deletable: false, primary, onDelete, onClose };

  beforeEach(() => {
    onDelete.mockReset();
    onClose.mockReset();
    primary.onAction.mockReset();
  });

  function show(props: Partial<SkinDetailDialogProps> = {}) {
    const node = (
      <StrictMode>
        <I18nProvider>
          <SkinDetailDialog {...base} {...props} />
        </I18nProvider>
      </StrictMode>
    );
    if (view) act(() => view!.root.render(node));
    else view = render(node);
  }

  const dialog = () => document.querySelector<HTMLElement>('[role="dialog"]');
  const button = (name: string) => [...dialog()!.querySelectorAll('button')].find((b) => b.textContent === name) ?? null;
  const scene = () => dialog()!.querySelector<HTMLElement>('.skin-preview')!.dataset.scene;

  it('is a modal sheet labelled by the skin name, showing the notice, facts, swatches and actions', () => {
    show();
    const d = dialog()!;
    expect(d.getAttribute('aria-modal')).toBe('true');
    expect(document.getElementById(d.getAttribute('aria-labelledby')!)!.textContent).toBe('Aurora');
    expect(d.closest('.sheet-scrim')!.classList.contains('sheet-centered-expanded')).toBe(true);
    expect(d.querySelector('.skin-preview')!.className).toContain('skin-preview--detail');
    expect(d.querySelector('.skin-detail-notice')!.textContent).toBe(
      '来源于 Sorvane 社区，许可证和再分发范围以原作者声明为准。如有权利问题，请联系下架。',
    );
    expect(d.querySelector('.sheet-text')!.textContent).toBe('Northern lights over a quiet editor');
    const rows = [...d.querySelectorAll('.skin-detail-row')].map((r) => [r.querySelector('dt')!.textContent, r.querySelector('dd')!.textContent]);
    expect(rows).toEqual(detailRows(STORE, t).map((r) => [r.label, r.value]));
    expect(d.querySelector('.skin-detail-row dd')!.className).toBe('mono');
    expect([...d.querySelectorAll<HTMLElement>('.skin-swatch')].map((s) => [s.title, s.style.backgroundColor])).toEqual([
      ['background', 'rgb(16, 20, 24)'],
      ['accent', 'rgb(59, 130, 246)'],
      ['text', 'rgb(230, 237, 243)'],
    ]);
    expect([...d.querySelectorAll('.skin-detail-actions button')].map((b) => b.textContent)).toEqual(['Install', 'Close']);
  });

  it('switches scenes in its group, and returns to welcome for another entry but not for the same one rebuilt', () => {
    show();
    const group = dialog()!.querySelector('[role="radiogroup"]')!;
    expect(group.getAttribute('aria-label')).toBe('预览场景');
    expect([...group.querySelectorAll('[role="radio"]')].map((b) => b.textContent)).toEqual(['欢迎页', '对话页']);
    expect(scene()).toBe('welcome');

    click(button('对话页')!);
    expect(scene()).toBe('conversation');
    expect(button('对话页')!.getAttribute('aria-checked')).toBe('true');

    show({ item: { ...STORE, tags: ['rebuilt'] } });
    expect(scene()).toBe('conversation');

    show({ item: LOCAL });
    expect(scene()).toBe('welcome');
    expect(button('欢迎页')!.getAttribute('aria-checked')).toBe('true');
  });

  it('starts the primary action, hands the id to delete for a deletable entry, and disables both while busy', () => {
    show({ deletable: true });
    expect([...dialog()!.querySelectorAll('.skin-detail-actions button')].map((b) => b.textContent)).toEqual(['Install', 'Delete', 'Close']);
    expect(button('Delete')!.className).toContain('danger');
    click(button('Install')!);
    click(button('Delete')!);
    expect(primary.onAction).toHaveBeenCalledTimes(1);
    expect(onDelete).toHaveBeenCalledWith('ver_0123456789abcdef0123');
    // It stays open after its action: only the screen closes it.
    expect(dialog()).not.toBeNull();

    show({ deletable: true, busy: 'install:aurora' });
    expect(button('Install')!.disabled).toBe(true);
    expect(button('Delete')!.disabled).toBe(true);
    expect(button('Close')!.disabled).toBe(false);

    show({ primary: null });
    expect([...dialog()!.querySelectorAll('.skin-detail-actions button')].map((b) => b.textContent)).toEqual(['Close']);
  });

  it.each([
    ['the close button', () => click(button('Close')!)],
    ['Escape', () => press(dialog()!, 'Escape')],
    ['the backdrop', () => click(dialog()!.closest('.sheet-scrim')!)],
  ])('%s asks to close', (_, act) => {
    show();
    act();
    expect(onClose).toHaveBeenCalledTimes(1);
  });

  it('is closed without an entry', async () => {
    show({ item: null });
    await settle();
    expect(dialog()).toBeNull();
  });

  it('renders skin and catalogue texts as text, never as markup or links', () => {
    const hostile = '<img src=x onerror="window.__pwned=1"><a href="https://attacker.example">x</a>';
    show({
      deletable: true,
      item: {
        ...STORE,
        name: hostile,
        description: `<script>window.__pwned=1</script>${hostile}`,
        author: '<b>mallory</b>',
        license: '<i>MIT</i>',
        tags: ['<u>a</u>', '<svg onload=alert(1)>'],
        source: '<a href="javascript:alert(1)">source</a>',
        sourceUrl: 'javascript:alert(document.domain)',
        colors: { '<img src=y onerror=alert(1)>': 'url("https://attacker.example/x.png")', safe: 'red' },
      },
    });
    const d = dialog()!;
    expect(d.querySelectorAll('img, script, a, svg, b, i, u')).toHaveLength(0);
    expect(d.querySelector('h2')!.textContent).toBe(hostile);
    const value = (label: string) => [...d.querySelectorAll('.skin-detail-row')].find((r) => r.querySelector('dt')!.textContent === label)!.querySelector('dd')!.textContent;
    expect(value('Author')).toBe('@<b>mallory</b>');
    expect(value('Tags')).toBe('<u>a</u>, <svg onload=alert(1)>');
    expect(value('来源')).toBe('<a href="javascript:alert(1)">source</a>');
    expect(value('来源页面')).toBe('javascript:alert(document.domain)');
    const swatches = [...d.querySelectorAll<HTMLElement>('.skin-swatch')];
    expect(swatches.map((s) => s.title)).toEqual(['<img src=y onerror=alert(1)>', 'safe']);
    // A colour text cannot put a picture behind a swatch.
    expect(swatches[0].getAttribute('style') ?? '').not.toContain('url');
    expect(swatches[1].style.backgroundColor).toBe('red');
    expect((window as { __pwned?: number }).__pwned).toBeUndefined();
  });
});
