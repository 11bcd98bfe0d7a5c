// A small imitation of the Codex window, coloured from a skin and backed by its
// preview picture, so every skin is judged by how Codex would look in it. Its
// texts are the same Chinese in every language.
import { useEffect, useMemo, useState, type CSSProperties } from 'react';
import { skinPalette } from './palette';
import { previewImage, previewProperties } from './previewStyle';
import type { CatalogArt, CatalogPreviewStyle, PreviewLoader, SkinColors } from './skinItem';

export type PreviewSize = 'card' | 'row' | 'detail';
export type PreviewScene = 'welcome' | 'conversation';

export const PREVIEW_LABEL = 'CodeX 应用效果预览';

const NAV = ['✎ 新对话', '‹› 拉取请求', '◷ 定时任务', '✣ 插件'];
const CHATS = ['给博客挑一套配色', '三道晚餐菜谱', '十月训练计划'];
const SUGGESTIONS: ReadonlyArray<readonly [string, string]> = [
  ['‹›', '探索并理解代码'],
  ['✣', '构建新功能'],
  ['✎', '审查代码'],
  ['⌁', '修复问题'],
];
const COMPOSER_HINT: Record<PreviewScene, string> = { welcome: '随便说点什么', conversation: '继续对话...' };

export interface SkinPreviewProps {
  colors: SkinColors;
  loader?: PreviewLoader | null;
  art?: CatalogArt | null;
  previewStyle?: CatalogPreviewStyle | null;
  size?: PreviewSize;
  scene?: PreviewScene;
  reloadKey?: number | string;
}

/** The loader's picture as a CSS image; late answers (another loader or key, or unmounted) are dropped. */
function usePreviewImage(loader: PreviewLoader | null | undefined, reloadKey: number | string | undefined): string | null {
  const [image, setImage] = useState<string | null>(null);
  useEffect(() => {
    if (!loader) {
      setImage(null);
      return;
    }
    let current = true;
    // A rebuilt entry keeps showing its picture until the new answer; a failed load changes nothing.
    // The executor runs the loader at once and turns a throw into a failed load.
    new Promise<string | null>((resolve) => resolve(loader())).then(
        (answer) => {
          if (current) setImage(previewImage(answer));
        },
        () => {},
      );
    return () => {
      current = false;
    };
  }, [loader, reloadKey]);
  return image;
}

function Welcome() {
  return (
    <>
      <div className="sp-hero">想构建什么？</div>
      <div className="sp-suggestions">
        {SUGGESTIONS.map(([icon, label]) => (
          <div className="sp-suggestion" key={label}>
            <span className="sp-icon">{icon}</span>
            <span>{label}</span>
          </div>
        ))}
      </div>
    </>
  );
}

function Conversation() {
  return (
    <div className="sp-thread">
      <div className="sp-crumbs">Sorvane / src / main.ts</div>
      <div className="sp-user">把主题预览改成应用后的真实界面效果。</div>
      <div className="sp-answer">已保留背景、面板、边框和色板，并应用到完整 CodeX 界面。</div>
      <div className="sp-code">
        <div>+ preview: CodeXInterface</div>
        <div>+ state: applied</div>
      </div>
    </div>
  );
}

export function SkinPreview({ colors, loader, art, previewStyle, size = 'card', scene = 'welcome', reloadKey }: SkinPreviewProps) {
  const image = usePreviewImage(loader, reloadKey);
  const palette = useMemo(() => skinPalette(colors), [colors]);
  const style = previewProperties({ palette, image, art, previewStyle }) as CSSProperties;
  return (
    <div className={`skin-preview skin-preview--${size}`} data-scene={scene} style={style} role="img" aria-label={PREVIEW_LABEL}>
      <div className="sp-image" aria-hidden="true" />
      <div className="sp-window" aria-hidden="true">
        <div className="sp-titlebar">
          <span className="sp-dots">
            <span />
            <span />
            <span />
          </span>
          <span className="sp-tools">
            <span>▣</span>
            <span>‹</span>
            <span>›</span>
          </span>
        </div>
        <div className="sp-body">
          <div className="sp-side">
            <div className="sp-brand">Codex</div>
            {NAV.map((item) => (
              <div className="sp-nav" key={item}>
                {item}
              </div>
            ))}
            <div className="sp-heading">项目</div>
            <div className="sp-nav">▢ Sorvane</div>
            {CHATS.map((chat, index) => (
              <div className={index === 0 ? 'sp-chat is-current' : 'sp-chat'} key={chat}>
                {chat}
              </div>
            ))}
            <div className="sp-nav sp-settings">⚙ 设置</div>
          </div>
          <div className="sp-main">
            {scene === 'conversation' ? <Conversation /> : <Welcome />}
            <div className="sp-composer">
              <div className="sp-hint">{COMPOSER_HINT[scene]}</div>
              <div className="sp-composer-row">
                <span>+</span>
                <span>⚙ 自定义</span>
                <span className="sp-send">↑</span>
              </div>
            </div>
          </div>
        </div>
      </div>
    </div>
  );
}
