import type { MessageKey } from '../../src/i18n/types';

// Arabic texts that are deliberately the English ones: a name, a size with its tilde, example addresses.
export default [
  'app.name',
  'home.update.size',
  'settings.source.customPlaceholder',
  'settings.network.proxyPlaceholder',
  'about.zorvSub',
] as MessageKey[];
