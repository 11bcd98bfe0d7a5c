// The records the home screens read from the native commands and send back to
// them. Only the fields the shape checks test are guaranteed; screens read the
// rest defensively.

export type CapabilityState = 'available' | 'unavailable' | 'unknown';

export interface CapabilityCheck {
  state: CapabilityState | string;
  detail: string;
}

export interface CapabilityReport {
  addAppxPackage: CapabilityCheck;
  appxService: CapabilityCheck;
  sideloadPolicy: CapabilityCheck;
  appInstaller: CapabilityCheck;
  msixDeployment: CapabilityCheck;
  meteredNetwork: CapabilityCheck;
  recommendation: 'msix-preferred' | 'portable-fallback' | string;
  notes: string[];
}

export interface InstalledWindowsCodex {
  path: string;
  version: string;
  arch: string | null;
  source: 'msix' | 'portable' | string;
  packageFamilyName: string | null;
  installedAt: number | null;
}

export type WinInstallState = 'none' | 'external' | 'managed';

export interface WinInstallStatus {
  installed: InstalledWindowsCodex | null;
  status: WinInstallState | string;
  running: boolean;
}

export interface WindowsReleaseInfo {
  version: string;
  packageVersion: string;
  releasedAt: string | null;
  packageMoniker: string;
  architecture: string | null;
  contentLength: number | null;
  etag: string | null;
  storeProductId: string | null;
  packageIdentity: string | null;
}

export type WinInstallRoute = 'msix-sideload' | 'portable-fallback';

export interface WinUpdatePlan {
  upToDate: boolean;
  currentVersion: string | null;
  latestVersion: string;
  packageMoniker: string;
  packageUrl: string;
  downloadSize: number | null;
  sha256: string;
  route: WinInstallRoute | string;
  portableFallbackReady: boolean;
  warnings: string[];
}

export interface WinUpdateReport {
  manifestUrl: string;
  checksumsUrl: string;
  packageUrl: string;
  release: WindowsReleaseInfo | null;
  installed: InstalledWindowsCodex | null;
  capabilities: CapabilityReport | null;
  plan: WinUpdatePlan;
}

export interface AncillaryStatus {
  state: 'ok' | 'failed' | 'skipped' | string;
  detail: string | null;
}

export interface OperationOutcome {
  primaryOk: boolean;
  appState: 'present' | 'absent' | string;
  installClass: string | null;
  path: string | null;
  provenance: AncillaryStatus;
  cleanup: AncillaryStatus;
  warnings: string[];
  recoveryActions: string[];
}

export interface WinStagedUpdate {
  upToDate: boolean;
  route: string;
  latestVersion: string;
  packageMoniker: string;
  downloadSize: number;
  stagedPath: string | null;
  sha256: string;
  hashVerified: boolean;
  installReady: boolean;
  notes: string[];
  [more: string]: unknown;
}

export interface WinPerformReport {
  success: boolean;
  action: string;
  message: string;
  stage: WinStagedUpdate | null;
  installed: InstalledWindowsCodex | null;
  fallbackAvailable: boolean;
  fallbackAttempted: boolean;
  notes: string[];
  outcome: OperationOutcome | null;
  [more: string]: unknown;
}

/** `WinPerformExpectation`: the plan the user confirmed. */
export interface WinPerformExpectation {
  currentVersion: string | null;
  latestVersion: string;
  packageMoniker: string;
  route: string;
}

/** `HistoricalWinExpectation`: the managed install when the user confirmed, or nulls. */
export interface HistoricalWinExpectation {
  currentPath: string | null;
  currentVersion: string | null;
  currentSource: string | null;
}

export type OperationKind = 'install' | 'update' | 'uninstall' | 'set-install-root' | 'adopt';
export type OperationPhase = 'idle' | 'preparing' | 'downloading' | 'verifying' | 'applying' | 'committing' | 'finishing';
export type CompletionState = 'succeeded' | 'failed-before-commit' | 'rolled-back' | 'outcome-unknown';
export type ResumeKind = 'install' | 'perform';

/** Download progress: the event payload (with `operationId` when the token is known) and the snapshot's `progress`. */
export interface DownloadProgress {
  downloaded: number;
  total: number;
  source: string;
  operationId?: string;
}

