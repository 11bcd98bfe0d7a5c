; Tessarin's setup program for Windows: a per-user install (no elevation)
; into %LOCALAPPDATA%\Programs\<folder>, made by makensis in the Windows
; build (src/CMakeLists.txt gives the defines below).
;
; Command line (NSIS's own options are case-sensitive; /D= comes last):
;   /S                 silent: no pages, no boxes
;   /HANDOVER=<pid>    the self-update's hand-over: wait for the manager with
;                      this process id to end, replace the files, start it anew
;   /WAIT=<seconds>    the hand-over's deadline (default 60, at most 3600)
;   /D=<folder>        install folder (default: the recorded one, else the
;                      per-user programs folder)
; The uninstaller keeps the user's data unless given /REMOVEDATA (or the
; box on its components page is ticked).
; Exit codes: 0 done, 2 failed or cancelled, 3 the manager did not end
; before the deadline (nothing replaced).
;
; Defines from the build: VERSION, PROGRAM (the program file to ship), ICON,
; OUTFILE, INSTALL_FOLDER, and SIGN_COMMAND when a deployment signs (a
; command line that is given the file to sign in place as its last argument).

Unicode true
Target amd64-unicode
RequestExecutionLevel user
ManifestDPIAware true
SetCompressor /SOLID lzma

!include MUI2.nsh
!include LogicLib.nsh
!include FileFunc.nsh

!define PRODUCT "Tessarin"
!define PUBLISHER "zorv"
!define EXE "zorv-tessarin.exe"
!define APP_ID "com.zorv.tessarin"
!define UNINSTALL_KEY "Software\Microsoft\Windows\CurrentVersion\Uninstall\${APP_ID}"
; The deep-link scheme and the start-at-login value, as the program writes them.
!define SCHEME_KEY "Software\Classes\zorvcodex"
!define RUN_KEY "Software\Microsoft\Windows\CurrentVersion\Run"
!define APPROVED_RUN_KEY "Software\Microsoft\Windows\CurrentVersion\Explorer\StartupApproved\Run"

!define EXIT_FAILED 2
!define EXIT_MANAGER_RUNNING 3

!ifdef SIGN_COMMAND
  !finalize '${SIGN_COMMAND} "%1"' = 0
  !uninstfinalize '${SIGN_COMMAND} "%1"' = 0
!endif

Name "${PRODUCT}"
OutFile "${OUTFILE}"
InstallDir "$LOCALAPPDATA\Programs\${INSTALL_FOLDER}"
InstallDirRegKey HKCU "${UNINSTALL_KEY}" "InstallLocation"
BrandingText "${PRODUCT} ${VERSION}"

VIProductVersion "${VERSION}.0"
VIAddVersionKey /LANG=1033 "ProductName" "${PRODUCT}"
VIAddVersionKey /LANG=1033 "CompanyName" "${PUBLISHER}"
VIAddVersionKey /LANG=1033 "FileDescription" "${PRODUCT} setup"
VIAddVersionKey /LANG=1033 "FileVersion" "${VERSION}"
VIAddVersionKey /LANG=1033 "ProductVersion" "${VERSION}"
VIAddVersionKey /LANG=1033 "LegalCopyright" "${PUBLISHER}"

!define MUI_ICON "${ICON}"
!define MUI_UNICON "${ICON}"
!define MUI_ABORTWARNING
!define MUI_FINISHPAGE_RUN "$INSTDIR\${EXE}"
!define MUI_FINISHPAGE_RUN_TEXT "Start ${PRODUCT}"

!insertmacro MUI_PAGE_WELCOME
!insertmacro MUI_PAGE_DIRECTORY
!insertmacro MUI_PAGE_INSTFILES
!insertmacro MUI_PAGE_FINISH

!insertmacro MUI_UNPAGE_CONFIRM
!insertmacro MUI_UNPAGE_COMPONENTS
!insertmacro MUI_UNPAGE_INSTFILES

!insertmacro MUI_LANGUAGE "English"

Var HandoverPid
Var WaitSeconds

; Fails with the exit code when the value is not a whole number of decimal
; digits (a pid or a count of seconds from the command line).
!macro RequireNumber VALUE WHAT
  StrCpy $R8 "${VALUE}" 1
  IntOp $R9 "${VALUE}" + 0
  ${If} "${VALUE}" == ""
  ${OrIf} "$R9" != "${VALUE}"
  ${OrIf} "$R8" == "-"
    MessageBox MB_OK|MB_ICONSTOP "${WHAT} is not a number: ${VALUE}" /SD IDOK
    SetErrorLevel ${EXIT_FAILED}
    Quit
  ${EndIf}
