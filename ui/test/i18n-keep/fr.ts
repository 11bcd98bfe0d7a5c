import type { MessageKey } from '../../src/i18n/types';

// Texts that read the same in French: a name, the example addresses, a size mark,
// and words French spells as English does.
export default [
  'app.name',
  'home.update.size',
  'settings.source.customPlaceholder',
  'settings.network.proxyPlaceholder',
  'about.zorvSub',
  'about.version',
  'themes.detail.version',
  'settings.general.intervalMinutes',
  'settings.network.proxy',
  'close.blocked.ok',
  'rail.nav',
  'themes.page.nav',
] as MessageKey[];
