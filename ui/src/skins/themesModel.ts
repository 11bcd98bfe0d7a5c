// The Skins screen's decisions as plain functions: what the status says about
// the skins, which entries a filter keeps, how pages and badges read, which
// action an entry offers and how a group change rewrites the group list.
import type { MessageKey } from '../i18n/types';
import type { SkinGroup } from '../settingsModel';
import type { SkinItem, ThemeListItem } from './skinItem';

export type ViewMode = 'card' | 'list';
export type Tab = 'local' | 'store';

export const VIEW_STORAGE_KEY = 'tvq.skins.view';
export const PAGE_SIZE: Readonly<Record<ViewMode, number>> = { card: 12, list: 20 };
export const STATUS_POLL_MS = 3000;
export const CATEGORIES = ['wallpaper', 'anime', 'stars', 'tech', 'guofeng', 'games', 'other'] as const;
export type Category = (typeof CATEGORIES)[number];
export const UNTRUSTED_DEEP_LINK = '网页请求安装的 Sorvane 主题不在受信任目录中。';

export function readViewMode(): ViewMode {
  try {
    return localStorage.getItem(VIEW_STORAGE_KEY) === 'list' ? 'list' : 'card';
  } catch {
    return 'card';
  }
}

export function storeViewMode(mode: ViewMode): void {
  try {
    localStorage.setItem(VIEW_STORAGE_KEY, mode);
  } catch {
    // A full or blocked storage only forgets the choice.
  }
}

export interface DaemonStatus {
  themeId: string | null;
  lastError: string | null;
}

export interface ThemeStatus {
  supported: boolean;
  activeTheme: string | null;
  daemon: DaemonStatus | null;
  cdpReady: boolean;
  nativeBackupPresent: boolean;
  storeDir: string | null;
  recoveryRequired: boolean;
}

type Fields = Record<string, unknown>;
const fields = (value: unknown): Fields | null =>
  value !== null && typeof value === 'object' && !Array.isArray(value) ? (value as Fields) : null;
const presentText = (value: unknown): string | null => (typeof value === 'string' && value !== '' ? value : null);

/** The answer of `codex_theme_status`, read by type; a shape it does not know reads as nothing running. */
export function readThemeStatus(value: unknown): ThemeStatus {
  const status = fields(value) ?? {};
  const daemon = fields(status.daemon);
  return {
    supported: status.supported === true,
    activeTheme: presentText(status.activeTheme),
    daemon: daemon ? { themeId: presentText(daemon.themeId), lastError: presentText(daemon.lastError) } : null,
    cdpReady: status.cdpReady === true,
    nativeBackupPresent: status.nativeBackupPresent === true,
    storeDir: presentText(status.storeDir),
    recoveryRequired: status.recoveryRequired === true,
  };
}

export interface SkinState {
  active: string | null;
  triedOn: string | null;
  injected: boolean;
  paused: boolean;
}

export function skinState(status: ThemeStatus | null): SkinState {
  const active = status?.activeTheme ?? null;
  const running = status?.daemon?.themeId ?? null;
  return {
    active,
    triedOn: running !== null && running !== active ? running : null,
    injected: active !== null && running === active,
    paused: active !== null && running === null,
  };
}

export function displayName(id: string, installed: readonly ThemeListItem[]): string {
  return installed.find((item) => item.id === id)?.name || id;
}

/** The first entry of each id: a development-folder skin hides the store skin it shadows. */
export function firstOfEachId<T extends { id: string }>(list: readonly T[]): T[] {
  const seen = new Set<string>();
  return list.filter((item) => (seen.has(item.id) ? false : (seen.add(item.id), true)));
}

export function matchesSearch(item: SkinItem, query: string): boolean {
  const words = query.trim().toLowerCase().split(/\s+/).filter(Boolean);
  if (words.length === 0) return true;
  const haystack = [item.name, item.id, item.description, item.author, item.version, item.appearance, item.codexVerified, ...item.tags]
    .filter((field): field is string => typeof field === 'string')
    .map((field) => field.toLowerCase());
  return words.every((word) => haystack.some((field) => field.includes(word)));
}

