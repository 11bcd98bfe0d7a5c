
[Console]::OutputEncoding = New-Object System.Text.UTF8Encoding $false
$ErrorActionPreference = 'Stop'
try {
  $process = Start-Process -FilePath (Join-Path $PSHOME 'powershell.exe') -Verb RunAs -ArgumentList '-NoProfile -NonInteractive -EncodedCommand YQA=' -WindowStyle Hidden -Wait -PassThru -ErrorAction Stop
  @{ started = $true; exitCode = [int]$process.ExitCode; error = '' } | ConvertTo-Json -Compress
} catch {
  @{ started = $false; exitCode = -1; error = $_.Exception.Message } | ConvertTo-Json -Compress
}
