/*
 * Builds the PowerShell scripts that check, install and start the package and that recover a
 * blocked deployment. Each builder fills the {} slots of a fixed body by position, with caller
 * text quoted as literals and shared functions inserted as code. The conflict probe reports an
 * activity and file id, which the recovery script takes as input and checks again before it stops
 * anything. The recovery is meant to travel as an encoded argument line through the launcher and
 * reports through signal files and its exit code; the probe, precheck, launcher, install and
 * health scripts each print one compact JSON object.
 */
#include "codex-win-engine/src/msix_scripts.h"

#include <fmt/format.h>

#include "codex-win-engine/src/codex_package.h"
#include "common/base64.h"
#include "common/utf8.h"

namespace tvq::win_engine {
namespace {

// Shared by the precheck and the health check: both must judge an installed
// framework the same way.
constexpr std::string_view dependency_test_functions = R"ps(function Convert-ToVersion([string]$text) {
  if ([string]::IsNullOrWhiteSpace($text)) { return $null }
  $parsed = $null
  if ([version]::TryParse($text.Trim(), [ref]$parsed)) { return $parsed }
  return $null
}
function Same-Publisher([string]$required, $candidate) {
  if ([string]::IsNullOrWhiteSpace($required)) { return $true }
  return ([string]$candidate.Publisher) -eq $required
}
function Same-Architecture([string]$required, $candidate) {
  if ([string]::IsNullOrWhiteSpace($required) -or $required -eq 'neutral') { return $true }
  $actual = [string]$candidate.Architecture
  return ([string]::IsNullOrWhiteSpace($actual) -or $actual -eq 'Neutral' -or $actual -eq $required)
}
function Get-HighestVersion($candidates) {
  return $candidates | Sort-Object -Property { Convert-ToVersion ([string]$_.Version) } -Descending | Select-Object -First 1
}
function Test-BelowMinimum($package, [string]$minText) {
  $minimum = Convert-ToVersion $minText
  $installed = Convert-ToVersion ([string]$package.Version)
  return ($null -ne $minimum -and $null -ne $installed -and $installed -lt $minimum)
})ps";

constexpr std::string_view precheck_body = R"ps(
$ErrorActionPreference = 'SilentlyContinue'
$deps = @({})
$mainArch = {}
{}
$missing = @()
foreach ($dep in $deps) {
  $name = [string]$dep.Name
  if ([string]::IsNullOrWhiteSpace($name)) { continue }
  $publisher = [string]$dep.Publisher
  $requiredArch = [string]$dep.ProcessorArchitecture
  if ([string]::IsNullOrWhiteSpace($requiredArch)) { $requiredArch = [string]$mainArch }
  $candidates = @(Get-AppxPackage -Name $name -ErrorAction SilentlyContinue)
  if ($candidates.Count -eq 0) { $missing += "$name not installed"; continue }
  $candidates = @($candidates | Where-Object { Same-Publisher $publisher $_ })
  if ($candidates.Count -eq 0) { $missing += "$name publisher $publisher not installed"; continue }
  $candidates = @($candidates | Where-Object { Same-Architecture $requiredArch $_ })
  if ($candidates.Count -eq 0) { $missing += "$name architecture $requiredArch not installed"; continue }
  $depPkg = Get-HighestVersion $candidates
  $minText = [string]$dep.MinVersion
  if (Test-BelowMinimum $depPkg $minText) { $missing += "$name >= $minText required (installed $($depPkg.Version))" }
}
@{ missing = ($missing -join ', ') } | ConvertTo-Json -Compress
)ps";

