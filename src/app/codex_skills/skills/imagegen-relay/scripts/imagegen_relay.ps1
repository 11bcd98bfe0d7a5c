<#
.SYNOPSIS
Generates or edits one image through the relay image API set up in Tessarin.

.DESCRIPTION
Reads base_url, api_key and model from imagegen-relay.json in the Codex home
(CODEX_HOME when it holds an absolute path, otherwise %USERPROFILE%\.codex),
calls the API with the system's curl.exe and saves the checked image under
generated_images\relay in that folder. The key reaches curl.exe on standard
input, never on its command line; neither the key nor image data is printed.

.EXAMPLE
powershell -NoProfile -WindowStyle Hidden -ExecutionPolicy Bypass -File imagegen_relay.ps1 generate -Prompt "a ceramic mug"
#>
[CmdletBinding()]
param(
    [Parameter(Mandatory = $true, Position = 0)]
    [ValidateSet('generate', 'edit')]
    [string]$Mode,

    [Parameter(Mandatory = $true)]
    [string]$Prompt,

    [string[]]$InputPath
)

$ErrorActionPreference = 'Stop'
$Utf8 = New-Object System.Text.UTF8Encoding $false
# Text piped to curl.exe (the header) and printed paths travel as UTF-8.
$OutputEncoding = $Utf8
try { [Console]::OutputEncoding = $Utf8 } catch { }

$DefaultModel = 'gpt-image-2'
$Base64Keys = @('b64_json', 'base64', 'image_base64', 'image')
$LinkKeys = @('url', 'image_url')
$UploadTypes = @{ '.png' = 'image/png'; '.jpg' = 'image/jpeg'; '.jpeg' = 'image/jpeg'; '.webp' = 'image/webp'; '.gif' = 'image/gif' }
$CurlOptions = @('--silent', '--show-error', '--fail', '--globoff', '--max-time', '180')

function Get-CodexHome {
    # The manager writes the relay file into the Codex home, which CODEX_HOME
    # may move (an absolute path only, as Codex itself reads it).
    $moved = $env:CODEX_HOME
    if ($moved -and $moved -match '^(?:[A-Za-z]:[\\/]|\\\\)') { return $moved }
    $profileDir = $env:USERPROFILE
    if (-not $profileDir) { $profileDir = [Environment]::GetFolderPath('UserProfile') }
    return (Join-Path $profileDir '.codex')
}

function Get-MemberValue($Object, [string]$Name) {
    if ($Object -isnot [System.Management.Automation.PSCustomObject]) { return $null }
    $property = $Object.PSObject.Properties[$Name]
    if ($null -eq $property) { return $null }
    # The comma keeps an array whole instead of unrolling it.
    return , $property.Value
}

function Read-RelayConfig([string]$Path) {
    $notConfigured = "Image API is not configured: $Path"
    try {
        $config = ConvertFrom-Json -InputObject ([System.IO.File]::ReadAllText($Path, $Utf8))
    } catch {
        throw $notConfigured
    }
    $baseUrl = Get-MemberValue $config 'base_url'
    $apiKey = Get-MemberValue $config 'api_key'
    if ($baseUrl -isnot [string] -or $apiKey -isnot [string]) { throw $notConfigured }
    $baseUrl = $baseUrl.Trim().TrimEnd('/')
    $apiKey = $apiKey.Trim()
    $baseUri = $null
    # A control character cannot travel in a header line.
    if (-not $baseUrl -or -not $apiKey -or $apiKey -match '[\x00-\x1f\x7f-\x9f]' -or
        -not [Uri]::TryCreate($baseUrl, [UriKind]::Absolute, [ref]$baseUri) -or
        ($baseUri.Scheme -ne 'http' -and $baseUri.Scheme -ne 'https')) {
        throw 'Image API configuration is incomplete'
    }
    $model = Get-MemberValue $config 'model'
    if ($model -is [string]) { $model = $model.Trim() } else { $model = '' }
    if (-not $model) { $model = $DefaultModel }
    return @{ BaseUrl = $baseUrl; BaseUri = $baseUri; ApiKey = $apiKey; Model = $model }
}

