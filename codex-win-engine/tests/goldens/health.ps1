
[Console]::OutputEncoding = New-Object System.Text.UTF8Encoding $false
$ErrorActionPreference = 'SilentlyContinue'
$activationWindowSecs = 30
$livenessWindowSecs = 3
$packageName = 'OpenAI.Codex'
$keepRunning = $false
function Convert-ToVersion([string]$text) {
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
}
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
