// One skin in full: the miniature in either scene, where it comes from, its
// facts and colours, and the screen's actions for it. Every text of the skin is
// outside input and is rendered as text only; the source page is shown, never
// followed.
import { useId, useRef, useState } from 'react';
import { useI18n } from '../i18n/I18nProvider';
import type { Translate } from '../i18n/languages';
import { SegmentedControl } from '../ui/SegmentedControl';
import { Sheet } from '../ui/Sheet';
import { SkinPreview, type PreviewScene } from './SkinPreview';
import type { SkinItem } from './skinItem';

export const SOURCE_NOTICE = '来源于 Sorvane 社区，许可证和再分发范围以原作者声明为准。如有权利问题，请联系下架。';
const NONE = '—';

const RIGHTS_TEXT: Record<string, string> = {
  redistributable: '可公开镜像',
  'source-direct': '来源直链',
};

export interface DetailRow {
  label: string;
  value: string;
  mono?: boolean;
}

export function formatPackageSize(bytes: number | null | undefined): string {
  return typeof bytes === 'number' && Number.isFinite(bytes) && bytes > 0 ? `${(bytes / 1024 / 1024).toFixed(2)} MB` : NONE;
}

const or = (value: string | null | undefined, shown: (v: string) => string = (v) => v): string => (value ? shown(value) : NONE);

/** The facts of an entry, label and value; installed skins get the same rows. */
export function detailRows(item: SkinItem, t: Translate): DetailRow[] {
  return [
    { label: t('themes.detail.id'), value: item.id, mono: true },
    { label: t('themes.detail.version'), value: or(item.version, (v) => `v${v}`) },
    { label: t('themes.detail.author'), value: or(item.author, (v) => `@${v}`) },
    { label: t('themes.detail.appearance'), value: or(item.appearance) },
    { label: t('themes.detail.verified'), value: or(item.codexVerified) },
    { label: t('themes.detail.license'), value: or(item.license) },
    { label: '来源', value: item.source || 'Sorvane 社区' },
    { label: '再分发', value: item.rightsStatus && Object.prototype.hasOwnProperty.call(RIGHTS_TEXT, item.rightsStatus) ? RIGHTS_TEXT[item.rightsStatus] : '待授权确认' },
    { label: '包大小', value: formatPackageSize(item.bytes) },
    { label: '来源页面', value: or(item.sourceUrl) },
    { label: t('themes.detail.tags'), value: item.tags.length > 0 ? item.tags.join(', ') : NONE },
  ];
}

export interface PrimaryAction {
  label: string;
  onAction: () => void;
  /** Unusable for a reason of the entry's own (no status yet, an unsupported platform). */
  disabled?: boolean;
}

export interface SkinDetailDialogProps {
  item: SkinItem | null;
  /** The screen's busy key: actions wait while it is set. */
  busy: string | null;
  deletable: boolean;
  primary: PrimaryAction | null;
  onDelete: (id: string) => void;
  onClose: () => void;
  reloadKey?: number | string;
}

export function SkinDetailDialog({ item, busy, deletable, primary, onDelete, onClose, reloadKey }: SkinDetailDialogProps) {
  const { t } = useI18n();
  const titleId = useId();
  const [scene, setScene] = useState<PreviewScene>('welcome');
  const [sceneOf, setSceneOf] = useState<string | null>(null);
  // The entry stays drawn while the sheet closes.
  const last = useRef<SkinItem | null>(item);
  if (item) last.current = item;
  const shown = last.current;

  const entryKey = item ? `${item.kind}:${item.id}` : null;
  if (entryKey !== sceneOf) {
    setSceneOf(entryKey);
    setScene('welcome');
  }

  // Nothing starts while the screen is busy or once the sheet is closing.
  const actionsOff = busy !== null || item === null;
  const colors = shown ? Object.entries(shown.colors) : [];
  return (
    <Sheet open={item !== null} onDismiss={onClose} labelledBy={titleId} centeredInExpanded>
      {shown && (
        <div className="skin-detail">
          <SkinPreview
            key={`${shown.kind}:${shown.id}`}
            size="detail"
            scene={scene}
            colors={shown.colors}
            loader={shown.loadPreview}
            art={shown.art}
            previewStyle={shown.previewStyle}
            reloadKey={reloadKey}
          />
          <SegmentedControl<PreviewScene>
            className="skin-detail-scenes"
            label="预览场景"
            value={scene}
            onChange={setScene}
            options={[
              { value: 'welcome', label: '欢迎页' },
              { value: 'conversation', label: '对话页' },
            ]}
          />
          <p className="skin-detail-notice">{SOURCE_NOTICE}</p>
          <h2 id={titleId}>{shown.name}</h2>
          {shown.description && <p className="sheet-text">{shown.description}</p>}
          <dl className="skin-detail-rows">
            {detailRows(shown, t).map((row) => (
              <div className="skin-detail-row" key={row.label}>
                <dt>{row.label}</dt>
                <dd className={row.mono ? 'mono' : undefined} dir="auto">
                  {row.value}
                </dd>
              </div>
            ))}
          </dl>
          {colors.length > 0 && (
            <div className="skin-swatches">
              {colors.map(([name, value]) => (
                // background-color takes colours only, so a colour text cannot pull in a picture.
                <span className="skin-swatch" key={name} title={name} style={{ backgroundColor: value }} />
              ))}
            </div>
          )}
          <div className="sheet-actions skin-detail-actions">
            {primary && (
              <button type="button" className="btn primary" disabled={actionsOff || primary.disabled === true} onClick={primary.onAction}>
                {primary.label}
              </button>
            )}
            {deletable && (
              <button type="button" className="btn danger" disabled={actionsOff} onClick={() => onDelete(shown.id)}>
                {t('themes.delete')}
              </button>
            )}
            <button type="button" className="btn ghost" onClick={onClose}>
              {t('themes.detail.close')}
            </button>
          </div>
        </div>
      )}
    </Sheet>
  );
}