// Shared by the probe and the elevated recovery: the recovery must release
// only the operation the probe found, judged by the same reading.
constexpr std::string_view appx_event_functions = R"ps($DeploymentLog = 'Microsoft-Windows-AppXDeploymentServer/Operational'
function Get-EventField($record, [string]$field) {
  $xml = [xml]$record.ToXml()
  foreach ($item in @($xml.Event.EventData.Data)) {
    if ($item.Name -eq $field) { return [string]$item.'#text' }
  }
  return $null
}
function Get-ActivityRecords([string]$activityId) {
  $braced = ([guid]$activityId).ToString('B').ToUpperInvariant()
  return @(Get-WinEvent -LogName $DeploymentLog -FilterXPath "*[System[Correlation[@ActivityID='$braced']]]" -ErrorAction SilentlyContinue)
}
function Test-TerminalRecord($records) {
  foreach ($record in $records) {
    if (($record.Id -eq 400 -and $record.Opcode -eq 2) -or $record.Id -eq 401 -or $record.Id -eq 404) { return $true }
  }
  return $false
}
function Test-WindowsUpdateStart($record) {
  return ((Get-EventField $record 'DeploymentOperation') -eq '4' -and (Get-EventField $record 'CallingProcess') -match '(^|,)wuauserv($|,)' -and [string]$record.UserId -eq 'S-1-5-18')
})ps";

// Walks the last seven days of start events for the target package and follows each one through
// its activity id. An activity with a terminal record is over and is skipped; one that remains
// must also hold a 603 record that passes Test-WindowsUpdateStart. The first match is returned.
// Get-WinEvent raises an error when nothing matches, which Stop turns into an exception, so the
// catch makes an empty log, like any other read error, mean no conflict. A missing Path becomes an
// empty fileId, for which the recovery skips its Delivery Optimization step.
constexpr std::string_view conflict_probe_body = R"ps(
$ErrorActionPreference = 'Stop'
$TargetMoniker = {}
{}
function Get-ActiveWindowsUpdateDeployment {
  try {
    $starts = @(Get-WinEvent -FilterHashtable @{ LogName = $DeploymentLog; Id = 10002; StartTime = (Get-Date).AddDays(-7) })
    foreach ($event in $starts) {
      if ((Get-EventField $event 'MainPackageMoniker') -ne $TargetMoniker) { continue }
      $activityId = [string]$event.ActivityId
      $records = Get-ActivityRecords $activityId
      if (Test-TerminalRecord $records) { continue }
      $start = $records | Where-Object { $_.Id -eq 603 } | Select-Object -First 1
      if ($null -eq $start) { continue }
      if (-not (Test-WindowsUpdateStart $start)) { continue }
      $path = Get-EventField $start 'Path'
      if ($null -eq $path) { $path = '' }
      return @{ activityId = $activityId; fileId = $path }
    }
  } catch {
    return $null
  }
  return $null
}
$found = Get-ActiveWindowsUpdateDeployment
if ($null -eq $found) {
  @{ active = $false; activityId = $null; fileId = $null; message = 'No conflicting SYSTEM Windows Update deployment' } | ConvertTo-Json -Compress -Depth 3
} else {
  @{ active = $true; activityId = $found.activityId; fileId = $found.fileId; message = 'SYSTEM Windows Update owns an active stage operation for the exact target package' } | ConvertTo-Json -Compress -Depth 3
}
)ps";

// The elevated scripts act in a folder the user's own processes can change:
// a signal file swapped for a link (or the folder for a junction) would turn
// an administrator's write or delete elsewhere.
constexpr std::string_view reparse_guard_function = R"ps(function Test-ReparsePath([string]$path) {
  foreach ($candidate in @($path, (Split-Path -Parent $path))) {
    $item = Get-Item -LiteralPath $candidate -Force -ErrorAction SilentlyContinue
    if ($null -ne $item -and ($item.Attributes -band [IO.FileAttributes]::ReparsePoint)) { return $true }
  }
  return $false
})ps";