function Find-Curl {
    if ($env:SystemRoot) {
        $system = Join-Path $env:SystemRoot 'System32\curl.exe'
        if (Test-Path -LiteralPath $system -PathType Leaf) { return $system }
    }
    $command = Get-Command curl.exe -CommandType Application -ErrorAction SilentlyContinue | Select-Object -First 1
    if ($command) { return $command.Path }
    throw 'curl.exe was not found'
}

function Invoke-Curl([string[]]$Arguments, [string]$AuthHeader, [string]$ErrorFile) {
    # curl.exe writes its own errors to a file, so that no native error
    # stream meets the Stop preference.
    $previous = $ErrorActionPreference
    $ErrorActionPreference = 'Continue'
    try {
        if ($AuthHeader) {
            # -H @- reads the header from standard input: the key never
            # appears on a command line.
            $AuthHeader | & $script:Curl @Arguments -H '@-' --stderr $ErrorFile | Out-Null
        } else {
            & $script:Curl @Arguments --stderr $ErrorFile | Out-Null
        }
        return $LASTEXITCODE
    } finally {
        $ErrorActionPreference = $previous
    }
}

function Read-TextFile([string]$Path) {
    if (Test-Path -LiteralPath $Path -PathType Leaf) { return [System.IO.File]::ReadAllText($Path, $Utf8) }
    return ''
}

function Get-EndpointUri([string]$Path) {
    $uri = $null
    if (-not [Uri]::TryCreate($script:Config.BaseUrl + $Path, [UriKind]::Absolute, [ref]$uri)) {
        throw 'Image API configuration is incomplete'
    }
    # The escaped form: nothing from the configuration can split the argument.
    return $uri.AbsoluteUri
}

function Get-UploadPath([string]$Path, [int]$Index) {
    if (-not (Test-Path -LiteralPath $Path -PathType Leaf)) { throw "Input image not found: $Path" }
    $full = (Get-Item -LiteralPath $Path).FullName
    if (-not $UploadTypes.ContainsKey([System.IO.Path]::GetExtension($full))) {
        throw 'Input images must be PNG, JPEG, WebP or GIF'
    }
    if ($full -notmatch '[;,]') { return $full }
    # curl -F reads ';' and ',' in a file name as separators: upload a copy
    # whose name has them replaced.
    $folder = Join-Path $script:Work "input-$Index"
    [System.IO.Directory]::CreateDirectory($folder) | Out-Null
    $copy = Join-Path $folder (([System.IO.Path]::GetFileName($full)) -replace '[;,]', '_')
    [System.IO.File]::Copy($full, $copy)
    return $copy
}

function Add-Elements([System.Collections.Generic.List[object]]$List, $Value) {
    if ($null -eq $Value) { return }
    if ($Value -is [System.Array]) {
        foreach ($item in $Value) { $List.Add($item) }
    } elseif ($Value -is [string] -or $Value -is [System.Management.Automation.PSCustomObject]) {
        $List.Add($Value)
    }
}

function Resolve-ImageText([string]$Text, [string]$Kind) {
    $dataUrl = [regex]::Match($Text, '^data:image/[^;,]*;base64,', 'IgnoreCase')
    if ($dataUrl.Success) { return @{ Kind = 'base64'; Value = $Text.Substring($dataUrl.Length) } }
    if ($Kind -eq 'bare') {
        if ($Text -match '^https?://') { $Kind = 'link' } else { $Kind = 'base64' }
    }
    return @{ Kind = $Kind; Value = $Text }
}

function Get-ImageIn($Candidate) {
    if ($Candidate -is [string]) {
        if ([string]::IsNullOrWhiteSpace($Candidate)) { return $null }
        return (Resolve-ImageText $Candidate.Trim() 'bare')
    }
    if ($Candidate -isnot [System.Management.Automation.PSCustomObject]) { return $null }
    foreach ($key in $Base64Keys) {
        $value = Get-MemberValue $Candidate $key
        if ($value -is [string] -and -not [string]::IsNullOrWhiteSpace($value)) {
            return (Resolve-ImageText $value.Trim() 'base64')
        }
    }
    foreach ($key in $LinkKeys) {
        $value = Get-MemberValue $Candidate $key
        if ($value -is [System.Management.Automation.PSCustomObject]) { $value = Get-MemberValue $value 'url' }
        if ($value -is [string] -and -not [string]::IsNullOrWhiteSpace($value)) {
            return (Resolve-ImageText $value.Trim() 'link')
        }
    }
    return $null
}

