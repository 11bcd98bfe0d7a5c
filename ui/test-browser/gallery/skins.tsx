// Skin cards, rows and the detail dialog as the Skins screen will show them,
// built from whatever the stand-in answers to `codex_theme_list` and
// `codex_theme_catalog`, with the real loaders behind every miniature.
import { useEffect, useState } from 'react';
import { managerApi } from '../../src/managerApi';
import { SkinPreview } from '../../src/skins/SkinPreview';
import { SkinDetailDialog } from '../../src/skins/SkinDetailDialog';
import { readCatalog, readThemeList, skinItemFromCatalog, skinItemFromInstalled, type SkinItem } from '../../src/skins/skinItem';

async function loadItems(): Promise<SkinItem[]> {
  const [list, catalog] = await Promise.all([managerApi.codexThemeList(), managerApi.codexThemeCatalog()]);
  const installed = readThemeList(list);
  return [...installed.map(skinItemFromInstalled), ...readCatalog(catalog).map((entry) => skinItemFromCatalog(entry, installed))];
}

export function SkinGallery() {
  const [items, setItems] = useState<SkinItem[]>([]);
  const [shown, setShown] = useState<SkinItem | null>(null);
  useEffect(() => {
    let live = true;
    loadItems().then((loaded) => live && setItems(loaded));
    return () => {
      live = false;
    };
  }, []);
  const preview = (item: SkinItem, size: 'card' | 'row') => (
    <SkinPreview size={size} colors={item.colors} loader={item.loadPreview} art={item.art} previewStyle={item.previewStyle} reloadKey={item.kind === 'store' ? 1 : 0} />
  );
  return (
    <div className="app-root">
      <section className="panel" style={{ overflow: 'auto' }}>
        <div className="screen-body">
          <div className="gallery-skin-cards" style={{ display: 'grid', gridTemplateColumns: 'repeat(3, 260px)', gap: 16, padding: 8 }}>
            {items.map((item) => (
              <article className="gallery-skin-card" data-skin={item.id} key={`${item.kind}:${item.id}`} style={{ display: 'flex', flexDirection: 'column', gap: 6 }}>
                {preview(item, 'card')}
                <strong>{item.name}</strong>
              </article>
            ))}
          </div>
          <div className="gallery-skin-rows" style={{ display: 'flex', flexDirection: 'column', gap: 8, padding: 8, width: 520 }}>
            {items.map((item) => (
              <div className="gallery-skin-row" data-skin={item.id} key={`${item.kind}:${item.id}`} style={{ display: 'flex', gap: 12, alignItems: 'center' }}>
                {preview(item, 'row')}
                <span style={{ flex: 1 }}>{item.name}</span>
                <button type="button" className="btn sm" onClick={() => setShown(item)}>
                  Details
                </button>
              </div>
            ))}
          </div>
        </div>
      </section>
      <SkinDetailDialog
        item={shown}
        busy={null}
        deletable={shown?.kind === 'local'}
        primary={shown ? { label: shown.kind === 'store' ? 'Install' : 'Try on', onAction: () => {} } : null}
        onDelete={() => {}}
        onClose={() => setShown(null)}
        reloadKey={shown?.kind === 'store' ? 1 : 0}
      />
    </div>
  );
}
