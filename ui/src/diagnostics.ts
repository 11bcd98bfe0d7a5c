// The plain-text diagnostics report copied from the crash screen and the About screen.

interface ConfigHealth {
  settingsStatus?: unknown;
  provenanceStatus?: unknown;
  unknownSource?: unknown;
  detail?: unknown;
}

export interface Diagnostics {
  appVersion?: unknown;
  os?: unknown;
  arch?: unknown;
  updateSource?: unknown;
  customSourceHost?: unknown;
  windowsInstallMode?: unknown;
  installStatus?: unknown;
  configHealth?: ConfigHealth | null;
  logsDir?: unknown;
  recentErrors?: unknown;
  logTail?: unknown;
  generatedAtUnix?: unknown;
}

function text(value: unknown, fallback = ''): string {
  return value === undefined || value === null || value === '' ? fallback : String(value);
}

function isoTime(unix: unknown): string {
  const seconds = Number(unix);
  if (!Number.isFinite(seconds)) return text(unix);
  const date = new Date(seconds * 1000);
  return Number.isNaN(date.getTime()) ? text(unix) : date.toISOString();
}

export function formatDiagnosticsReport(d: Diagnostics, error?: Error): string {
  const health: ConfigHealth = d.configHealth && typeof d.configHealth === 'object' ? d.configHealth : {};
  const recent = Array.isArray(d.recentErrors) ? d.recentErrors.map((e) => `- ${text(e)}`) : [];
  const tail = text(d.logTail);
  const lines = [
    '# Tessarin diagnostics',
    '',
    `Generated: ${isoTime(d.generatedAtUnix)}`,
    `Version: ${text(d.appVersion)}`,
    `Platform: ${text(d.os)}/${text(d.arch)}`,
    `Update source: ${text(d.updateSource)}`,
    `Custom source host: ${text(d.customSourceHost, 'none')}`,
    `Windows install mode: ${text(d.windowsInstallMode, 'n/a')}`,
    `Install status: ${text(d.installStatus)}`,
    `Logs dir: ${text(d.logsDir, 'n/a')}`,
    '',
    '## Config health',
    `Settings: ${text(health.settingsStatus)}`,
    `Provenance: ${text(health.provenanceStatus)}`,
    `Unknown source: ${text(health.unknownSource, 'none')}`,
    `Detail: ${text(health.detail, 'none')}`,
    '',
    '## Recent warnings/errors',
    ...(recent.length > 0 ? recent : ['- none']),
    '',
    '## Log tail',
    tail === '' ? '(empty)' : tail,
  ];
  if (error) {
    lines.push('', '## Frontend error', `${error.name}: ${error.message}`, error.stack ? error.stack : '(no stack)');
  }
  return lines.join('\n');
}