// Limits how long the elevated helper may run. The done signal is tested before the clock, so a
// helper that finishes just at the deadline still counts as finished; the watchdog then removes
// the signal and leaves the services alone. Past the deadline it writes the timed-out signal,
// stops the helper and only then starts the services, since a living helper could stop them again.
// Windows reuses process ids, so the start time must match too before anything is killed.
// Splitting an empty service list yields one empty name, which the filter drops; 'wuauserv,DoSvc'
// yields two names.
constexpr std::string_view deadline_watchdog_body = R"ps($ErrorActionPreference = 'SilentlyContinue'
$deadline = [int64]'__DEADLINE__'
$doneSignal = '__SIGNAL__'
$timedOutSignal = '__TIMED_OUT_SIGNAL__'
$helperPid = [int]'__HELPER_PID__'
$helperStarted = [int64]'__HELPER_STARTED__'
$services = @('__SERVICES__' -split ',' | Where-Object { $_ -ne '' })
{}
while ($true) {
  if (Test-Path -LiteralPath $doneSignal) {
    if (-not (Test-ReparsePath $doneSignal)) { Remove-Item -LiteralPath $doneSignal -Force }
    exit 0
  }
  if ([DateTimeOffset]::UtcNow.ToUnixTimeMilliseconds() -ge $deadline) { break }
  Start-Sleep -Seconds 1
}
if (-not (Test-ReparsePath $timedOutSignal)) { Set-Content -LiteralPath $timedOutSignal -Value 'timed-out' -Force }
$helper = Get-Process -Id $helperPid
if ($null -ne $helper -and $helper.StartTime.ToUniversalTime().Ticks -eq $helperStarted) { Stop-Process -Id $helperPid -Force }
foreach ($name in $services) { Start-Service -Name $name }
)ps";

// Brings the stopped services back even if nobody asks for it: the signal only shortens the wait,
// and both ways out of the loop reach the same Start-Service calls. The signal file is left in
// place, because the recovery may start a second copy for co-hosted services that waits on the
// same file. Starting a service that already runs changes nothing.
constexpr std::string_view restore_watchdog_body = R"ps($ErrorActionPreference = 'SilentlyContinue'
$deadline = [int64]'__DEADLINE__'
$restoreSignal = '__SIGNAL__'
$services = @('__SERVICES__' -split ',' | Where-Object { $_ -ne '' })
while ([DateTimeOffset]::UtcNow.ToUnixTimeMilliseconds() -lt $deadline) {
  if (Test-Path -LiteralPath $restoreSignal) { break }
  Start-Sleep -Seconds 1
}
foreach ($name in $services) { Start-Service -Name $name }
)ps";

