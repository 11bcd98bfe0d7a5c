// The Skins screen: the installed skins and the online catalogue, and every
// skin action of the back end. One busy key serialises the actions; the status
// is polled while the screen shows; a skin link from a web page is carried out
// only after the user agrees.
import { useCallback, useEffect, useMemo, useRef, useState } from 'react';
import { hasDesktopBackend, subscribe, WINDOW_FILE_DROP_EVENT } from '../bridge';
import { errorMessage } from '../failures';
import { useI18n } from '../i18n/I18nProvider';
import { managerApi, SETTINGS_CHANGED_EVENT, type AppSettings } from '../managerApi';
import type { SkinGroup } from '../settingsModel';
import { ScreenPanel } from '../screens/ScreenPanel';
import { Banner } from '../ui/Banner';
import { Icon } from '../ui/icons';
import { SegmentedControl } from '../ui/SegmentedControl';
import { ChipRow, Pager, SkinEntry } from './SkinEntries';
import { SkinDetailDialog, type PrimaryAction } from './SkinDetailDialog';
import { readCatalog, readThemeList, skinItemFromCatalog, skinItemFromInstalled, type CatalogSkin, type SkinItem, type ThemeListItem } from './skinItem';
import { DeepLinkSheet, DeleteSheet, GroupSheet, type GroupDialogState } from './ThemesSheets';
import { StatusBanners, StorageSection } from './ThemesSections';
import {
  PAGE_SIZE,
  STATUS_POLL_MS,
  UNTRUSTED_DEEP_LINK,
  applyGroupChange,
  displayName,
  droppedPackages,
  entryBadges,
  firstOfEachId,
  groupFilter,
  isDeletable,
  matchesSearch,
  pageCount,
  presentCategories,
  primaryAction,
  readStoreMigration,
  readThemeStatus,
  readThemeSummary,
  readViewMode,
  skinState,
  storeFilter,
  storeViewMode,
  tagChoices,
  type Category,
  type EntryAction,
  type GroupChange,
  type Tab,
  type ThemeStatus,
  type ViewMode,
} from './themesModel';
import './themes.css';

/** The community's address for rights questions: each deployment sets VITE_TVQ_SKIN_RIGHTS_CONTACT when building. */
export const RIGHTS_CONTACT: string = String(import.meta.env.VITE_TVQ_SKIN_RIGHTS_CONTACT ?? '').trim() || 'skin-rights@tessarin.invalid';
export const STORE_NOTICE_LEAD = 'Sorvane 社区资源：主题免费提供，不代表放弃版权；实际使用和再分发范围以原作者许可证为准。如有权利问题，请发送邮件至';
export const STORE_NOTICE_TAIL = '联系下架。';

export interface ThemesScreenProps {
  onBack: () => void;
  pendingInstallId: string | null;
  onPendingInstallHandled: () => void;
}

function contractMismatch(): { code: string; message: string } {
  return { code: 'contract_mismatch', message: 'Backend returned an unexpected skin summary shape.' };
}

