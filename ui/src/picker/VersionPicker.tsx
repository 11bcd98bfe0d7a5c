// The sheet in which the user picks an earlier Codex release, or a package file
// already downloaded, and confirms it. It changes nothing itself: the host runs
// the install.
import { useEffect, useId, useRef, useState } from 'react';
import { errorMessage, managerApi } from '../managerApi';
import type { HistoricalAsset, HistoricalRelease, HistoricalSelection } from '../records';
import { Sheet } from '../ui/Sheet';
import { listReleases, localFormats, normalizeArch, orderAssets, readCatalog, type PickerArch, type PickerPlatform } from './versionPickerModel';
import { BrowsePage, ConfirmPage, type Chosen } from './VersionPickerPages';

export interface VersionPickerProps {
  open: boolean;
  platform: PickerPlatform;
  /** Empty when nothing is installed. */
  currentVersion: string;
  architecture: string | null;
  onDismiss: () => void;
  /** Starts the install; a throw is shown in the sheet, a return leaves it to the host to close. */
  onInstall: (selection: HistoricalSelection, blockUpdates: boolean) => Promise<void> | void;
}

interface PickerState {
  view: 'browse' | 'confirm';
  chosen: Chosen | null;
  blockUpdates: boolean;
  chosenArch: PickerArch | null;
  releases: HistoricalRelease[] | null;
  error: string | null;
  loading: boolean;
  picking: boolean;
  installing: boolean;
}

const START: PickerState = {
  view: 'browse',
  chosen: null,
  blockUpdates: true,
  chosenArch: null,
  releases: null,
  error: null,
  loading: false,
  picking: false,
  installing: false,
};

export function selectionOf(chosen: Chosen): HistoricalSelection {
  const { release, asset } = chosen;
  return {
    releaseTag: release.tag,
    version: release.version,
    assetName: asset.name,
    architecture: asset.architecture,
    format: asset.format,
    packageVersion: asset.packageVersion,
    localPath: chosen.source === 'local' ? chosen.localPath : null,
    localFileName: chosen.source === 'local' ? chosen.localFileName : null,
  };
}

export function VersionPicker({ open, platform, currentVersion, architecture, onDismiss, onInstall }: VersionPickerProps) {
  const titleId = useId();
  const [state, setState] = useState<PickerState>(START);
  const patch = (change: Partial<PickerState>) => setState((s) => ({ ...s, ...change }));
  const request = useRef(0);
  // Bumped when the sheet closes or starts afresh: a file dialog's answer for an
  // earlier session is inert, while a catalogue load meanwhile leaves it alone.
  const pickSession = useRef(0);
  const sheetRef = useRef<HTMLDivElement>(null);

  // Opening, and a new platform, version or architecture while open, start afresh.
  const session = open ? `${platform}|${currentVersion}|${architecture ?? ''}` : null;
  const [shownSession, setShownSession] = useState(session);
  if (session !== shownSession) {
    setShownSession(session);
    setState(START);
  }

  const hostArch = normalizeArch(architecture);
  const arch = state.chosenArch ?? hostArch;
  const listing = listReleases(state.releases ?? [], currentVersion, platform);

  const load = (forArch: PickerArch) => {
    const mine = ++request.current;
    patch({ loading: true, error: null });
    managerApi.historicalReleaseCatalog(platform, forArch).then(
      (answer) => {
        if (request.current === mine) patch({ releases: readCatalog(answer), loading: false });
      },
      (error) => {
        if (request.current === mine) patch({ releases: null, error: errorMessage(error), loading: false });
      },
    );
  };

  useEffect(() => {
    if (session === null || arch === null) {
      // Closing or losing the architecture makes any answer on its way inert.
      request.current += 1;
      return;
    }
    load(arch);
    // A new session or architecture loads again; `load` itself is not a reason.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [session, arch]);

  useEffect(
    () => () => {
      pickSession.current += 1;
    },
    [session],
  );

  useEffect(() => {
    if (!open || state.loading) return;
    const root = sheetRef.current;
    if (!root) return;
    let target: HTMLElement | null;
    if (state.view === 'confirm') target = root.querySelector('[data-picker="back"]');
    else if (arch === null) target = root.querySelector('[data-arch="arm64"]');
    else target = [...root.querySelectorAll<HTMLElement>('[data-release]')].find((el) => el.dataset.release === listing.focusTag) ?? null;
    target?.focus({ preventScroll: true });
    // Placed again after each load and each change of page or architecture. The
    // releases count apart from the loading flag: an answer quick enough to come
    // before the next render leaves that flag as it was.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [open, state.view, arch, state.loading, state.releases]);

  const chooseRelease = (release: HistoricalRelease) => {
    if (listing.current(release)) return;
    const [asset] = orderAssets(release.assets);
    if (!asset) return;
    patch({ chosen: { release, asset, source: 'github', localPath: null, localFileName: null }, error: null, view: 'confirm' });
  };

  const pickLocal = async () => {
    if (arch === null || state.picking) return;
    const mine = pickSession.current;
    patch({ picking: true, error: null });
    try {
      const picked = await managerApi.historicalPickLocalPackage(platform, arch);
      if (picked && mine === pickSession.current) {
        const asset: HistoricalAsset = {
          name: picked.assetName,
          size: picked.size,
          architecture: picked.architecture,
          format: picked.format,
          packageVersion: picked.packageVersion ?? null,
        };
        const release: HistoricalRelease = { tag: picked.releaseTag, version: picked.version, publishedAt: null, assets: [asset] };
        patch({ chosen: { release, asset, source: 'local', localPath: picked.path, localFileName: picked.fileName }, view: 'confirm' });
      }
    } catch (error) {
      if (mine === pickSession.current) patch({ error: errorMessage(error) });
    } finally {
      if (mine === pickSession.current) patch({ picking: false });
    }
  };

  const install = async () => {
    if (!state.chosen || state.installing) return;
    patch({ installing: true, error: null });
    try {
      await onInstall(selectionOf(state.chosen), state.blockUpdates);
    } catch (error) {
      patch({ installing: false, error: errorMessage(error) });
    }
  };

  const back = () => patch({ chosen: null, error: null, view: 'browse' });
  const busy = state.picking || state.installing;

  return (
    <Sheet open={open} onDismiss={onDismiss} dismissable={!busy} labelledBy={titleId} centeredInExpanded>
      <div ref={sheetRef} className="version-picker" data-picker-view={state.view}>
        {state.view === 'confirm' && state.chosen ? (
          <ConfirmPage
            titleId={titleId}
            chosen={state.chosen}
            currentVersion={currentVersion}
            blockUpdates={state.blockUpdates}
            error={state.error}
            installing={state.installing}
            onBack={back}
            onAsset={(asset) => state.chosen && patch({ chosen: { ...state.chosen, asset } })}
            onBlockUpdates={(blockUpdates) => patch({ blockUpdates })}
            onCancel={onDismiss}
            onInstall={() => void install()}
          />
        ) : (
          <BrowsePage
            titleId={titleId}
            platform={platform}
            arch={arch}
            showArchChoice={hostArch !== 'x64'}
            listing={listing}
            loading={state.loading}
            picking={state.picking}
            installing={state.installing}
            error={state.error}
            localFormats={localFormats(platform)}
            onArch={(chosenArch) => patch({ chosenArch })}
            onRetry={() => arch && load(arch)}
            onChoose={chooseRelease}
            onLocal={() => void pickLocal()}
          />
        )}
      </div>
    </Sheet>
  );
}
