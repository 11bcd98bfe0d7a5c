$ErrorActionPreference = 'SilentlyContinue'
$deadline = [int64]'__DEADLINE__'
$restoreSignal = '__SIGNAL__'
$services = @('__SERVICES__' -split ',' | Where-Object { $_ -ne '' })
while ([DateTimeOffset]::UtcNow.ToUnixTimeMilliseconds() -lt $deadline) {
  if (Test-Path -LiteralPath $restoreSignal) { break }
  Start-Sleep -Seconds 1
}
foreach ($name in $services) { Start-Service -Name $name }
