import type { MessageKey } from '../../src/i18n/types';

// Texts that read the same in Spanish: a name, the example addresses, a size mark,
// and words Spanish software writes as English does (General, Proxy, ID, Anime).
export default [
  'app.name',
  'home.update.size',
  'settings.source.customPlaceholder',
  'settings.network.proxyPlaceholder',
  'about.zorvSub',
  'settings.general.header',
  'settings.network.proxy',
  'themes.detail.id',
  'themes.category.anime',
  // The label line: a colon and a space, as English writes them.
  'settings.health.line',
] as MessageKey[];
