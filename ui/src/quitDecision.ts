// Key of the blocking reason in the quit decision that `app://quit-blocked` carries.
export const QUIT_REASON_CODE_KEY = 'reasonCode';
export const QUIT_REASON_KEY = 'reason';

