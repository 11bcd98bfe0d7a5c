import type { MessageKey } from '../../src/i18n/types';

// Russian texts that stay as in English: a name, example addresses, a size mark and
// the abbreviation Russian software writes in Latin letters.
export default [
  'app.name',
  'home.update.size',
  'settings.source.customPlaceholder',
  'settings.network.proxyPlaceholder',
  'about.zorvSub',
  'themes.detail.id',
  // The label line: a colon and a space, as English writes them.
  'settings.health.line',
] as MessageKey[];
