/** What a home screen is doing; every action button is disabled while it is set. */
export type BusyKind = 'plan' | 'adopt' | 'launch' | 'perform' | 'install';

/** The screen state of a home view. */
export type HomeState = 'loading' | 'external' | 'error' | 'idle' | 'update' | 'uptodate' | 'none';
