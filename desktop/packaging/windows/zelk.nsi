; The Windows installer: per user, without administrator rights, 64-bit. The build defines
; PRODUCT, VERSION, VERSION4 (four numbers), PUBLISHER, COPYRIGHT, APP_ID, SCHEME, PROGRAM (the
; built program), ICON and OUTFILE, and LOADER when the control's SDK package carries its loader.
;
; It installs the program under %LOCALAPPDATA%\Programs\<product>, a Start-menu shortcut whose
; AppUserModelID is the application id (the program takes the same one, so that the taskbar
; groups its windows under the shortcut), the uninstall entry and the link scheme, all under
; HKCU. The uninstaller removes exactly that and keeps the user's data: the roaming folder with
; the window state and the local folder with the web view's profile, both named after the
; application id. A running copy is asked to close first (its main window's class is the
; application id; its lock is the mutex "<app id>-sim"), since its files cannot be replaced
; while it runs.
Unicode true
Target amd64-unicode
SetCompressor /SOLID lzma
RequestExecutionLevel user
ManifestDPIAware true

!include LogicLib.nsh
!include WinMessages.nsh
!include Integration.nsh
!include Win\COM.nsh
!include Win\Propkey.nsh

!define UNINSTALL_KEY "Software\Microsoft\Windows\CurrentVersion\Uninstall\${APP_ID}"
!define SCHEME_KEY "Software\Classes\${SCHEME}"
!define SHORTCUT "$SMPROGRAMS\${PRODUCT}.lnk"
!define EXE "zelk-desktop.exe"
!define UNINSTALLER "uninstall.exe"
; The control's runtime registers its version here, for the machine or for the user.
!define RUNTIME_CLIENT "Microsoft\EdgeUpdate\Clients\{F3017226-FE2A-4295-8BDF-00C3A9A7E4C5}"
!define /ifndef VT_LPWSTR 31
!define CLOSE_WAIT_STEPS 40 ; of 250 ms: a running copy has ten seconds to close

Name "${PRODUCT}"
Caption "${PRODUCT} Setup"
BrandingText "${PRODUCT} ${VERSION}"
OutFile "${OUTFILE}"
Icon "${ICON}"
UninstallIcon "${ICON}"
InstallDir "$LOCALAPPDATA\Programs\${PRODUCT}"
; An earlier install elsewhere (/D=) is upgraded where it is.
InstallDirRegKey HKCU "${UNINSTALL_KEY}" "InstallLocation"
AutoCloseWindow true
ShowInstDetails nevershow
ShowUninstDetails nevershow

VIProductVersion "${VERSION4}"
VIAddVersionKey "ProductName" "${PRODUCT}"
VIAddVersionKey "ProductVersion" "${VERSION}"
VIAddVersionKey "FileVersion" "${VERSION}"
VIAddVersionKey "FileDescription" "${PRODUCT} Setup"
VIAddVersionKey "CompanyName" "${PUBLISHER}"
VIAddVersionKey "LegalCopyright" "${COPYRIGHT}"

Page instfiles
UninstPage uninstConfirm
UninstPage instfiles

; Asks a running copy to close and waits for it to end; quits with status 2, saying why, when it
; does not close (or with status 1 when the user would rather keep it). The copy lets go of its
; lock on its way out; its process, whose program file cannot be replaced while it exists, is
; waited for after that.
!macro CLOSE_RUNNING_COPY un what
Function ${un}CloseRunningCopy
  Push $0
  Push $1
  Push $2
  Push $3
  Push $4
  StrCpy $3 0
  System::Call 'kernel32::OpenMutexW(i 0x00100000, i 0, w "${APP_ID}-sim") p.r0'
  ${If} $0 P= 0
    Goto done
  ${EndIf}
  System::Call 'kernel32::CloseHandle(p r0)'
  MessageBox MB_OKCANCEL|MB_ICONINFORMATION "${PRODUCT} is running: it will close so that it can be ${what}." \
    /SD IDOK IDOK asked
  SetErrorLevel 1
  Quit
asked:
  StrCpy $2 0
  ${Do}
    FindWindow $1 "${APP_ID}"
    ${If} $1 <> 0
      ${If} $3 P= 0
        System::Call 'user32::GetWindowThreadProcessId(p r1, *i 0 r4)'
        System::Call 'kernel32::OpenProcess(i 0x00100000, i 0, i r4) p.r3'
      ${EndIf}
      System::Call 'user32::PostMessageW(p r1, i ${WM_CLOSE}, p 0, p 0)'
    ${EndIf}
    Sleep 250
    System::Call 'kernel32::OpenMutexW(i 0x00100000, i 0, w "${APP_ID}-sim") p.r0'
    ${If} $0 P= 0
      ${If} $3 P<> 0
        System::Call 'kernel32::WaitForSingleObject(p r3, i 10000)'
      ${EndIf}
      Goto done
    ${EndIf}
    System::Call 'kernel32::CloseHandle(p r0)'
    IntOp $2 $2 + 1
    ${If} $2 >= ${CLOSE_WAIT_STEPS}
      MessageBox MB_RETRYCANCEL|MB_ICONSTOP \
        "${PRODUCT} is still running and did not close, so it cannot be ${what}: close ${PRODUCT}, then choose Retry." \
        /SD IDCANCEL IDRETRY retry
      SetErrorLevel 2
      Quit
    retry:
      StrCpy $2 0
    ${EndIf}
  ${Loop}
done:
  ${If} $3 P<> 0
    System::Call 'kernel32::CloseHandle(p r3)'
  ${EndIf}
  Pop $4
  Pop $3
  Pop $2
  Pop $1
  Pop $0