export function categoryOf(item: SkinItem): Category {
  const category = item.category ?? '';
  return (CATEGORIES as readonly string[]).includes(category) ? (category as Category) : 'other';
}

/** The categories that occur, in the fixed order. */
export function presentCategories(items: readonly SkinItem[]): Category[] {
  const present = new Set(items.map(categoryOf));
  return CATEGORIES.filter((category) => present.has(category));
}

const byCodeUnits = (a: string, b: string) => (a < b ? -1 : a > b ? 1 : 0);

/** The chosen tags and every tag of the searched entries in the chosen category. */
export function tagChoices(searched: readonly SkinItem[], category: Category | null, chosen: ReadonlySet<string>): string[] {
  const tags = new Set(chosen);
  for (const item of searched) {
    if (category === null || categoryOf(item) === category) item.tags.forEach((tag) => tags.add(tag));
  }
  return [...tags].sort(byCodeUnits);
}

export function storeFilter(items: readonly SkinItem[], category: Category | null, tags: ReadonlySet<string>): SkinItem[] {
  return items.filter(
    (item) => (category === null || categoryOf(item) === category) && (tags.size === 0 || item.tags.some((tag) => tags.has(tag))),
  );
}

export function groupFilter(items: readonly SkinItem[], filter: string, groups: readonly SkinGroup[]): SkinItem[] {
  if (filter === 'all') return [...items];
  if (filter === 'store' || filter === 'dev') return items.filter((item) => item.origin === filter);
  const members = new Set(groups.find((group) => group.id === filter)?.skinIds ?? []);
  return items.filter((item) => members.has(item.id));
}

export function pageCount(entries: number, size: number): number {
  return Math.max(1, Math.ceil(entries / size));
}

export type PagerSlot = number | 'gap';

/** Zero-based pages to number: the first, the last and the current one's neighbours, with gaps between. */
export function pagerSlots(current: number, pages: number): PagerSlot[] {
  const shown = [...new Set([0, pages - 1, current - 1, current, current + 1])]
    .filter((page) => page >= 0 && page < pages)
    .sort((a, b) => a - b);
  const slots: PagerSlot[] = [];
  shown.forEach((page, index) => {
    if (index > 0 && page - shown[index - 1] > 1) slots.push('gap');
    slots.push(page);
  });
  return slots;
}

export interface Badge {
  /** Shown as it is when `key` is absent. */
  text?: string;
  key?: MessageKey;
  args?: Record<string, string>;
  hintKey?: MessageKey;
  hintArgs?: Record<string, string>;
  hint?: string;
  tone: 'version' | 'dev' | 'active' | 'trying' | 'installed' | 'rights' | 'verified';
}

export function entryBadges(item: SkinItem, state: SkinState): Badge[] {
  const badges: Badge[] = [];
  if (item.version) badges.push({ text: `v${item.version}`, tone: 'version' });
  if (item.kind === 'local' && item.origin === 'dev') badges.push({ key: 'themes.origin.dev', hintKey: 'themes.origin.devHint', tone: 'dev' });
  if (item.kind === 'local' && item.id === state.active) badges.push({ key: 'themes.inUse', tone: 'active' });
  if (item.kind === 'local' && item.id === state.triedOn) badges.push({ key: 'themes.trying', tone: 'trying' });
  if (item.kind === 'store' && item.installedVersion != null && item.installedVersion === item.version) {
    badges.push({ key: 'themes.online.installed', tone: 'installed' });
  }
  if (item.kind === 'store' && item.rightsStatus === 'review-required') {
    badges.push({ text: '授权待确认', hint: '许可证或再分发范围尚未完成核验', tone: 'rights' });
  }
  if (item.kind === 'store' && item.rightsStatus === 'source-direct') {
    badges.push({ text: '来源直链', hint: '从 Sorvane 社区来源下载，不复制到 Manager 镜像', tone: 'rights' });
  }
  if (item.codexVerified) {
    const short = item.codexVerified.split('.').slice(0, 2).join('.');
    badges.push({ text: `@${short}`, hintKey: 'themes.verifiedHint', hintArgs: { v: item.codexVerified }, tone: 'verified' });
  }
  return badges;
}

