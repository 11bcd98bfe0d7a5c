import type { MessageKey } from '../../src/i18n/types';

// Texts that are the same in Japanese: names, an example address, and the
// labels Japanese desktop software writes in Latin letters.
export default [
  'app.name',
  'home.update.size',
  'settings.source.customPlaceholder',
  'settings.network.proxyPlaceholder',
  'about.zorvSub',
  'close.blocked.ok',
  'themes.detail.id',
] as MessageKey[];
