
[Console]::OutputEncoding = New-Object System.Text.UTF8Encoding $false
$ErrorActionPreference = 'Stop'
$PackagePath = 'C:\staging\Codex.msix'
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
  $p = Get-AppxPackage -Name 'OpenAI.Codex' -ErrorAction SilentlyContinue |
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
