import type { MessageKey } from '../../src/i18n/types';

// Texts that read the same in German: names, example addresses, a size mark, and
// words German software writes exactly as English does (System, Version, Details, OK).
export default [
  'app.name',
  'home.update.size',
  'settings.source.customPlaceholder',
  'settings.network.proxyPlaceholder',
  'about.zorvSub',
  'about.version',
  'close.blocked.ok',
  'settings.appearance.system',
  'settings.network.proxySystem',
  'themes.title',
  'themes.details',
  'themes.detail.id',
  'themes.detail.version',
  'themes.category.anime',
  'themes.category.guofeng',
  'themes.origin.dev',
  // The label line: a colon and a space, as English writes them.
  'settings.health.line',
] as MessageKey[];