export interface WindowsResumeExpectation {
  platform: 'windows';
  currentVersion: string | null;
  targetVersion: string;
  packageMoniker: string;
  route: string;
}

export interface MacResumeExpectation {
  platform: 'macos';
  currentBuild: number | null;
  targetBuild: number;
  installPath: string | null;
  currentVersion: string | null;
  targetVersion: string;
}

export type ResumeExpectation = WindowsResumeExpectation | MacResumeExpectation;

export type HistoricalExpectation =
  | ({ platform: 'windows' } & HistoricalWinExpectation)
  | { platform: 'macos'; currentPath: string | null; currentBuild: number | null };

export interface HistoricalSelection {
  releaseTag: string;
  version: string;
  assetName: string;
  architecture: string;
  format: string;
  packageVersion: string | null;
  localPath: string | null;
  localFileName: string | null;
}

export interface OperationResume {
  kind: ResumeKind;
  installRoot: string | null;
  expectation: ResumeExpectation;
}

export interface HistoricalOperation {
  selection: HistoricalSelection;
  blockUpdates: boolean;
  expectation: HistoricalExpectation;
  installRoot: string | null;
}

export interface OperationSnapshot {
  id: string;
  kind: OperationKind | string;
  phase: OperationPhase | string;
  progress: DownloadProgress | null;
  paused: boolean;
  historical: HistoricalOperation | null;
  resume: OperationResume | null;
  cancellable: boolean;
  interruptible: boolean;
}

export interface OperationCompletion {
  id: string;
  kind: OperationKind | string;
  phase: OperationPhase | string;
  state: CompletionState | string;
}

export type ReleaseFormat = 'dmg' | 'zip' | 'msix';

export interface HistoricalAsset {
  name: string;
  size: number;
  architecture: string;
  format: ReleaseFormat | string;
  packageVersion: string | null;
}

export interface HistoricalRelease {
  tag: string;
  version: string;
  publishedAt: string | null;
  assets: HistoricalAsset[];
}

export interface HistoricalReleaseCatalog {
  repository: string;
  platform: 'macos' | 'windows' | string;
  architecture: string;
  releases: HistoricalRelease[];
}

export interface LocalPackageSelection {
  path: string;
  fileName: string;
  size: number;
  releaseTag: string;
  version: string;
  assetName: string;
  architecture: string;
  format: ReleaseFormat | string;
  packageVersion: string | null;
}

/** `InstalledMacCodex`: a Codex app bundle found on the machine. */
export interface InstalledMacCodex {
  path: string;
  build: number;
  shortVersion: string;
  arch: string;
  installedAt: number | null;
}

export interface MacInstallStatus {
  installed: InstalledMacCodex | null;
  status: WinInstallState | string;
  running: boolean;
  /** The Codex apps found when more than one was and none is managed. */
  ambiguousPaths: string[] | null;
  outcome: OperationOutcome | null;
}

export interface MacUpdatePlan {
  upToDate: boolean;
  currentBuild: number;
  latestBuild: number;
  latestShortVersion: string;
  strategy: { kind: 'delta'; from_build: number } | { kind: 'full' } | Record<string, unknown>;
  downloadUrl: string;
  downloadSize: number;
  edSignature: string | null;
  fullSize: number;
  savingsPct: number | null;
}

export interface MacUpdateReport {
  appcastUrl: string;
  installed: InstalledMacCodex | null;
  simulatedBuild: number | null;
  plan: MacUpdatePlan | null;
  installedPubDate: string | null;
  latestPubDate: string | null;
}

export interface MacPerformReport {
  upToDate: boolean;
  fromBuild: number;
  toBuild: number;
  strategy: string;
  installedPath: string;
  verified: boolean;
  relaunched: boolean;
  relaunchFailed: boolean;
  rolledBack: boolean;
  warning: string | null;
  message: string;
}

/** `MacPerformResumeExpectation`: the update the user confirmed. */
export interface MacPerformExpectation {
  fromBuild: number;
  toBuild: number;
  path: string;
  fromVersion: string;
  toVersion: string;
}
