$ErrorActionPreference = 'SilentlyContinue'
$deadline = [int64]'__DEADLINE__'
$doneSignal = '__SIGNAL__'
$timedOutSignal = '__TIMED_OUT_SIGNAL__'
$helperPid = [int]'__HELPER_PID__'
$helperStarted = [int64]'__HELPER_STARTED__'
$services = @('__SERVICES__' -split ',' | Where-Object { $_ -ne '' })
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
if (-not (Test-ReparsePath $timedOutSignal)) { Set-Content -LiteralPath $timedOutSignal -Value 'timed-out' -Force }
$helper = Get-Process -Id $helperPid
if ($null -ne $helper -and $helper.StartTime.ToUniversalTime().Ticks -eq $helperStarted) { Stop-Process -Id $helperPid -Force }
foreach ($name in $services) { Start-Service -Name $name }
