import type { MessageKey } from '../../src/i18n/types';

// Arabic texts that are deliberately the English ones: a name, example addresses and the size mark.
export default [
  'app.name',
  'home.update.size',
  'settings.source.customPlaceholder',
  'settings.network.proxyPlaceholder',
  'about.zorvSub',
  // The label line: a colon and a space, as English writes them.
  'settings.health.line',
] as MessageKey[];