// The order protects the machine's services. Running services are recorded and both watchdogs
// started before the first stop, so a helper that dies midway still gets them restarted. The
// activity is then read again: a terminal record ends the run with success, and anything but the
// expected Windows Update operation throws. The AppXSvc host is killed only if it holds no service
// besides AppXSvc and ClipSVC. A ClipSVC that was not recorded earlier gets its own restore
// watchdog first. Success restarts only AppXSvc and leaves the rest to the restore watchdog; the
// catch restarts everything recorded and exits with 1.
constexpr std::string_view recovery_body = R"ps(
$ErrorActionPreference = 'Stop'
$TargetMoniker = {}
$ActivityId = {}
$FileId = {}
$RestoreSignal = {}
$RecoveryStartedSignal = {}
$RecoveryDoneSignal = {}
$TimedOutSignal = {}
$DeadlineUnixMs = [int64]{}
$RestoreWaitSecs = {}
$DeadlineWatchdog = {}
$RestoreWatchdog = {}
{}
{}
function Write-Signal([string]$path, [string]$value) {
  if (Test-ReparsePath $path) { throw "Refusing to write a signal through a reparse point: $path" }
  Set-Content -LiteralPath $path -Value $value -Force -ErrorAction Stop
}
function Start-Watchdog([string]$template, [hashtable]$values) {
  $text = $template
  # Every character PowerShell reads as a single quote, not only U+0027.
  foreach ($key in $values.Keys) { $text = $text.Replace($key, ([string]$values[$key] -replace "(['\u2018-\u201B])", '$1$1')) }
  $encoded = [Convert]::ToBase64String([Text.Encoding]::Unicode.GetBytes($text))
  Start-Process -FilePath (Join-Path $PSHOME 'powershell.exe') -ArgumentList ('-NoProfile -NonInteractive -EncodedCommand ' + $encoded) -WindowStyle Hidden | Out-Null
}
function Stop-IfRunning([string]$name) {
  $service = Get-Service -Name $name -ErrorAction SilentlyContinue
  if ($null -ne $service -and $service.Status -eq 'Running') { Stop-Service -Name $name -Force -ErrorAction Stop }
}
$stopped = @()
try {
  if (Test-ReparsePath $RecoveryStartedSignal) { throw "Refusing to write a signal through a reparse point: $RecoveryStartedSignal" }
  Set-Content -LiteralPath $RecoveryStartedSignal -Value 'started' -Force -ErrorAction Stop
  foreach ($name in @('InstallService', 'wuauserv', 'DoSvc', 'AppXSvc', 'ClipSVC')) {
    $service = Get-Service -Name $name -ErrorAction SilentlyContinue
    if ($null -ne $service -and $service.Status -eq 'Running') { $stopped += $name }
  }
  if ([DateTimeOffset]::UtcNow.ToUnixTimeMilliseconds() -ge $DeadlineUnixMs) { throw 'Offline AppX recovery deadline expired before mutation began' }
  $helperStarted = (Get-Process -Id $PID).StartTime.ToUniversalTime().Ticks
  Start-Watchdog $DeadlineWatchdog @{ '__DEADLINE__' = $DeadlineUnixMs; '__SIGNAL__' = $RecoveryDoneSignal; '__TIMED_OUT_SIGNAL__' = $TimedOutSignal; '__HELPER_PID__' = $PID; '__HELPER_STARTED__' = $helperStarted; '__SERVICES__' = ($stopped -join ',') }
  $restoreDeadline = [DateTimeOffset]::UtcNow.AddSeconds($RestoreWaitSecs).ToUnixTimeMilliseconds()
  Start-Watchdog $RestoreWatchdog @{ '__DEADLINE__' = $restoreDeadline; '__SIGNAL__' = $RestoreSignal; '__SERVICES__' = ($stopped -join ',') }
  $records = Get-ActivityRecords $ActivityId
  if (Test-TerminalRecord $records) {
    Write-Signal $RecoveryDoneSignal 'done'
    exit 0
  }
  $packageStart = $records | Where-Object { $_.Id -eq 10002 } | Select-Object -First 1
  $updateStart = $records | Where-Object { $_.Id -eq 603 } | Select-Object -First 1
  if ($null -eq $packageStart -or $null -eq $updateStart) { throw 'AppX activity no longer has the expected start events' }
  if ((Get-EventField $packageStart 'MainPackageMoniker') -ne $TargetMoniker -or -not (Test-WindowsUpdateStart $updateStart)) {
    throw 'Refusing to reset an AppX activity that is not the exact SYSTEM Windows Update stage operation'
  }
  Stop-IfRunning 'InstallService'
  Stop-IfRunning 'wuauserv'
  if ($FileId -ne '' -and (Get-Command Get-DeliveryOptimizationStatus -ErrorAction SilentlyContinue)) {
    $entry = Get-DeliveryOptimizationStatus | Where-Object { $_.FileId -eq $FileId } | Select-Object -First 1
    if ($null -ne $entry) {
      if ([string]$entry.PredefinedCallerApplication -ne 'WU Client Download') { throw 'Refusing to clear a Delivery Optimization entry not owned by Windows Update' }
      if (Get-Command Delete-DeliveryOptimizationCache -ErrorAction SilentlyContinue) {
        try { Delete-DeliveryOptimizationCache -FileId $FileId -Force -ErrorAction Stop } catch { }
      }
    }
  }
  Stop-IfRunning 'DoSvc'
  $appx = Get-CimInstance -ClassName Win32_Service -Filter "Name='AppXSvc'"
  $hostPid = [int]$appx.ProcessId
  $hosted = @(Get-CimInstance -ClassName Win32_Service -Filter "ProcessId=$hostPid" | Where-Object { $_.State -eq 'Running' })
  $unrelated = @($hosted | Where-Object { $_.Name -ne 'AppXSvc' -and $_.Name -ne 'ClipSVC' })
  $appxCount = @($hosted | Where-Object { $_.Name -eq 'AppXSvc' }).Count
  if ($hostPid -le 0 -or $unrelated.Count -gt 0 -or $appxCount -ne 1) { throw 'Refusing to terminate an AppX service host containing unrelated services' }
  $coHosted = @($hosted | Where-Object { $_.Name -ne 'AppXSvc' -and $stopped -notcontains $_.Name } | ForEach-Object { [string]$_.Name })
  if ($coHosted.Count -gt 0) {
    $stopped += $coHosted
    Start-Watchdog $RestoreWatchdog @{ '__DEADLINE__' = $restoreDeadline; '__SIGNAL__' = $RestoreSignal; '__SERVICES__' = ($coHosted -join ',') }
  }
  Stop-Process -Id $hostPid -Force
  Start-Sleep -Milliseconds 500
  Start-Service -Name 'AppXSvc'
  Write-Signal $RecoveryDoneSignal 'done'
  exit 0
} catch {
  foreach ($name in $stopped) {
    try { Start-Service -Name $name -ErrorAction Stop } catch { }
  }
  try { Write-Signal $RecoveryDoneSignal 'done' } catch { }
  exit 1
}
)ps";