function Find-Image($Answer) {
    $roots = New-Object System.Collections.Generic.List[object]
    $roots.Add($Answer)
    $result = Get-MemberValue $Answer 'result'
    if ($result -is [System.Array] -or $result -is [System.Management.Automation.PSCustomObject]) { $roots.Add($result) }
    foreach ($root in $roots) {
        $candidates = New-Object System.Collections.Generic.List[object]
        Add-Elements $candidates $root
        foreach ($key in @('data', 'images', 'output')) { Add-Elements $candidates (Get-MemberValue $root $key) }
        foreach ($candidate in $candidates) {
            $found = Get-ImageIn $candidate
            if ($found) { return $found }
        }
    }
    throw 'Image API response did not contain an image payload'
}

function Save-Link([string]$Link, [string]$Target) {
    $uri = $null
    if (-not [Uri]::TryCreate($Link, [UriKind]::Absolute, [ref]$uri) -or
        ($uri.Scheme -ne 'http' -and $uri.Scheme -ne 'https')) {
        throw 'Image API returned an unsupported image URL'
    }
    # The key goes only to the API's own origin, never to a storage host.
    $base = $script:Config.BaseUri
    $header = ''
    if ($uri.Scheme -eq $base.Scheme -and $uri.Host -eq $base.Host -and $uri.Port -eq $base.Port) {
        $header = 'Authorization: Bearer ' + $script:Config.ApiKey
    }
    $arguments = @('--silent', '--show-error', '--fail', '--location', '--globoff', '--max-time', '180', '-o', $Target, $uri.AbsoluteUri)
    $code = Invoke-Curl $arguments $header (Join-Path $script:Work 'download-error.txt')
    if ($code -ne 0) { throw "Image URL download failed (curl $code)" }
}

function Test-Bytes([byte[]]$Head, [int]$Count, [int]$Offset, [byte[]]$Expected) {
    if ($Count -lt $Offset + $Expected.Length) { return $false }
    for ($i = 0; $i -lt $Expected.Length; $i++) {
        if ($Head[$Offset + $i] -ne $Expected[$i]) { return $false }
    }
    return $true
}

function Get-ImageExtension([string]$Path) {
    $head = New-Object byte[] 12
    $stream = [System.IO.File]::OpenRead($Path)
    try { $count = $stream.Read($head, 0, 12) } finally { $stream.Dispose() }
    $ascii = [System.Text.Encoding]::ASCII
    if (Test-Bytes $head $count 0 ([byte[]](0x89, 0x50, 0x4E, 0x47, 0x0D, 0x0A, 0x1A, 0x0A))) { return '.png' }
    if (Test-Bytes $head $count 0 ([byte[]](0xFF, 0xD8, 0xFF))) { return '.jpg' }
    if ((Test-Bytes $head $count 0 ($ascii.GetBytes('GIF87a'))) -or (Test-Bytes $head $count 0 ($ascii.GetBytes('GIF89a')))) { return '.gif' }
    if ((Test-Bytes $head $count 0 ($ascii.GetBytes('RIFF'))) -and (Test-Bytes $head $count 8 ($ascii.GetBytes('WEBP')))) { return '.webp' }
    if ((Test-Bytes $head $count 4 ($ascii.GetBytes('ftypavif'))) -or (Test-Bytes $head $count 4 ($ascii.GetBytes('ftypavis')))) { return '.avif' }
    throw 'Image API payload is not a supported image file'
}

