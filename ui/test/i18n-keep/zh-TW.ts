import type { MessageKey } from '../../src/i18n/types';

// Texts that read the same in Taiwan Chinese: a name, an example address, a size mark and an abbreviation.
export default [
  'app.name',
  'home.update.size',
  'settings.source.customPlaceholder',
  'settings.network.proxyPlaceholder',
  'about.zorvSub',
  'themes.detail.id',
] as MessageKey[];