!macroend

Function .onInit
  SetShellVarContext current
  StrCpy $HandoverPid ""
  StrCpy $WaitSeconds 60
  ${GetParameters} $R0
  ClearErrors
  ${GetOptions} $R0 "/HANDOVER=" $R1
  ${IfNot} ${Errors}
    !insertmacro RequireNumber $R1 "/HANDOVER"
    StrCpy $HandoverPid $R1
  ${EndIf}
  ClearErrors
  ${GetOptions} $R0 "/WAIT=" $R1
  ${IfNot} ${Errors}
    !insertmacro RequireNumber $R1 "/WAIT"
    StrCpy $WaitSeconds $R1
    ; An hour at most: a larger count would overflow the milliseconds.
    ${If} $WaitSeconds > 3600
      StrCpy $WaitSeconds 3600
    ${EndIf}
  ${EndIf}
FunctionEnd

; The hand-over: the manager that started us ends on its own; its program
; file stays locked until it has. A pid that is gone, or that now belongs to
; another program, has ended.
Function WaitForManager
  ; SYNCHRONIZE | PROCESS_QUERY_LIMITED_INFORMATION
  System::Call 'kernel32::OpenProcess(i 0x101000, i 0, i $HandoverPid) p.r1'
  ${If} $1 == 0
    Return
  ${EndIf}
  StrCpy $2 ""
  System::Call 'kernel32::QueryFullProcessImageNameW(p r1, i 0, w .r2, *i ${NSIS_MAX_STRLEN})'
  ${GetFileName} $2 $3
  ${If} $3 == "${EXE}"
    IntOp $4 $WaitSeconds * 1000
    DetailPrint "Waiting for ${PRODUCT} (process $HandoverPid) to end"
    System::Call 'kernel32::WaitForSingleObject(p r1, i r4) i.r5'
  ${Else}
    StrCpy $5 0
  ${EndIf}
  System::Call 'kernel32::CloseHandle(p r1)'
  ${If} $5 != 0
    SetErrorLevel ${EXIT_MANAGER_RUNNING}
    Quit
  ${EndIf}
FunctionEnd

; Deletes the program file, allowing it a short grace: the file may stay
; locked for a moment after its process ended (a scanner or the shell
; reading its icon). Leaves the file in place when it is still locked then.
!macro DeleteProgramFunction PREFIX
Function ${PREFIX}DeleteProgram
  StrCpy $R0 0
  ${Do}
    Delete "$INSTDIR\${EXE}"
    ${IfNot} ${FileExists} "$INSTDIR\${EXE}"
    ${OrIf} $R0 >= 40
      ${Break}
    ${EndIf}
    Sleep 250
    IntOp $R0 $R0 + 1
  ${Loop}
FunctionEnd
!macroend
!insertmacro DeleteProgramFunction ""
!insertmacro DeleteProgramFunction "un."

; The new program is written beside the old one first, so a failed write
; leaves the installed program whole.
Function ReplaceProgram
  SetOverwrite on
  ClearErrors
  File "/oname=$INSTDIR\${EXE}.new" "${PROGRAM}"
  ${If} ${Errors}
    Call FailInstall
  ${EndIf}
  Call DeleteProgram
  ${If} ${FileExists} "$INSTDIR\${EXE}"
    Delete "$INSTDIR\${EXE}.new"
    ${If} $HandoverPid == ""
      MessageBox MB_OK|MB_ICONSTOP "${PRODUCT} is running. Close it and run the setup again." /SD IDOK
    ${EndIf}
    Call RestartAfterFailedHandover
    SetErrorLevel ${EXIT_MANAGER_RUNNING}
    Quit
  ${EndIf}
  ClearErrors
  Rename "$INSTDIR\${EXE}.new" "$INSTDIR\${EXE}"
  ${If} ${Errors}
    Call FailInstall
  ${EndIf}
FunctionEnd

; The hand-over's manager has ended for the update: when the update cannot
; be made, the program that is still installed starts again, so the user is
; not left without it.
Function RestartAfterFailedHandover
  ${If} $HandoverPid != ""
  ${AndIf} ${FileExists} "$INSTDIR\${EXE}"
    Exec '"$INSTDIR\${EXE}"'
  ${EndIf}
FunctionEnd

Function FailInstall
  MessageBox MB_OK|MB_ICONSTOP "The files of ${PRODUCT} could not be written to $INSTDIR." /SD IDOK
  Delete "$INSTDIR\${EXE}.new"
  Call RestartAfterFailedHandover
  SetErrorLevel ${EXIT_FAILED}
  Quit
