// The health of the manager's two stored files, as the Settings screen shows it.
export type StoreStatus = 'ok' | 'recovered' | 'corrupt';
export type StoreName = 'settings' | 'provenance';

export interface ConfigHealth {
  settingsStatus: StoreStatus;
  provenanceStatus: StoreStatus;
  unknownSource: string | null;
  detail: string | null;
  settingsBackupAvailable: boolean;
  provenanceBackupAvailable: boolean;
}

export const HEALTHY: Readonly<ConfigHealth> = Object.freeze({
  settingsStatus: 'ok',
  provenanceStatus: 'ok',
  unknownSource: null,
  detail: null,
  settingsBackupAvailable: false,
  provenanceBackupAvailable: false,
});

function status(value: unknown): StoreStatus {
  return value === 'recovered' || value === 'corrupt' ? value : 'ok';
}

function text(value: unknown): string | null {
  return typeof value === 'string' && value !== '' ? value : null;
}

export function readHealth(value: unknown): ConfigHealth {
  const r = value !== null && typeof value === 'object' ? (value as Record<string, unknown>) : {};
  return {
    settingsStatus: status(r.settingsStatus),
    provenanceStatus: status(r.provenanceStatus),
    unknownSource: text(r.unknownSource),
    detail: text(r.detail),
    settingsBackupAvailable: r.settingsBackupAvailable === true,
    provenanceBackupAvailable: r.provenanceBackupAvailable === true,
  };
}

export function needsAttention(h: ConfigHealth): boolean {
  return h.settingsStatus !== 'ok' || h.provenanceStatus !== 'ok' || h.unknownSource !== null;
}
