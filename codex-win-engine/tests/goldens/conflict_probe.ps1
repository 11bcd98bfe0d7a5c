
[Console]::OutputEncoding = New-Object System.Text.UTF8Encoding $false
$ErrorActionPreference = 'Stop'
$TargetMoniker = 'OpenAI.Codex_26.1.0.0_x64__2p2nqsd0c76g0'
$DeploymentLog = 'Microsoft-Windows-AppXDeploymentServer/Operational'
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
}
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