export type EntryCommand = 'install' | 'tryOn' | 'tryOnRestart';

export interface EntryAction {
  busyKey: string;
  command: EntryCommand;
  labelKey: MessageKey;
  labelArgs?: Record<string, string>;
  disabled: boolean;
}

/** The entry's primary action, or null when it offers none. */
export function primaryAction(item: SkinItem, state: SkinState, status: ThemeStatus | null, busy: string | null): EntryAction | null {
  if (item.kind === 'store') {
    if (item.installable === false) return null;
    const installed = item.installedVersion ?? null;
    if (installed !== null && installed === item.version) return null;
    const busyKey = `online:${item.id}`;
    let labelKey: MessageKey = 'themes.online.install';
    let labelArgs: Record<string, string> | undefined;
    if (busy === busyKey) labelKey = 'themes.online.installing';
    else if (installed !== null) {
      labelKey = 'themes.online.update';
      labelArgs = { v: item.version ?? '' };
    }
    return { busyKey, command: 'install', labelKey, labelArgs, disabled: busy !== null };
  }
  if (item.id === state.active || item.id === state.triedOn) return null;
  const restart = status?.cdpReady !== true;
  const busyKey = `${restart ? 'tryon-restart' : 'tryon'}:${item.id}`;
  return {
    busyKey,
    command: restart ? 'tryOnRestart' : 'tryOn',
    labelKey: busy === busyKey ? 'themes.busy.tryOn' : restart ? 'themes.tryOnRestart' : 'themes.tryOn',
    disabled: busy !== null || status === null || !status.supported,
  };
}

/** Only store skins that are not in use can be deleted here. */
export function isDeletable(item: SkinItem, active: string | null): boolean {
  return item.kind === 'local' && item.origin === 'store' && item.id !== active;
}

export type GroupChange =
  | { kind: 'create'; id: string; name: string }
  | { kind: 'rename'; id: string; name: string }
  | { kind: 'delete'; id: string }
  | { kind: 'add'; id: string; skinIds: readonly string[] }
  | { kind: 'remove'; id: string; skinIds: readonly string[] };

/** The whole group list after a change, or null when the change does nothing (a blank name). */
export function applyGroupChange(groups: readonly SkinGroup[], change: GroupChange): SkinGroup[] | null {
  switch (change.kind) {
    case 'create': {
      const name = change.name.trim();
      return name ? [...groups, { id: change.id, name, skinIds: [] }] : null;
    }
    case 'rename': {
      const name = change.name.trim();
      return name ? groups.map((group) => (group.id === change.id ? { ...group, name } : group)) : null;
    }
    case 'delete':
      return groups.filter((group) => group.id !== change.id);
    case 'add':
      return groups.map((group) =>
        group.id === change.id ? { ...group, skinIds: [...new Set([...group.skinIds, ...change.skinIds])] } : group,
      );
    case 'remove': {
      const gone = new Set(change.skinIds);
      return groups.map((group) => (group.id === change.id ? { ...group, skinIds: group.skinIds.filter((id) => !gone.has(id)) } : group));
    }
  }
}

/** The dropped files that are skin packages, in the order dropped. */
export function droppedPackages(payload: unknown): string[] {
  const paths = fields(payload)?.paths;
  if (!Array.isArray(paths)) return [];
  return paths.filter((path): path is string => typeof path === 'string' && path.toLowerCase().endsWith('.codexskin'));
}

/** Moved and skipped counts of a store move, or null when the user cancelled the folder dialog. */
export function readStoreMigration(value: unknown): { moved: number; skipped: number } | null {
  const migration = fields(value);
  if (!migration) return null;
  const count = (list: unknown) => (Array.isArray(list) ? list.length : 0);
  return { moved: count(migration.moved), skipped: count(migration.skipped) };
}

/** `id` and `name` of an online install's answer. */
export function readThemeSummary(value: unknown): { id: string; name: string } | null {
  const summary = fields(value);
  const id = presentText(summary?.id);
  return id ? { id, name: typeof summary?.name === 'string' ? summary.name : id } : null;
}