// Reports two levels of failure. If the elevated process cannot start, for example because the
// user declines the prompt, Start-Process throws and the answer is started=false with exitCode -1.
// If it starts and then fails, started is true and exitCode carries its own code, such as the
// recovery's 1. Reading that code needs both -Wait and -PassThru.
constexpr std::string_view launcher_body = R"ps(
$ErrorActionPreference = 'Stop'
try {
  $process = Start-Process -FilePath (Join-Path $PSHOME 'powershell.exe') -Verb RunAs -ArgumentList {} -WindowStyle Hidden -Wait -PassThru -ErrorAction Stop
  @{ started = $true; exitCode = [int]$process.ExitCode; error = '' } | ConvertTo-Json -Compress
} catch {
  @{ started = $false; exitCode = -1; error = $_.Exception.Message } | ConvertTo-Json -Compress
}
)ps";

// $addArgs, not $args: $args is PowerShell's own automatic variable.
constexpr std::string_view add_package_body = R"ps(
$ErrorActionPreference = 'Stop'
$PackagePath = {}
try {
  $cmd = Get-Command Add-AppxPackage -ErrorAction Stop
  $addArgs = @{ ErrorAction = 'Stop' }
  if ($cmd.Parameters.ContainsKey('LiteralPath')) { $addArgs.LiteralPath = $PackagePath } else { $addArgs.Path = $PackagePath }
  if ($cmd.Parameters.ContainsKey('ForceUpdateFromAnyVersion')) { $addArgs.ForceUpdateFromAnyVersion = $true }
  if ($cmd.Parameters.ContainsKey('ForceTargetApplicationShutdown')) {
    $addArgs.ForceTargetApplicationShutdown = $true
  } elseif ($cmd.Parameters.ContainsKey('ForceApplicationShutdown')) {
    $addArgs.ForceApplicationShutdown = $true
  }
  Add-AppxPackage @addArgs
  $p = Get-AppxPackage -Name {} -ErrorAction SilentlyContinue |
    Sort-Object -Property Version -Descending |
    Select-Object -First 1
  $installed = $null
  if ($null -ne $p) {
    $installed = @{
      path = [string]$p.InstallLocation
      version = [string]$p.Version
      arch = $null
      source = 'msix'
      packageFamilyName = [string]$p.PackageFamilyName
    }
  }
  @{ success = $true; message = 'Add-AppxPackage succeeded'; installed = $installed; fallbackRecommended = $false; rawError = $null } | ConvertTo-Json -Compress -Depth 4
} catch {
  @{ success = $false; message = $_.Exception.Message; installed = $null; fallbackRecommended = $true; rawError = ($_ | Out-String) } | ConvertTo-Json -Compress -Depth 4
}
)ps";

