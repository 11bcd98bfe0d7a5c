import type { MessageKey } from '../../src/i18n/types';

// Arabic texts that are deliberately the English ones: a name and example addresses.
export default [
  'app.name',
  'settings.source.customPlaceholder',
  'settings.network.proxyPlaceholder',
  'about.zorvSub',
] as MessageKey[];
