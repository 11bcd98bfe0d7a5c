import { READINESS_EVENT, hasDesktopBackend, invoke, readFrontendReadiness } from './bridge';

/**
 * Tells the shell that the front end failed, so that it falls back to native
 * dialogs. Waits for the readiness record when the page has none yet.
 */
export function notifyFrontendFailed(): void {
  if (!hasDesktopBackend()) return;
  const send = (): boolean => {
    const record = readFrontendReadiness();
    if (!record) return false;
    invoke('frontend_failed', { generation: record.generation, token: record.token }).catch(() => undefined);
    return true;
  };
  if (send()) return;
  const onReadiness = () => {
    if (send()) window.removeEventListener(READINESS_EVENT, onReadiness);
  };
  window.addEventListener(READINESS_EVENT, onReadiness);
}