// Starts the app through the shell only when status, app id and dependencies are in order, then
// looks for a process under the install folder. The liveness window survives a restart: when all
// tracked processes are gone, replacements under the folder take over without resetting the clock.
// If none exist, the outer loop keeps looking without a second start. Having seen a process
// separates immediate-exit from activation-failed. Paths match on the folder plus a backslash, so
// C:\Apps\Codex does not match C:\Apps\Codex2. An unreadable manifest leaves the app id empty,
// which skips activation.
constexpr std::string_view health_body = R"ps(
$ErrorActionPreference = 'SilentlyContinue'
$activationWindowSecs = {}
$livenessWindowSecs = {}
$packageName = {}
$keepRunning = {}
{}
function Write-Answer($registered, $statusOk, $status, $aumidResolved, $missing, $activationOk, $failureKind, $detail) {
  @{ packageRegistered = $registered; statusOk = $statusOk; status = $status; aumidResolved = $aumidResolved; missingDependencies = $missing; activationOk = $activationOk; failureKind = $failureKind; activationDetail = $detail } | ConvertTo-Json -Compress
}
# Packaged processes often hide their path from the process object.
function Get-ExecutablePath($process) {
  $path = [string]$process.Path
  if ($path -eq '') { try { $path = [string]$process.MainModule.FileName } catch { } }
  if ($path -eq '') { $path = [string](Get-CimInstance -ClassName Win32_Process -Filter "ProcessId=$($process.Id)").ExecutablePath }
  return $path
}
function Get-CodexUnder([string]$folder) {
  return @(Get-Process -Name 'Codex', 'ChatGPT' -ErrorAction SilentlyContinue | Where-Object {
    $path = Get-ExecutablePath $_
    if ($path -eq '') { return $false }
    $full = [IO.Path]::GetFullPath($path)
    $full.Equals($folder, [StringComparison]::OrdinalIgnoreCase) -or $full.StartsWith($folder + '\', [StringComparison]::OrdinalIgnoreCase)
  })
}
# Follows replacement processes: Codex may restart itself while stopping.
function Stop-CodexUnder([string]$folder, $knownIds) {
  $until = [DateTime]::UtcNow.AddSeconds(5)
  $ids = @($knownIds)
  do {
    $ids = @(@($ids) + @(Get-CodexUnder $folder | ForEach-Object { $_.Id }) | Select-Object -Unique)
    foreach ($id in $ids) { Stop-Process -Id $id -Force -ErrorAction SilentlyContinue }
    Start-Sleep -Milliseconds 200
    $ids = @(Get-CodexUnder $folder | ForEach-Object { $_.Id })
    if ($ids.Count -eq 0) { return $true }
  } while ([DateTime]::UtcNow -lt $until)
  return $false
}
$pkg = Get-AppxPackage -Name $packageName | Sort-Object -Property Version -Descending | Select-Object -First 1
if ($null -eq $pkg) {
  Write-Answer $false $false 'not-registered' $false '' $false 'not-registered' ''
  exit 0
}
$status = [string]$pkg.Status
$statusOk = ($status -eq '' -or $status -eq 'Ok')
$appId = ''
$missing = @()
try {
  $manifest = Get-AppxPackageManifest $pkg -ErrorAction Stop
  $application = @($manifest.Package.Applications.Application)[0]
  if ($null -ne $application) { $appId = [string]$application.Id }
  foreach ($dep in @($manifest.Package.Dependencies.PackageDependency)) {
    $dn = [string]$dep.Name
    if ($dn -eq '') { continue }
    $depArch = [string]$dep.ProcessorArchitecture
    if ($depArch -eq '') { $depArch = [string]$pkg.Architecture }
    $candidates = @(Get-AppxPackage -Name $dn | Where-Object { Same-Publisher ([string]$dep.Publisher) $_ })
    $fitting = @($candidates | Where-Object { Same-Architecture $depArch $_ })
    if ($candidates.Count -gt 0 -and $fitting.Count -eq 0) { $missing += "$dn architecture $depArch not installed"; continue }
    if ($candidates.Count -eq 0) { $missing += "$dn not installed"; continue }
    $depPkg = Get-HighestVersion $fitting
    $depMinText = [string]$dep.MinVersion
    if (Test-BelowMinimum $depPkg $depMinText) { $missing += "$dn >= $depMinText required (installed $($depPkg.Version))" }
  }
} catch { }
$aumidResolved = ($appId -ne '')
$activationOk = $false
$failureKind = ''
$activationDetail = ''
if ($statusOk -and $aumidResolved -and $missing.Count -eq 0) {
  if ($appId -eq '') { $appId = 'App' }
  $aumid = [string]$pkg.PackageFamilyName + '!' + $appId
  $installDir = (Convert-Path -LiteralPath ([string]$pkg.InstallLocation)).TrimEnd('\')
  $seen = $false
  $tracked = @()
  $activationError = $null
  try { Start-Process -FilePath ('shell:AppsFolder\' + $aumid) -ErrorAction Stop } catch { $activationError = $_.Exception.Message }
  if ($null -eq $activationError) {
    $waitStart = [DateTime]::UtcNow
    while (([DateTime]::UtcNow - $waitStart).TotalSeconds -lt $activationWindowSecs) {
      $tracked = @(Get-CodexUnder $installDir | ForEach-Object { $_.Id })
      if ($tracked.Count -gt 0) {
        $seen = $true
        $held = $true
        $windowStart = [DateTime]::UtcNow
        while (([DateTime]::UtcNow - $windowStart).TotalSeconds -lt $livenessWindowSecs) {
          Start-Sleep -Milliseconds 250
          $alive = @($tracked | Where-Object { $null -ne (Get-Process -Id $_ -ErrorAction SilentlyContinue) })
          if ($alive.Count -eq 0) {
            $tracked = @(Get-CodexUnder $installDir | ForEach-Object { $_.Id })
            if ($tracked.Count -eq 0) { $held = $false; break }
          }
        }
        if ($held) { $activationOk = $true; break }
      }
      Start-Sleep -Milliseconds 300
    }
    if ($activationOk) {
      # A health check must not leave a previously closed app running.
      if (-not $keepRunning -and -not (Stop-CodexUnder $installDir $tracked)) {
        $activationOk = $false
        $failureKind = 'cleanup-failed'
        $activationDetail = 'package process remained running after health-check cleanup'
      }
    } elseif ($seen) {
      $failureKind = 'immediate-exit'
      $activationDetail = 'package process started then exited during the liveness window'
    } else {
      $failureKind = 'activation-failed'
      $activationDetail = 'no process under install location after shell activation'
    }
  } else {
    $activationDetail = $activationError
    if ($activationError -match '0x80073|policy|denied|Access is denied|0x80070005|blocked') { $failureKind = 'policy' } else { $failureKind = 'activation-failed' }
  }
  # The portable fallback or a removal needs the package files closed.
  if (-not $activationOk) { Stop-CodexUnder $installDir $tracked | Out-Null }
}
Write-Answer $true $statusOk $status $aumidResolved ($missing -join ', ') $activationOk $failureKind $activationDetail
)ps";

// For text without slots. As a fragment it enters a script as code; a QuotedLiteral would turn the
// functions into a mere string.
ScriptFragment fixed(std::string_view text) { return compose_fragment(text, {}); }

std::string watchdog_text(std::string_view body) {
  const ScriptValue values[] = {fixed(reparse_guard_function)};
  // A watchdog runs in a PowerShell process of its own and cannot call functions of the script
  // that started it, so a helper it uses has to be part of its text.
  return compose_fragment(body, values).text();
}

// UTF-16LE of a valid UTF-8 text; our scripts and the paths we put in them
// are UTF-8 throughout.
std::string utf16le_bytes(std::string_view text) {
  std::string out;
  // Twice the input is always enough: one UTF-8 byte becomes two bytes, two or three bytes also
  // become two, and four become four.
  out.reserve(text.size() * 2);
  const auto put = [&out](char32_t unit) {
    // Little endian puts the low byte first: U+00E9 is written as E9 00. A unit must already fit
    // in 16 bits, since higher bits are dropped.
    out += static_cast<char>(unit & 0xFF);
    out += static_cast<char>((unit >> 8) & 0xFF);
  };
  // The loop has no increment because next_code_point moves pos past the character it reads.
  for (std::size_t pos = 0; pos < text.size();) {
    const char32_t c = common::next_code_point(text, pos);
    // Code points above U+FFFF need a surrogate pair. For U+1F600 the offset is 0xF600: its upper
    // bits give 0x3D and so D83D, its lower ten bits give 0x200 and so DE00, written as 3D D8 00
    // DE.
    if (c >= 0x10000) {
      put(0xD800 + ((c - 0x10000) >> 10));
      put(0xDC00 + ((c - 0x10000) & 0x3FF));
    } else {
      put(c);
    }
  }
  return out;
}

}  // namespace

std::string dependency_precheck_script(std::span<const ScriptFragment> dependencies, const ScriptFragment& main_arch) {
  // The comma makes the joined fragments elements of one PowerShell array, so each must be a
  // complete expression whose properties the loop can read, such as Name and MinVersion.
  const ScriptValue values[] = {join_fragments(dependencies, ", "), main_arch, fixed(dependency_test_functions)};
  return compose_script(precheck_body, values);
}

std::string offline_appx_conflict_script(std::string_view target_moniker) {
  // The moniker is compared as a whole, ignoring case as PowerShell's -ne does, so another version
  // of the same package does not count as a conflict.
  const ScriptValue values[] = {QuotedLiteral(target_moniker), fixed(appx_event_functions)};
  return compose_script(conflict_probe_body, values);
}

// No placeholder name is contained in another, __SIGNAL__ and __TIMED_OUT_SIGNAL__ included, so
// the recovery may replace them in whatever order its hashtable yields. A new placeholder has to
// keep to this.
std::string deadline_watchdog_template() { return watchdog_text(deadline_watchdog_body); }
// The recovery can fill this text twice, with the same deadline and signal but different service
// lists.
std::string restore_watchdog_template() { return watchdog_text(restore_watchdog_body); }

// The two time values differ in kind. deadline_unix_ms is a point in time, checked before any
// service is stopped and then given to the deadline watchdog. restore_wait_secs is a duration that
// the script adds to its own clock: a wait of 600 taken at 1,000,000 ms gives a restore deadline
// of 1,600,000 ms.
std::string appx_recovery_script(const AppxRecoveryScriptValues& v) {
  // The order must follow the assignments at the top of recovery_body, with the two function
  // blocks last. Most entries are quoted strings, so swapping two signal paths would still give a
  // script that parses but reports through the wrong files. The watchdog templates are quoted as
  // data here; the script doubles the quotes in the values it puts into them, as they land inside
  // literals again.
  const ScriptValue values[] = {QuotedLiteral(v.target_moniker),
                                QuotedLiteral(v.activity_id),
                                QuotedLiteral(v.file_id),
                                QuotedLiteral(v.restore_signal),
                                QuotedLiteral(v.started_signal),
                                QuotedLiteral(v.done_signal),
                                QuotedLiteral(v.timed_out_signal),
                                v.deadline_unix_ms,
                                v.restore_wait_secs,
                                QuotedLiteral(deadline_watchdog_template()),
                                QuotedLiteral(restore_watchdog_template()),
                                fixed(reparse_guard_function),
                                fixed(appx_event_functions)};
  return compose_script(recovery_body, values);
}

std::string encoded_command_arguments(std::string_view script) {
  // Base64 holds no spaces or quotes, so the script stays one argument. It does grow: 3,000 ASCII
  // characters become 6,000 bytes and then 8,000 characters, which count against the Windows
  // command line limit.
  return fmt::format("-NoProfile -NonInteractive -EncodedCommand {}", common::encode_base64(utf16le_bytes(script)));
}

std::string elevated_recovery_launcher_script(std::string_view argument_line) {
  // The whole argument line becomes one PowerShell string, which Start-Process passes on as it is,
  // so any quoting the new process needs must already be in it.
  const ScriptValue values[] = {QuotedLiteral(argument_line)};
  return compose_script(launcher_body, values);
}

// The script asks Add-AppxPackage which parameters it has, because they differ between Windows
// versions, and adds the force options only where they exist. LiteralPath is preferred since Path
// would read brackets in a file name as wildcards. After a successful install the package is
// looked up again, and installed stays null if that finds nothing. A failure recommends the
// fallback and keeps the full error text in rawError.
std::string add_appx_package_script(std::string_view package_path) {
  const ScriptValue values[] = {QuotedLiteral(package_path), QuotedLiteral(codex_package_name)};
  return compose_script(add_package_body, values);
}

std::string msix_health_script(bool keep_running) {
  // The windows are 30 seconds for a process to appear and 3 for it to stay alive. A process found
  // at second 29 still gets its full 3, so the wait can reach about 33 seconds. Cleanup may add 5
  // more, and another 5 if the first attempt fails. The run's deadline has to leave room for this,
  // or a slow start is reported as a timeout.
  const ScriptValue values[] = {std::int64_t{30}, std::int64_t{3}, QuotedLiteral(codex_package_name),
                                script_bool(keep_running), fixed(dependency_test_functions)};
  return compose_script(health_body, values);
}

}  // namespace tvq::win_engine
