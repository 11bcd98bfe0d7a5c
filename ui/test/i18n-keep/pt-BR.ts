import type { MessageKey } from '../../src/i18n/types';

// Texts that read the same in Brazilian Portuguese: names, the example addresses, a size mark,
// and words Brazilian software writes as English does (OK, Proxy, ID, Anime, Dev, Skins).
export default [
  'app.name',
  'home.update.size',
  'settings.source.customPlaceholder',
  'settings.network.proxyPlaceholder',
  'about.zorvSub',
  'close.blocked.ok',
  'settings.network.proxy',
  'themes.title',
  'themes.detail.id',
  'themes.category.anime',
  'themes.origin.dev',
  // The label line: a colon and a space, as English writes them.
  'settings.health.line',
] as MessageKey[];
