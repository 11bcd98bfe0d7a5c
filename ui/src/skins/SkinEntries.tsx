// How the Skins screen draws its entries: cards and rows with their badges and
// buttons, the chip rows and the pager. Skin texts are outside input and are
// rendered as text only.
import type { Translate } from '../i18n/languages';
import { useI18n } from '../i18n/I18nProvider';
import type { PrimaryAction } from './SkinDetailDialog';
import { SkinPreview } from './SkinPreview';
import type { SkinItem } from './skinItem';
import { pagerSlots, type Badge } from './themesModel';

export interface EntryButtons {
  primary: PrimaryAction | null;
  onDetails: () => void;
  /** Present for a deletable entry. */
  onDelete: (() => void) | null;
  deleteDisabled: boolean;
}

export interface EntryProps {
  item: SkinItem;
  view: 'card' | 'list';
  badges: Badge[];
  active: boolean;
  /** Present in manage mode for installed entries. */
  selection: { selected: boolean; onToggle: () => void } | null;
  buttons: EntryButtons;
  reloadKey: number;
}

function badgeText(badge: Badge, t: Translate): { text: string; hint?: string } {
  return {
    text: badge.key ? t(badge.key, badge.args) : (badge.text ?? ''),
    hint: badge.hintKey ? t(badge.hintKey, badge.hintArgs) : badge.hint,
  };
}

function Badges({ badges }: { badges: Badge[] }) {
  const { t } = useI18n();
  return (
    <span className="skin-badges">
      {badges.map((badge, index) => {
        const { text, hint } = badgeText(badge, t);
        return (
          // Versions ("v1.2.0", "@26.707") read left to right in a right-to-left page too.
          <span
            key={index}
            className={`tag skin-badge skin-badge--${badge.tone}`}
            title={hint}
            dir={badge.tone === 'version' || badge.tone === 'verified' ? 'ltr' : undefined}
          >
            {text}
          </span>
        );
      })}
    </span>
  );
}

function Buttons({ buttons }: { buttons: EntryButtons }) {
  const { t } = useI18n();
  return (
    <div className="skin-entry-actions">
      {buttons.primary && (
        <button type="button" className="btn sm primary" data-action="primary" disabled={buttons.primary.disabled === true} onClick={buttons.primary.onAction}>
          {buttons.primary.label}
        </button>
      )}
      <button type="button" className="btn sm ghost" data-action="details" onClick={buttons.onDetails}>
        {t('themes.details')}
      </button>
      {buttons.onDelete && (
        <button type="button" className="btn sm danger" data-action="delete" disabled={buttons.deleteDisabled} onClick={buttons.onDelete}>
          {t('themes.delete')}
        </button>
      )}
    </div>
  );
}

export function SkinEntry({ item, view, badges, active, selection, buttons, reloadKey }: EntryProps) {
  const { t } = useI18n();
  const classes = [view === 'card' ? 'skin-card' : 'skin-row', active ? 'is-active' : '', selection?.selected ? 'is-selected' : '']
    .filter(Boolean)
    .join(' ');
  const check = selection && (
    <input type="checkbox" className="skin-select" aria-label={`${t('themes.select')}: ${item.name}`} checked={selection.selected} onChange={selection.onToggle} />
  );
  const preview = (
    <SkinPreview
      size={view === 'card' ? 'card' : 'row'}
      colors={item.colors}
      loader={item.loadPreview}
      art={item.art}
      previewStyle={item.previewStyle}
      reloadKey={reloadKey}
    />
  );
  if (view === 'list') {
    return (
      <li className={classes} data-skin={item.id}>
        {check}
        {preview}
        <div className="skin-row-text">
          <div className="skin-name">
            <strong>{item.name}</strong>
            <Badges badges={badges} />
          </div>
          <p className="skin-row-line muted">
            {/* Each outside text keeps its own direction, so "@mia" stays whole beside Arabic. */}
            {item.author && <bdi>@{item.author}</bdi>}
            {item.author && item.description ? ' · ' : ''}
            {item.description && <bdi>{item.description}</bdi>}
          </p>
        </div>
        <Buttons buttons={buttons} />
      </li>
    );
  }
  const swatches = Object.entries(item.colors).slice(0, 10);
  return (
    <li className={classes} data-skin={item.id}>
      {check}
      {preview}
      <div className="skin-name">
        <strong>{item.name}</strong>
        <Badges badges={badges} />
      </div>
      {item.author && (
        <p className="skin-author muted">
          <bdi>@{item.author}</bdi>
        </p>
      )}
      {item.description && <p className="skin-description">{item.description}</p>}
      {swatches.length > 0 && (
        <div className="skin-swatches">
          {swatches.map(([name, value]) => (
            // background-color takes colours only, so a colour text cannot pull in a picture.
            <span className="skin-swatch" key={name} title={name} style={{ backgroundColor: value }} />
          ))}
        </div>
      )}
      <Buttons buttons={buttons} />
    </li>
  );
}

export function Pager({ page, pages, onPage }: { page: number; pages: number; onPage: (page: number) => void }) {
  const { t } = useI18n();
  if (pages <= 1) return null;
  return (
    <nav className="skin-pager" aria-label={t('themes.page.nav')}>
      <button type="button" className="btn sm ghost" aria-label={t('themes.page.prev')} title={t('themes.page.prev')} disabled={page === 0} onClick={() => onPage(page - 1)}>
        ‹
      </button>
      {pagerSlots(page, pages).map((slot, index) =>
        slot === 'gap' ? (
          <span key={`gap-${index}`} className="skin-pager-gap">
            …
          </span>
        ) : (
          <button
            type="button"
            key={slot}
            className={`btn sm ${slot === page ? 'primary' : 'ghost'}`}
            aria-current={slot === page ? 'page' : undefined}
            onClick={() => onPage(slot)}
          >
            {slot + 1}
          </button>
        ),
      )}
      <button type="button" className="btn sm ghost" aria-label={t('themes.page.next')} title={t('themes.page.next')} disabled={page === pages - 1} onClick={() => onPage(page + 1)}>
        ›
      </button>
    </nav>
  );
}

export interface Chip {
  value: string;
  label: string;
  pressed: boolean;
}

export function ChipRow({ label, chips, onChip, className, children }: { label: string; chips: Chip[]; onChip: (value: string) => void; className?: string; children?: React.ReactNode }) {
  return (
    <div className={`skin-chips${className ? ` ${className}` : ''}`} role="group" aria-label={label}>
      {chips.map((chip) => (
        <button type="button" key={chip.value} className={`skin-chip${chip.pressed ? ' is-pressed' : ''}`} aria-pressed={chip.pressed} data-chip={chip.value} onClick={() => onChip(chip.value)}>
          {chip.label}
        </button>
      ))}
      {children}
    </div>
  );
}
