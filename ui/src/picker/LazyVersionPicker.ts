// The release picker's module loads when the picker first opens.
import { lazyOnOpen } from '../ui/lazyOnOpen';
import type { VersionPickerProps } from './VersionPicker';

export const LazyVersionPicker = lazyOnOpen<VersionPickerProps>(() => import('./VersionPicker').then((m) => m.VersionPicker));