FunctionEnd
!macroend
!insertmacro CLOSE_RUNNING_COPY "" "updated"
!insertmacro CLOSE_RUNNING_COPY "un." "removed"

; Gives the shortcut at $0 the AppUserModelID $1. The shell reads it from the shortcut's own
; property store; a system that cannot keep it leaves the shortcut as it was made.
Function SetAppUserModelId
  Push $2
  Push $3
  Push $4
  Push $5
  Push $6
  Push $7
  !insertmacro ComHlpr_CreateInProcInstance ${CLSID_ShellLink} ${IID_IShellLink} r2 ""
  ${If} $2 P<> 0
    ${IUnknown::QueryInterface} $2 '("${IID_IPersistFile}", .r3)'
    ${If} $3 P<> 0
      ${IPersistFile::Load} $3 '("$0", ${STGM_READWRITE}).r7'
      ${IUnknown::QueryInterface} $2 '("${IID_IPropertyStore}", .r4)'
      ${If} $7 = 0
      ${AndIf} $4 P<> 0
        System::Call '*${SYSSTRUCT_PROPERTYKEY}(${PKEY_AppUserModel_ID})p.r5'
        System::Call '*${SYSSTRUCT_PROPVARIANT}(${VT_LPWSTR},,w "$1")p.r6'
        ${IPropertyStore::SetValue} $4 '($5, $6).r7'
        ${If} $7 = 0
          ${IPropertyStore::Commit} $4 '().r7'
          ${If} $7 = 0
            ${IPersistFile::Save} $3 '("$0", 1)'
          ${EndIf}
        ${EndIf}
        System::Free $5
        System::Free $6
      ${EndIf}
      !insertmacro ComHlpr_SafeRelease $4
      ${IUnknown::Release} $3 ""
    ${EndIf}
    ${IUnknown::Release} $2 ""
  ${EndIf}
  Pop $7
  Pop $6
  Pop $5
  Pop $4
  Pop $3
  Pop $2
FunctionEnd

Function .onInit
  Call CloseRunningCopy
FunctionEnd

Section
  SetOutPath "$INSTDIR"
  File "/oname=${EXE}" "${PROGRAM}"
!ifdef LOADER
  File "/oname=WebView2Loader.dll" "${LOADER}"
!endif
  WriteUninstaller "$INSTDIR\${UNINSTALLER}"

  CreateShortcut "${SHORTCUT}" "$INSTDIR\${EXE}" "" "$INSTDIR\${EXE}" 0
  StrCpy $0 "${SHORTCUT}"
  StrCpy $1 "${APP_ID}"
  Call SetAppUserModelId

  WriteRegStr HKCU "${SCHEME_KEY}" "" "URL:${PRODUCT}"
  WriteRegStr HKCU "${SCHEME_KEY}" "URL Protocol" ""
  WriteRegStr HKCU "${SCHEME_KEY}\DefaultIcon" "" '"$INSTDIR\${EXE}",0'
  WriteRegStr HKCU "${SCHEME_KEY}\shell\open\command" "" '"$INSTDIR\${EXE}" "%1"'

  SectionGetSize 0 $0
  WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayName" "${PRODUCT}"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayVersion" "${VERSION}"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "Publisher" "${PUBLISHER}"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayIcon" '"$INSTDIR\${EXE}",0'
  WriteRegStr HKCU "${UNINSTALL_KEY}" "InstallLocation" "$INSTDIR"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "UninstallString" '"$INSTDIR\${UNINSTALLER}"'
  WriteRegStr HKCU "${UNINSTALL_KEY}" "QuietUninstallString" '"$INSTDIR\${UNINSTALLER}" /S'
  WriteRegDWORD HKCU "${UNINSTALL_KEY}" "NoModify" 1
  WriteRegDWORD HKCU "${UNINSTALL_KEY}" "NoRepair" 1
  WriteRegDWORD HKCU "${UNINSTALL_KEY}" "EstimatedSize" $0
  ${NotifyShell_AssocChanged}
SectionEnd

; The program says so at every start as well; here the user learns it before the first one.
Function .onInstSuccess
  ReadRegStr $0 HKCU "Software\${RUNTIME_CLIENT}" "pv"
  ${If} $0 == ""
  ${OrIf} $0 == "0.0.0.0"
    ReadRegStr $0 HKLM "SOFTWARE\WOW6432Node\${RUNTIME_CLIENT}" "pv"
  ${EndIf}
  ${If} $0 == ""
  ${OrIf} $0 == "0.0.0.0"
    ReadRegStr $0 HKLM "SOFTWARE\${RUNTIME_CLIENT}" "pv"
  ${EndIf}
  ${If} $0 == ""
  ${OrIf} $0 == "0.0.0.0"
    MessageBox MB_OK|MB_ICONEXCLAMATION \
      "${PRODUCT} needs the Microsoft Edge WebView2 Runtime, which is not installed on this computer: install it from Microsoft, then start ${PRODUCT}." \
      /SD IDOK
  ${EndIf}
FunctionEnd

Function un.onInit
  Call un.CloseRunningCopy
FunctionEnd

Section "Uninstall"
  Delete "${SHORTCUT}"
  Delete "$INSTDIR\${EXE}"
  Delete "$INSTDIR\WebView2Loader.dll"
  Delete "$INSTDIR\${UNINSTALLER}"
  ; Only an empty folder: anything else in it is not the installer's.
  RMDir "$INSTDIR"
  DeleteRegKey HKCU "${SCHEME_KEY}"
  DeleteRegKey HKCU "${UNINSTALL_KEY}"
  ${NotifyShell_AssocChanged}
SectionEnd
