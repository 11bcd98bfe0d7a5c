import { describe, it, expect, afterEach, vi } from 'vitest';
import { act, StrictMode } from 'react';
import { render, settle, type Rendered } from './support/render';
import { SkinPreview, type SkinPreviewProps } from '../src/skins/SkinPreview';
import { previewImage, previewProperties } from '../src/skins/previewStyle';
import { THEME_PALETTE } from '../src/skins/palette';

let view: Rendered | null = null;
afterEach(() => {
  view?.unmount();
  view = null;
  vi.restoreAllMocks();
});

const PNG = 'data:image/png;base64,iVBORw0KGgoAAAANSUhEUg==';
const JPEG = 'data:image/jpeg;base64,/9j/4AAQSkZJRg==';
const WEBP = 'data:image/webp;base64,UklGRiQAAABXRUJQ';

function draw(props: SkinPreviewProps) {
  const node = (
    <StrictMode>
      <SkinPreview {...props} />
    </StrictMode>
  );
  if (view) act(() => view!.root.render(node));
  else view = render(node);
}

const preview = () => view!.host.querySelector<HTMLElement>('.skin-preview')!;
const property = (name: string) => preview().style.getPropertyValue(name);

/** A loader whose every call waits until the test answers it. */
function controlledLoader() {
  const pending: Array<{ resolve: (v: string | null) => void; reject: (e: unknown) => void }> = [];
  const loader = vi.fn(
    () =>
      new Promise<string | null>((resolve, reject) => {
        pending.push({ resolve, reject });
      }),
  );
  const answer = async (index: number, value: string | null) => {
    await act(async () => pending[index].resolve(value));
  };
  const fail = async (index: number) => {
    await act(async () => pending[index].reject(new Error('preview unavailable')));
  };
  return { loader, pending, answer, fail };
}

describe('preview image', () => {
  it.each([
    [PNG, `url("${PNG}")`],
    [JPEG, `url("${JPEG}")`],
    [WEBP, `url("${WEBP}")`],
  ])('%s becomes a quoted url()', (answer, css) => {
    expect(previewImage(answer)).toBe(css);
  });

  it.each([
    'data:image/png;base64,AAAA"); background-image: url("https://attacker.example/x.png',
    "data:image/png;base64,AAAA'",
    'data:image/png;base64,AAAA)',
    'data:image/png;base64,AAAA\\"',
    'data:image/png;base64,AA AA',
    'data:image/png;base64,AAAA\n',
    'data:image/png;base64,',
    'data:image/png,rawbytes',
    'data:image/svg+xml;base64,PHN2ZyB4bWxucz0iaHR0cDovL3d3dy53My5vcmcvMjAwMC9zdmciLz4=',
    'data:text/html;base64,PGgxPng8L2gxPg==',
    'DATA:image/png;base64,AAAA',
    ' data:image/png;base64,AAAA',
    'https://attacker.example/x.png',
    'javascript:alert(1)',
    '/store/aurora/preview.png',
    '',
    42,
    null,
    { url: PNG },
  ])('%j draws no image', (answer) => {
    expect(previewImage(answer)).toBeNull();
  });
});