FunctionEnd

Section "Install"
  SetShellVarContext current
  ${If} $HandoverPid != ""
    Call WaitForManager
  ${EndIf}
  ClearErrors
  CreateDirectory "$INSTDIR"
  ${If} ${Errors}
    Call FailInstall
  ${EndIf}
  SetOutPath "$INSTDIR"
  Call ReplaceProgram
  WriteUninstaller "$INSTDIR\uninstall.exe"

  CreateShortcut "$SMPROGRAMS\${PRODUCT}.lnk" "$INSTDIR\${EXE}" "" "$INSTDIR\${EXE}" 0

  ; A link works before the program first runs; every start writes the same.
  WriteRegStr HKCU "${SCHEME_KEY}" "" "URL:${PRODUCT}"
  WriteRegStr HKCU "${SCHEME_KEY}" "URL Protocol" ""
  WriteRegStr HKCU "${SCHEME_KEY}\DefaultIcon" "" '"$INSTDIR\${EXE}",0'
  WriteRegStr HKCU "${SCHEME_KEY}\shell\open\command" "" '"$INSTDIR\${EXE}" "%1"'

  WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayName" "${PRODUCT}"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayVersion" "${VERSION}"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "Publisher" "${PUBLISHER}"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayIcon" '"$INSTDIR\${EXE}",0'
  WriteRegStr HKCU "${UNINSTALL_KEY}" "InstallLocation" "$INSTDIR"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "UninstallString" '"$INSTDIR\uninstall.exe"'
  WriteRegStr HKCU "${UNINSTALL_KEY}" "QuietUninstallString" '"$INSTDIR\uninstall.exe" /S'
  WriteRegDWORD HKCU "${UNINSTALL_KEY}" "NoModify" 1
  WriteRegDWORD HKCU "${UNINSTALL_KEY}" "NoRepair" 1
  ${GetSize} "$INSTDIR" "/S=0K" $0 $1 $2
  WriteRegDWORD HKCU "${UNINSTALL_KEY}" "EstimatedSize" $0

  ${If} $HandoverPid != ""
    Exec '"$INSTDIR\${EXE}"'
  ${EndIf}
SectionEnd

; --- Uninstaller ---

Section "un.${PRODUCT}" un.SecProgram
  SectionIn RO
  SetShellVarContext current
  ; A running program keeps its file: nothing is removed then.
  Call un.DeleteProgram
  ${If} ${FileExists} "$INSTDIR\${EXE}"
    MessageBox MB_OK|MB_ICONSTOP "${PRODUCT} is running. Close it and run the uninstaller again." /SD IDOK
    SetErrorLevel ${EXIT_MANAGER_RUNNING}
    Quit
  ${EndIf}
  Delete "$INSTDIR\${EXE}.new"
  Delete "$INSTDIR\uninstall.exe"
  RMDir "$INSTDIR"

  Delete "$SMPROGRAMS\${PRODUCT}.lnk"

  ; The scheme only while it still opens this install: another program may
  ; have taken it since.
  ReadRegStr $0 HKCU "${SCHEME_KEY}\shell\open\command" ""
  ${If} $0 == '"$INSTDIR\${EXE}" "%1"'
    DeleteRegKey HKCU "${SCHEME_KEY}"
  ${EndIf}
  DeleteRegValue HKCU "${RUN_KEY}" "${PRODUCT}"
  DeleteRegValue HKCU "${APPROVED_RUN_KEY}" "${PRODUCT}"
  DeleteRegKey HKCU "${UNINSTALL_KEY}"
SectionEnd

; The user's settings, data, logs and web-view data; Codex's own files and
; its home are never ours to remove.
Section /o "un.Remove my ${PRODUCT} data (settings, logs)" un.SecData
  SetShellVarContext current
  RMDir /r "$APPDATA\ZORV\Tessarin"
  RMDir "$APPDATA\ZORV"
  RMDir /r "$LOCALAPPDATA\ZORV\Tessarin"
  RMDir "$LOCALAPPDATA\ZORV"
  RMDir /r "$LOCALAPPDATA\${APP_ID}"
SectionEnd

; After the sections: it names the data section.
Function un.onInit
  SetShellVarContext current
  ${GetParameters} $R0
  ClearErrors
  ${GetOptions} $R0 "/REMOVEDATA" $R1
  ${IfNot} ${Errors}
    SectionSetFlags ${un.SecData} ${SF_SELECTED}
  ${EndIf}
FunctionEnd
