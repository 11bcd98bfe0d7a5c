
[Console]::OutputEncoding = New-Object System.Text.UTF8Encoding $false
$ErrorActionPreference = 'SilentlyContinue'
$deps = @(@{ Name = 'Microsoft.VCLibs.140.00.UWPDesktop'; Publisher = 'CN=Microsoft Corporation, O=Microsoft Corporation'; MinVersion = '14.0.30704.0'; ProcessorArchitecture = $null }, @{ Name = 'Microsoft.WindowsAppRuntime.1.5'; Publisher = $null; MinVersion = $null; ProcessorArchitecture = 'x64' })
$mainArch = 'x64'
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