describe('preview style properties', () => {
  const DEFAULTS = {
    '--preview-bg': 'none',
    '--preview-backdrop': 'var(--surface-2)',
    '--preview-panel': 'var(--surface-3)',
    '--preview-accent': 'var(--accent)',
    '--preview-ink': 'var(--text)',
    '--preview-focus-x': '50%',
    '--preview-focus-y': '50%',
    '--preview-opacity': '1',
    '--preview-blur': '0px',
    '--preview-radius': '12px',
    '--preview-border-alpha': '0.14',
    '--preview-shadow': '0 8px 22px rgba(0,0,0,.22)',
  };

  it('without art or style: centred, opaque, sharp, 12px corners, 0.14 border, soft shadow', () => {
    expect(previewProperties({ palette: THEME_PALETTE, image: null })).toEqual(DEFAULTS);
    expect(previewProperties({ palette: THEME_PALETTE, image: null, art: null, previewStyle: null })).toEqual(DEFAULTS);
  });

  it('with art and style, the focus clamped to the picture', () => {
    const props = previewProperties({
      palette: { backdrop: 'rgb(1, 2, 3)', panel: 'rgb(4, 5, 6)', accent: 'rgb(7, 8, 9)', ink: 'rgb(10, 11, 12)' },
      image: `url("${PNG}")`,
      art: { focusX: 0.07, focusY: 1.7 },
      previewStyle: { opacity: 0.85, blur: 6, radius: 20, borderAlpha: 0.3, shadow: 'standard' },
    });
    expect(props).toEqual({
      '--preview-bg': `url("${PNG}")`,
      '--preview-backdrop': 'rgb(1, 2, 3)',
      '--preview-panel': 'rgb(4, 5, 6)',
      '--preview-accent': 'rgb(7, 8, 9)',
      '--preview-ink': 'rgb(10, 11, 12)',
      '--preview-focus-x': '7%',
      '--preview-focus-y': '100%',
      '--preview-opacity': '0.85',
      '--preview-blur': '6px',
      '--preview-radius': '20px',
      '--preview-border-alpha': '0.3',
      '--preview-shadow': '0 12px 28px rgba(0,0,0,.34)',
    });
  });

  it.each([
    [{ focusX: -0.4, focusY: 0 }, null, '0%', '0%', '0 8px 22px rgba(0,0,0,.22)'],
    [{ focusX: null, focusY: 0.255 }, { opacity: null, blur: null, radius: null, borderAlpha: null, shadow: 'none' }, '50%', '25.5%', 'none'],
    [null, { opacity: 1, blur: 0, radius: 12, borderAlpha: 0.14, shadow: 'glow' }, '50%', '50%', '0 8px 22px rgba(0,0,0,.22)'],
  ])('art %o and style %o', (art, previewStyle, x, y, shadow) => {
    const props = previewProperties({ palette: THEME_PALETTE, image: null, art, previewStyle });
    expect([props['--preview-focus-x'], props['--preview-focus-y'], props['--preview-shadow']]).toEqual([x, y, shadow]);
  });

  it('reach the drawn miniature, coloured from the skin', () => {
    draw({
      colors: { bg: '#000', text: '#fff', accent: '#ff0000' },
      art: { focusX: 2, focusY: 0.25 },
      previewStyle: { opacity: 0.5, blur: 3, radius: 8, borderAlpha: 0.4, shadow: 'none' },
    });
    expect(
      ['--preview-bg', '--preview-backdrop', '--preview-accent', '--preview-ink', '--preview-focus-x', '--preview-focus-y', '--preview-opacity', '--preview-blur', '--preview-radius', '--preview-border-alpha', '--preview-shadow'].map(property),
    ).toEqual(['none', 'rgb(0, 0, 0)', 'rgb(255, 0, 0)', 'rgb(255, 255, 255)', '100%', '25%', '0.5', '3px', '8px', '0.4', 'none']);
  });
});

describe('preview miniature texts', () => {
  const texts = (selector: string) => [...view!.host.querySelectorAll(selector)].map((el) => el.textContent);

  it('draws the Codex window with its fixed texts in the welcome scene by default', () => {
    draw({ colors: {} });
    expect(preview().getAttribute('aria-label')).toBe('CodeX 应用效果预览');
    expect(preview().className).toBe('skin-preview skin-preview--card');
    expect(preview().dataset.scene).toBe('welcome');
    expect(view!.host.querySelectorAll('.sp-dots > span')).toHaveLength(3);
    expect(texts('.sp-tools > span')).toEqual(['▣', '‹', '›']);
    expect(texts('.sp-side > *')).toEqual([
      'Codex',
      '✎ 新对话',
      '‹› 拉取请求',
      '◷ 定时任务',
      '✣ 插件',
      '项目',
      '▢ Sorvane',
      '给博客挑一套配色',
      '三道晚餐菜谱',
      '十月训练计划',
      '⚙ 设置',
    ]);
    expect(texts('.sp-hero')).toEqual(['想构建什么？']);
    expect(view!.host.querySelectorAll('.sp-suggestion')).toHaveLength(4);
    expect([...view!.host.querySelectorAll('.sp-suggestion')].map((s) => [...s.children].map((c) => c.textContent))).toEqual([
      ['‹›', '探索并理解代码'],
      ['✣', '构建新功能'],
      ['✎', '审查代码'],
      ['⌁', '修复问题'],
    ]);
    expect(texts('.sp-hint')).toEqual(['随便说点什么']);
    expect(texts('.sp-composer-row > span')).toEqual(['+', '⚙ 自定义', '↑']);
    expect(view!.host.querySelector('.sp-thread')).toBeNull();
  });

  it('draws the conversation scene in the detail size', () => {
    draw({ colors: {}, size: 'detail', scene: 'conversation' });
    expect(preview().className).toBe('skin-preview skin-preview--detail');
    expect(texts('.sp-thread > *')).toEqual([
      'Sorvane / src / main.ts',
      '把主题预览改成应用后的真实界面效果。',
      '已保留背景、面板、边框和色板，并应用到完整 CodeX 界面。',
      '+ preview: CodeXInterface+ state: applied',
    ]);
    expect(texts('.sp-code > div')).toEqual(['+ preview: CodeXInterface', '+ state: applied']);
    expect(texts('.sp-hint')).toEqual(['继续对话...']);
    expect(view!.host.querySelector('.sp-hero')).toBeNull();
  });

  it('draws the row size', () => {
    draw({ colors: {}, size: 'row' });
    expect(preview().className).toBe('skin-preview skin-preview--row');
  });
});

