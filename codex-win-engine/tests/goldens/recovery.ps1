
[Console]::OutputEncoding = New-Object System.Text.UTF8Encoding $false
$ErrorActionPreference = 'Stop'
$TargetMoniker = 'OpenAI.Codex_26.1.0.0_x64__2p2nqsd0c76g0'
$ActivityId = '{5b0c6a1e-3f0d-4c1e-9a55-0f2b8d6c7e10}'
$FileId = '0123456789abcdef0123456789abcdef01234567'
$RestoreSignal = 'C:\Users\u\AppData\Local\Temp\codex-offline-appx-1.restore'
$RecoveryStartedSignal = 'C:\Users\u\AppData\Local\Temp\codex-offline-appx-1.recovery-started'
$RecoveryDoneSignal = 'C:\Users\u\AppData\Local\Temp\codex-offline-appx-1.recovery-done'
$TimedOutSignal = 'C:\Users\u\AppData\Local\Temp\codex-offline-appx-1.recovery-timed-out'
$DeadlineUnixMs = [int64]1790000000000
$RestoreWaitSecs = 600
$DeadlineWatchdog = '$ErrorActionPreference = ''SilentlyContinue''
$deadline = [int64]''__DEADLINE__''
$doneSignal = ''__SIGNAL__''
$timedOutSignal = ''__TIMED_OUT_SIGNAL__''
$helperPid = [int]''__HELPER_PID__''
$helperStarted = [int64]''__HELPER_STARTED__''
$services = @(''__SERVICES__'' -split '','' | Where-Object { $_ -ne '''' })
function Test-ReparsePath([string]$path) {
  foreach ($candidate in @($path, (Split-Path -Parent $path))) {
    $item = Get-Item -LiteralPath $candidate -Force -ErrorAction SilentlyContinue
    if ($null -ne $item -and ($item.Attributes -band [IO.FileAttributes]::ReparsePoint)) { return $true }
  }
  return $false
}
while ($true) {
  if (Test-Path -LiteralPath $doneSignal) {
    if (-not (Test-ReparsePath $doneSignal)) { Remove-Item -LiteralPath $doneSignal -Force }
    exit 0
  }
  if ([DateTimeOffset]::UtcNow.ToUnixTimeMilliseconds() -ge $deadline) { break }
  Start-Sleep -Seconds 1
}
if (-not (Test-ReparsePath $timedOutSignal)) { Set-Content -LiteralPath $timedOutSignal -Value ''timed-out'' -Force }
$helper = Get-Process -Id $helperPid
if ($null -ne $helper -and $helper.StartTime.ToUniversalTime().Ticks -eq $helperStarted) { Stop-Process -Id $helperPid -Force }
foreach ($name in $services) { Start-Service -Name $name }
'
$RestoreWatchdog = '$ErrorActionPreference = ''SilentlyContinue''
$deadline = [int64]''__DEADLINE__''
$restoreSignal = ''__SIGNAL__''
$services = @(''__SERVICES__'' -split '','' | Where-Object { $_ -ne '''' })
while ([DateTimeOffset]::UtcNow.ToUnixTimeMilliseconds() -lt $deadline) {
  if (Test-Path -LiteralPath $restoreSignal) { break }
  Start-Sleep -Seconds 1
}
foreach ($name in $services) { Start-Service -Name $name }
'
function Test-ReparsePath([string]$path) {
  foreach ($candidate in @($path, (Split-Path -Parent $path))) {
    $item = Get-Item -LiteralPath $candidate -Force -ErrorAction SilentlyContinue
    if ($null -ne $item -and ($item.Attributes -band [IO.FileAttributes]::ReparsePoint)) { return $true }
  }
  return $false
}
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