$Work = $null
$TempImage = $null
$failed = $false
try {
    $codexHome = Get-CodexHome
    $script:Config = Read-RelayConfig (Join-Path $codexHome 'imagegen-relay.json')
    $script:Curl = Find-Curl
    $script:Work = Join-Path ([System.IO.Path]::GetTempPath()) ('imagegen-relay-' + [guid]::NewGuid().ToString('N'))
    [System.IO.Directory]::CreateDirectory($Work) | Out-Null
    $answerFile = Join-Path $Work 'answer.json'
    $errorFile = Join-Path $Work 'request-error.txt'

    if ($Mode -eq 'edit') {
        if (-not $InputPath -or $InputPath.Count -eq 0) { throw 'edit requires at least one input image' }
        # "<file" sends a file's text as a plain field: curl never reads a
        # leading @ or < of the prompt, and no quote in it meets the command line.
        $modelFile = Join-Path $Work 'model.txt'
        $promptFile = Join-Path $Work 'prompt.txt'
        [System.IO.File]::WriteAllText($modelFile, $Config.Model, $Utf8)
        [System.IO.File]::WriteAllText($promptFile, $Prompt, $Utf8)
        $field = 'image[]'
        if ($InputPath.Count -eq 1) { $field = 'image' }
        $arguments = $CurlOptions + @('-F', "model=<$modelFile", '-F', "prompt=<$promptFile")
        for ($i = 0; $i -lt $InputPath.Count; $i++) {
            $upload = Get-UploadPath $InputPath[$i] $i
            $type = $UploadTypes[[System.IO.Path]::GetExtension($upload)]
            $arguments += @('-F', "$field=@$upload;type=$type")
        }
        $arguments += @('-o', $answerFile, (Get-EndpointUri '/images/edits'))
    } else {
        $bodyFile = Join-Path $Work 'request.json'
        $body = [ordered]@{ model = $Config.Model; prompt = $Prompt } | ConvertTo-Json -Compress
        [System.IO.File]::WriteAllText($bodyFile, $body, $Utf8)
        $arguments = $CurlOptions + @('-H', 'Content-Type: application/json', '--data-binary', "@$bodyFile",
            '-o', $answerFile, (Get-EndpointUri '/images/generations'))
    }

    $code = Invoke-Curl $arguments ('Authorization: Bearer ' + $Config.ApiKey) $errorFile
    if ($code -ne 0) {
        $detail = (Read-TextFile $answerFile).Trim()
        if (-not $detail) { $detail = (Read-TextFile $errorFile).Trim() }
        if ($detail.Length -gt 1000) { $detail = $detail.Substring(0, 1000) + '...' }
        throw ("Image API request failed (curl $code) $detail").Trim()
    }
    $text = Read-TextFile $answerFile
    if ([string]::IsNullOrWhiteSpace($text)) { throw 'Image API returned invalid JSON' }
    try { $answer = ConvertFrom-Json -InputObject $text } catch { throw 'Image API returned invalid JSON' }
    $image = Find-Image $answer

    $outputDir = Join-Path $codexHome 'generated_images\relay'
    [System.IO.Directory]::CreateDirectory($outputDir) | Out-Null
    $stem = 'image-' + (Get-Date -Format 'yyyyMMdd-HHmmss') + '-' + [guid]::NewGuid().ToString('N').Substring(0, 8)
    $TempImage = Join-Path $outputDir ($stem + '.tmp')
    if ($image.Kind -eq 'link') {
        Save-Link $image.Value $TempImage
    } else {
        try { $bytes = [Convert]::FromBase64String(($image.Value -replace '\s', '')) }
        catch { throw 'Image API returned invalid base64 image data' }
        [System.IO.File]::WriteAllBytes($TempImage, $bytes)
    }
    if (-not (Test-Path -LiteralPath $TempImage -PathType Leaf) -or (Get-Item -LiteralPath $TempImage).Length -eq 0) {
        throw 'Generated image file is empty'
    }
    $final = Join-Path $outputDir ($stem + (Get-ImageExtension $TempImage))
    [System.IO.File]::Move($TempImage, $final)
    $TempImage = $null
    $shown = $final.Replace('\', '/')
    Write-Output "![preview]($shown)"
    Write-Output $shown
} catch {
    $failed = $true
    Write-Error -Message $_.Exception.Message -ErrorAction Continue
} finally {
    if ($TempImage -and (Test-Path -LiteralPath $TempImage)) { Remove-Item -LiteralPath $TempImage -Force -ErrorAction SilentlyContinue }
    if ($script:Work -and (Test-Path -LiteralPath $script:Work)) { Remove-Item -LiteralPath $script:Work -Recurse -Force -ErrorAction SilentlyContinue }
}
if ($failed) { exit 1 }
exit 0
