import type { MessageKey } from '../../src/i18n/types';

// Texts that read the same in Korean: a name, the example addresses, a size mark and an abbreviation.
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