export function ThemesScreen({ onBack, pendingInstallId, onPendingInstallHandled }: ThemesScreenProps) {
  const { t } = useI18n();
  const [installed, setInstalled] = useState<ThemeListItem[]>([]);
  const [status, setStatus] = useState<ThemeStatus | null>(null);
  const [settings, setSettings] = useState<AppSettings | null>(null);
  const [loaded, setLoaded] = useState(false);
  const [busy, setBusyState] = useState<string | null>(null);
  const [error, setError] = useState<string | null>(null);
  const [devDir, setDevDir] = useState('');
  const [catalog, setCatalog] = useState<CatalogSkin[] | null>(null);
  const [catalogOffline, setCatalogOffline] = useState(false);
  const [catalogLoading, setCatalogLoading] = useState(false);
  const [catalogGeneration, setCatalogGeneration] = useState(0);
  const [tab, setTabState] = useState<Tab>('local');
  const [search, setSearchState] = useState('');
  const [view, setView] = useState<ViewMode>(readViewMode);
  const [page, setPage] = useState(0);
  const [category, setCategory] = useState<Category | null>(null);
  const [tags, setTags] = useState<ReadonlySet<string>>(new Set());
  const [group, setGroup] = useState('all');
  const [manage, setManage] = useState(false);
  const [selection, setSelection] = useState<ReadonlySet<string>>(new Set());
  const [detail, setDetail] = useState<SkinItem | null>(null);
  const [deleteIds, setDeleteIds] = useState<string[] | null>(null);
  const [groupDialog, setGroupDialog] = useState<GroupDialogState | null>(null);
  const [migrationNote, setMigrationNote] = useState<string | null>(null);
  const [dismissedDaemonError, setDismissedDaemonError] = useState<string | null>(null);
  const [focusReturn, setFocusReturn] = useState(0);

  const mounted = useRef(false);
  const busyRef = useRef<string | null>(null);
  const settingsRef = useRef<AppSettings | null>(null);
  const manageButton = useRef<HTMLButtonElement>(null);
  const focusManage = useCallback(() => manageButton.current, []);
  const deleteSucceeded = useRef(false);

  useEffect(() => {
    mounted.current = true;
    return () => {
      mounted.current = false;
    };
  }, []);

  const setBusy = useCallback((key: string | null) => {
    busyRef.current = key;
    if (mounted.current) setBusyState(key);
  }, []);

  const load = useCallback(async () => {
    try {
      const [list, answer, held] = await Promise.all([managerApi.codexThemeList(), managerApi.codexThemeStatus(), managerApi.getSettings()]);
      if (!mounted.current) return;
      setInstalled(readThemeList(list));
      setStatus(readThemeStatus(answer));
      settingsRef.current = held;
      setSettings(held);
      setDevDir(held.codexThemeDir ?? '');
    } catch (err) {
      if (mounted.current) setError(errorMessage(err));
    } finally {
      if (mounted.current) setLoaded(true);
    }
  }, []);

  const loadCatalog = useCallback(async () => {
    setCatalogLoading(true);
    try {
      const answer = await managerApi.codexThemeCatalog();
      if (!mounted.current) return;
      setCatalog(readCatalog(answer));
      setCatalogOffline(false);
      setCatalogGeneration((n) => n + 1);
    } catch {
      if (mounted.current) setCatalogOffline(true);
    } finally {
      if (mounted.current) setCatalogLoading(false);
    }
  }, []);

  /**
   * Runs one user action under a busy key. One action runs at a time: a request
   * that reaches the runner while another runs (a dropped file, Enter in a
   * field, a pick made as the controls were being disabled) is refused, and
   * the error banner says why, so the user knows to ask again.
   */
  const run = useCallback(
    async (key: string, action: () => Promise<void>): Promise<boolean> => {
      if (busyRef.current !== null) {
        if (mounted.current) setError(t('error.busy'));
        return false;
      }
      setBusy(key);
      setError(null);
      let ok = false;
      try {
        await action();
        await load();
        ok = true;
      } catch (err) {
        if (mounted.current) setError(errorMessage(err));
      } finally {
        setBusy(null);
      }
      return ok;
    },
    [load, setBusy, t],
  );

  useEffect(() => {
    void load();
    void loadCatalog();
    const poll = setInterval(() => {
      managerApi.codexThemeStatus().then(
        (answer) => mounted.current && setStatus(readThemeStatus(answer)),
        () => {},
      );
    }, STATUS_POLL_MS);
    const onSettingsChanged = () => void load();
    window.addEventListener(SETTINGS_CHANGED_EVENT, onSettingsChanged);
    return () => {
      clearInterval(poll);
      window.removeEventListener(SETTINGS_CHANGED_EVENT, onSettingsChanged);
    };
  }, [load, loadCatalog]);

  const importDropped = useRef<(payload: unknown) => void>(() => {});
  importDropped.current = (payload: unknown) => {
    const paths = droppedPackages(payload);
    if (paths.length === 0) return;
    void run('import', async () => {
      for (const path of paths) await managerApi.codexThemeImportPath(path);
    });
  };
  useEffect(() => {
    if (!hasDesktopBackend()) return;
    return subscribe(WINDOW_FILE_DROP_EVENT, (payload) => importDropped.current(payload));
  }, []);

  useEffect(() => {
    if (focusReturn > 0) manageButton.current?.focus({ preventScroll: true });
  }, [focusReturn]);

  // Every input change starts again on the first page.
  const changeTab = useCallback((next: Tab) => {
    setTabState(next);
    setCategory(null);
    setTags(new Set());
    setGroup('all');
    setPage(0);
  }, []);
  const changeSearch = useCallback((next: string) => {
    setSearchState(next);
    setPage(0);
  }, []);
  const leaveManage = () => {
    setManage(false);
    setSelection(new Set());
  };

  const state = useMemo(() => skinState(status), [status]);
  const groups: SkinGroup[] = settings?.skinGroups ?? [];
  const nameOf = useCallback((id: string) => displayName(id, installed), [installed]);

  const tabItems = useMemo<SkinItem[]>(
    () =>
      tab === 'local'
        ? firstOfEachId(installed).map(skinItemFromInstalled)
        : (catalog ?? []).map((entry) => skinItemFromCatalog(entry, installed)),
    [tab, installed, catalog],
  );
  const searched = useMemo(() => tabItems.filter((item) => matchesSearch(item, search)), [tabItems, search]);
  const categories = useMemo(() => (tab === 'store' ? presentCategories(tabItems) : []), [tab, tabItems]);
  const tagList = useMemo(() => (tab === 'store' ? tagChoices(searched, category, tags) : []), [tab, searched, category, tags]);
  const filtered = useMemo(
    () => (tab === 'store' ? storeFilter(searched, category, tags) : groupFilter(searched, group, groups)),
    [tab, searched, category, tags, group, groups],
  );
  const size = PAGE_SIZE[view];
  const pages = pageCount(filtered.length, size);
  const shownPage = Math.min(page, pages - 1);
  const pageItems = filtered.slice(shownPage * size, shownPage * size + size);

  const saveSettings = async (change: Partial<AppSettings>) => {
    const held = settingsRef.current ?? (await managerApi.getSettings());
    await managerApi.setSettings({ ...held, ...change });
  };

  const startAction = (item: SkinItem, action: EntryAction) => {
    void run(action.busyKey, async () => {
      if (action.command === 'install') await managerApi.codexThemeInstallOnline(item.id);
      else if (action.command === 'tryOn') await managerApi.codexThemeTryOn(item.id);
      else await managerApi.codexThemeTryOnRestart(item.id);
    });
  };
  const primaryFor = (item: SkinItem): PrimaryAction | null => {
    const action = primaryAction(item, state, status, busy);
    return action
      ? { label: t(action.labelKey, action.labelArgs), disabled: action.disabled, onAction: () => startAction(item, action) }
      : null;
  };

  const changeGroups = (change: GroupChange, after?: () => void) => {
    const next = applyGroupChange(groups, change);
    if (!next) return;
    void run('groups', async () => {
      await saveSettings({ skinGroups: next });
      if (mounted.current) after?.();
    });
  };
  const submitGroup = (dialog: GroupDialogState, name: string) => {
    setGroupDialog(null);
    if (dialog.mode === 'create') {
      const id = crypto.randomUUID();
      changeGroups({ kind: 'create', id, name }, () => {
        setGroup(id);
        setPage(0);
      });
    } else if (dialog.mode === 'rename') changeGroups({ kind: 'rename', id: dialog.group.id, name });
    else
      changeGroups({ kind: 'delete', id: dialog.group.id }, () => {
        setGroup('all');
        setPage(0);
      });
  };

  const confirmDelete = () => {
    const ids = deleteIds;
    if (!ids) return;
    void run('delete', async () => {
      for (const id of ids) await managerApi.codexThemeDelete(id);
      if (!mounted.current) return;
      deleteSucceeded.current = true;
      setDeleteIds(null);
      setDetail(null);
      leaveManage();
      setFocusReturn((n) => n + 1);
    });
  };

  const saveDevDir = () => {
    const trimmed = devDir.trim();
    void run('devdir', () => saveSettings({ codexThemeDir: trimmed === '' ? null : trimmed }));
  };

  const pickStore = () => {
    void run('store', async () => {
      const migration = readStoreMigration(await managerApi.codexThemePickStoreDir());
      if (!migration || !mounted.current) return;
      setError(null);
      const skipped = migration.skipped > 0 ? t('themes.storage.skipped', { m: String(migration.skipped) }) : '';
      setMigrationNote(t('themes.storage.migrated', { n: String(migration.moved), skipped }));
    });
  };

  // A web link names a catalogue entry; it waits for the catalogue and a free screen.
  const linked = pendingInstallId && catalog ? (catalog.find((entry) => entry.id === pendingInstallId) ?? null) : null;
  useEffect(() => {
    if (!pendingInstallId || catalog === null || busy !== null) return;
    if (catalog.some((entry) => entry.id === pendingInstallId)) return;
    setError(UNTRUSTED_DEEP_LINK);
    onPendingInstallHandled();
  }, [pendingInstallId, catalog, busy, onPendingInstallHandled]);
  const linkedItem = useMemo(() => (linked ? skinItemFromCatalog(linked, installed) : null), [linked, installed]);

  const installLinked = async (entry: CatalogSkin) => {
    if (busyRef.current !== null) return;
    changeTab('store');
    changeSearch(entry.name);
    setBusy(`deep-link:${entry.id}`);
    setError(null);
    try {
      const summary = readThemeSummary(await managerApi.codexThemeInstallOnline(entry.id));
      if (!mounted.current) return;
      if (!summary) throw contractMismatch();
      await managerApi.codexThemeApply(summary.id);
      if (!mounted.current) return;
      await load();
      if (!mounted.current) return;
      changeTab('local');
      changeSearch(summary.name);
    } catch (err) {
      if (mounted.current) setError(errorMessage(err));
    } finally {
      // Leaving the screen keeps the link pending, so it is asked again on return.
      if (mounted.current) {
        setBusy(null);
        onPendingInstallHandled();
      } else busyRef.current = null;
    }
  };

  const pageLocal = pageItems.filter((item) => item.kind === 'local');
  const allSelected = pageLocal.length > 0 && pageLocal.every((item) => selection.has(item.id));
  const toggleAll = () =>
    setSelection((current) => {
      const next = new Set(current);
      for (const item of pageLocal) {
        if (allSelected) next.delete(item.id);
        else next.add(item.id);
      }
      return next;
    });
  const deletableSelected = tabItems.filter((item) => selection.has(item.id) && isDeletable(item, state.active)).map((item) => item.id);
  const userGroup = groups.find((g) => g.id === group) ?? null;

  const showEmpty = (tab === 'local' && loaded && tabItems.length === 0) || (tab === 'store' && catalog !== null && catalog.length === 0);
  const showNoResults = !showEmpty && loaded && filtered.length === 0;
  const hasOrigin = (origin: 'store' | 'dev') => installed.some((item) => item.origin === origin);

  const importButton = (
    <button
      type="button"
      className="btn sm ghost skin-import"
      title={t('themes.import')}
      aria-label={t('themes.import')}
      disabled={busy !== null}
      onClick={() => void run('import', () => managerApi.codexThemeImport().then(() => {}))}
    >
      <Icon name="download" />
    </button>
  );

  return (
    <ScreenPanel
      title={t('themes.title')}
      onBack={onBack}
      backDisabled={busy?.startsWith('tryon-restart') ?? false}
      extra={importButton}
      bodyClassName="themes-body"
      overlay={
        <>
          <SkinDetailDialog
            item={detail}
            busy={busy}
            deletable={detail ? isDeletable(detail, state.active) : false}
            primary={detail ? primaryFor(detail) : null}
            onDelete={(id) => setDeleteIds([id])}
            onClose={() => setDetail(null)}
            reloadKey={detail?.kind === 'store' ? catalogGeneration : 0}
          />
          <DeleteSheet
            ids={deleteIds}
            nameOf={nameOf}
            busy={busy}
            onConfirm={confirmDelete}
            onCancel={() => setDeleteIds(null)}
            returnFocus={() => (deleteSucceeded.current ? ((deleteSucceeded.current = false), manageButton.current) : null)}
          />
          <GroupSheet dialog={groupDialog} busy={busy} onSubmit={submitGroup} onClose={() => setGroupDialog(null)} returnFocus={focusManage} />
          <DeepLinkSheet
            entry={busy === null ? linkedItem : null}
            onConfirm={() => linked && void installLinked(linked)}
            onCancel={onPendingInstallHandled}
          />
        </>
      }
    >
      <StatusBanners
        status={status}
        state={state}
        error={error}
        busy={busy}
        nameOf={nameOf}
        dismissedDaemonError={dismissedDaemonError}
        onCloseError={() => setError(null)}
        onDismissDaemonError={setDismissedDaemonError}
        run={(key: string, action: () => Promise<unknown>) => void run(key, () => action().then(() => {}))}
      />

      <div className="themes-toolbar">
        <SegmentedControl<Tab>
          label={t('themes.title')}
          value={tab}
          onChange={(next) => {
            changeTab(next);
            leaveManage();
          }}
          options={[
            { value: 'local', label: t('themes.tab.local') },
            { value: 'store', label: t('themes.tab.store') },
          ]}
        />
        <label className="themes-search">
          <Icon name="search" />
          <input
            type="search"
            className="text-field"
            value={search}
            placeholder={t('themes.search')}
            aria-label={t('themes.search')}
            onChange={(event) => changeSearch(event.target.value)}
          />
        </label>
        <div className="themes-view" role="group" aria-label={t('themes.view')}>
          {(['card', 'list'] as const).map((mode) => (
            <button
              key={mode}
              type="button"
              className="btn sm ghost"
              aria-pressed={view === mode}
              data-view-mode={mode}
              title={t(mode === 'card' ? 'themes.view.card' : 'themes.view.list')}
              aria-label={t(mode === 'card' ? 'themes.view.card' : 'themes.view.list')}
              onClick={() => {
                setView(mode);
                setPage(0);
                storeViewMode(mode);
              }}
            >
              <Icon name={mode === 'card' ? 'grid' : 'list'} />
            </button>
          ))}
        </div>
        {tab === 'local' ? (
          <button ref={manageButton} type="button" className="btn sm ghost" data-action="manage" onClick={() => (manage ? leaveManage() : setManage(true))}>
            {t(manage ? 'themes.select.done' : 'themes.select.manage')}
          </button>
        ) : (
          <button type="button" className="btn sm ghost" data-action="refresh" disabled={catalogLoading} onClick={() => void loadCatalog()}>
            <Icon name="refresh" className={catalogLoading ? 'is-spinning' : undefined} />
            <span>{t('themes.refresh')}</span>
          </button>
        )}
      </div>

      {tab === 'store' && catalog !== null && catalog.length > 0 && (
        <>
          <ChipRow
            label={t('themes.category.label')}
            className="themes-categories"
            chips={[
              { value: '', label: t('themes.category.all'), pressed: category === null },
              ...categories.map((c) => ({ value: c, label: t(`themes.category.${c}`), pressed: category === c })),
            ]}
            onChip={(value) => {
              if (value === '') setCategory(null);
              else {
                setCategory((current) => (current === value ? null : (value as Category)));
                setTags(new Set());
              }
              setPage(0);
            }}
          />
          {tagList.length > 0 && (
            <ChipRow
              label={t('themes.detail.tags')}
              className="themes-tags"
              chips={tagList.map((tag) => ({ value: tag, label: tag, pressed: tags.has(tag) }))}
              onChip={(tag) => {
                setTags((current) => {
                  const next = new Set(current);
                  if (next.has(tag)) next.delete(tag);
                  else next.add(tag);
                  return next;
                });
                setPage(0);
              }}
            />
          )}
        </>
      )}

      {tab === 'local' && (installed.length > 0 || groups.length > 0) && (
        <ChipRow
          label={t('themes.group.label')}
          className="themes-groups"
          chips={[
            { value: 'all', label: t('themes.group.all'), pressed: group === 'all' },
            ...(hasOrigin('store') ? [{ value: 'store', label: t('themes.group.store'), pressed: group === 'store' }] : []),
            ...(hasOrigin('dev') ? [{ value: 'dev', label: t('themes.group.dev'), pressed: group === 'dev' }] : []),
            ...groups.map((g) => ({ value: g.id, label: `${g.name} ${g.skinIds.length}`, pressed: group === g.id })),
          ]}
          onChip={(value) => {
            setGroup(value);
            setPage(0);
          }}
        >
          <button type="button" className="skin-chip skin-chip--new" data-action="new-group" disabled={busy !== null} onClick={() => setGroupDialog({ mode: 'create' })}>
            {t('themes.group.new')}
          </button>
          {manage && userGroup && (
            <>
              <button type="button" className="btn sm ghost" data-action="rename-group" disabled={busy !== null} onClick={() => setGroupDialog({ mode: 'rename', group: userGroup })}>
                {t('themes.group.rename')}
              </button>
              <button type="button" className="btn sm ghost" data-action="delete-group" disabled={busy !== null} onClick={() => setGroupDialog({ mode: 'delete', group: userGroup })}>
                {t('themes.group.delete')}
              </button>
            </>
          )}
        </ChipRow>
      )}

      {tab === 'local' && manage && (
        <div className="themes-selection">
          <label className="themes-select-all">
            <input type="checkbox" checked={allSelected} onChange={toggleAll} />
            <span>{t('themes.select.all')}</span>
          </label>
          <span className="themes-select-count">{t('themes.select.count', { n: String(selection.size) })}</span>
          {groups.length > 0 && (
            <select
              className="text-field themes-add-to"
              aria-label={t('themes.group.addTo')}
              value=""
              disabled={busy !== null || selection.size === 0}
              onChange={(event) => {
                const target = event.target.value;
                if (!target) return;
                changeGroups({ kind: 'add', id: target, skinIds: [...selection] });
                leaveManage();
              }}
            >
              <option value="" disabled>
                {t('themes.group.addTo')}
              </option>
              {groups.map((g) => (
                <option key={g.id} value={g.id}>
                  {g.name}
                </option>
              ))}
            </select>
          )}
          {userGroup && (
            <button
              type="button"
              className="btn sm ghost"
              data-action="remove-from-group"
              disabled={busy !== null || selection.size === 0}
              onClick={() => {
                changeGroups({ kind: 'remove', id: userGroup.id, skinIds: [...selection] });
                leaveManage();
              }}
            >
              {t('themes.group.removeFrom')}
            </button>
          )}
          <button
            type="button"
            className="btn sm danger"
            data-action="delete-selected"
            disabled={busy !== null || deletableSelected.length === 0}
            onClick={() => setDeleteIds(deletableSelected)}
          >
            {t('themes.select.delete', { n: String(deletableSelected.length) })}
          </button>
          <button type="button" className="btn sm ghost" onClick={leaveManage}>
            {t('themes.select.cancel')}
          </button>
        </div>
      )}

      {tab === 'store' && catalogOffline && <Banner tone="info">{t('themes.online.offline')}</Banner>}
      {tab === 'store' && !catalogOffline && catalog === null && <p className="themes-loading muted">{t('themes.online.loading')}</p>}

      {showEmpty && (
        <div className="themes-empty">
          <Icon name="sliders" className="muted" />
          <h2>{t('themes.empty.title')}</h2>
          <p className="muted">{t('themes.empty.sub')}</p>
        </div>
      )}
      {showNoResults && <p className="themes-no-results muted">{t('themes.noResults')}</p>}

      {pageItems.length > 0 && (
        <ul className={view === 'card' ? 'skin-grid' : 'skin-list'}>
          {pageItems.map((item) => {
            const deletable = isDeletable(item, state.active);
            return (
              <SkinEntry
                key={`${item.kind}:${item.id}`}
                item={item}
                view={view}
                badges={entryBadges(item, state)}
                active={item.kind === 'local' && item.id === state.active}
                selection={
                  manage && item.kind === 'local'
                    ? {
                        selected: selection.has(item.id),
                        onToggle: () =>
                          setSelection((current) => {
                            const next = new Set(current);
                            if (next.has(item.id)) next.delete(item.id);
                            else next.add(item.id);
                            return next;
                          }),
                      }
                    : null
                }
                buttons={{
                  primary: primaryFor(item),
                  onDetails: () => setDetail(item),
                  onDelete: deletable ? () => setDeleteIds([item.id]) : null,
                  deleteDisabled: busy !== null,
                }}
                reloadKey={item.kind === 'store' ? catalogGeneration : 0}
              />
            );
          })}
        </ul>
      )}
      <Pager page={shownPage} pages={pages} onPage={setPage} />

      {tab === 'store' && (
        <p className="themes-store-notice muted">
          {STORE_NOTICE_LEAD}
          <span className="mono">{RIGHTS_CONTACT}</span>
          {STORE_NOTICE_TAIL}
        </p>
      )}

      {tab === 'local' && (
        <StorageSection
          status={status}
          busy={busy}
          migrationNote={migrationNote}
          devDir={devDir}
          heldDevDir={settings?.codexThemeDir ?? ''}
          onDevDir={setDevDir}
          onSaveDevDir={saveDevDir}
          onPickStore={pickStore}
        />
      )}
    </ScreenPanel>
  );
}