describe('preview loading', () => {
  it('shows the loaded picture; without a loader there is none and nothing is asked', async () => {
    const { loader, pending, answer } = controlledLoader();
    draw({ colors: {}, loader });
    expect(loader).toHaveBeenCalled();
    await answer(pending.length - 1, PNG);
    expect(property('--preview-bg')).toBe(`url("${PNG}")`);

    draw({ colors: {}, loader: null });
    await settle();
    expect(property('--preview-bg')).toBe('none');
  });

  it('draws no picture for a hostile or empty answer', async () => {
    const { loader, pending, answer } = controlledLoader();
    draw({ colors: {}, loader });
    await answer(pending.length - 1, 'data:image/png;base64,AAAA"); background: url("https://attacker.example/');
    expect(property('--preview-bg')).toBe('none');
    draw({ colors: {}, loader, reloadKey: 1 });
    await answer(pending.length - 1, null);
    expect(property('--preview-bg')).toBe('none');
  });

  it('drops an answer that arrives after its loader was replaced', async () => {
    const first = controlledLoader();
    const second = controlledLoader();
    draw({ colors: {}, loader: first.loader });
    draw({ colors: {}, loader: second.loader });
    expect(second.loader).toHaveBeenCalled();
    await second.answer(second.pending.length - 1, JPEG);
    for (let i = 0; i < first.pending.length; i += 1) await first.answer(i, PNG);
    expect(property('--preview-bg')).toBe(`url("${JPEG}")`);
  });

  it('asks again when the reload key changes and drops the answer of the old key', async () => {
    const { loader, pending, answer } = controlledLoader();
    draw({ colors: {}, loader, reloadKey: 0 });
    const callsBefore = loader.mock.calls.length;
    const oldCalls = pending.length;
    draw({ colors: {}, loader, reloadKey: 1 });
    expect(loader.mock.calls.length).toBeGreaterThan(callsBefore);
    await answer(pending.length - 1, WEBP);
    for (let i = 0; i < oldCalls; i += 1) await answer(i, PNG);
    expect(property('--preview-bg')).toBe(`url("${WEBP}")`);
  });

  it('does not ask again when redrawn with the same loader and key', async () => {
    const { loader } = controlledLoader();
    draw({ colors: {}, loader, reloadKey: 3 });
    const calls = loader.mock.calls.length;
    draw({ colors: { bg: '#fff' }, loader, reloadKey: 3, scene: 'conversation' });
    await settle();
    expect(loader.mock.calls.length).toBe(calls);
  });

  it('keeps the picture it has when a later load fails', async () => {
    const { loader, pending, answer, fail } = controlledLoader();
    draw({ colors: {}, loader, reloadKey: 0 });
    await answer(pending.length - 1, PNG);
    draw({ colors: {}, loader, reloadKey: 1 });
    await fail(pending.length - 1);
    expect(property('--preview-bg')).toBe(`url("${PNG}")`);
  });

  it('ignores a loader that throws at once and an answer after the miniature is gone', async () => {
    const errors = vi.spyOn(console, 'error');
    draw({
      colors: {},
      loader: () => {
        throw new Error('bridge missing');
      },
    });
    await settle();
    expect(property('--preview-bg')).toBe('none');

    const { loader, pending, answer } = controlledLoader();
    draw({ colors: {}, loader });
    view!.unmount();
    view = null;
    for (let i = 0; i < pending.length; i += 1) await answer(i, PNG);
    expect(errors).not.toHaveBeenCalled();
  });
});
