; Mirvale's installer, made on Linux by tools/win-build:
;   makensis -INPUTCHARSET UTF8 -DVERSION=1.4.2 -DDIST=build-win/dist -DOUTFILE=build-win/mirvale-setup-1.4.2.exe
;            [-DICON=build-win/mirvale.ico] packaging/windows/mirvale.nsi
; For all users under Program Files (as an administrator) or for the current
; user alone in the user's own Programs folder; /AllUsers or /CurrentUser
; choose without asking, /S installs silently. The uninstaller removes only
; what was installed: the list (codec.dat in Documents\Mirvale) stays.
; The exporter (mirvalectl serve) registered as a Windows service is offered
; unticked (all users only; /Service ticks it for a silent install); the
; uninstaller stops and removes the service.

Unicode true
Target amd64-unicode
SetCompressor /SOLID lzma
RequestExecutionLevel user ; MultiUser raises it where needed

!ifndef VERSION | DIST | OUTFILE
  !error "VERSION, DIST and OUTFILE must be defined"
!endif

!define PRODUCT "Mirvale"
!define UNINSTALL_KEY "Software\Microsoft\Windows\CurrentVersion\Uninstall\Mirvale"

Name "${PRODUCT} ${VERSION}"
OutFile "${OUTFILE}"

!define MULTIUSER_EXECUTIONLEVEL Highest
!define MULTIUSER_MUI
!define MULTIUSER_INSTALLMODE_COMMANDLINE
!define MULTIUSER_USE_PROGRAMFILES64
!define MULTIUSER_INSTALLMODE_INSTDIR "${PRODUCT}"
; The uninstaller finds the mode it was installed in.
!define MULTIUSER_INSTALLMODE_DEFAULT_REGISTRY_KEY "${UNINSTALL_KEY}"
!define MULTIUSER_INSTALLMODE_DEFAULT_REGISTRY_VALUENAME "InstallLocation"
!define MULTIUSER_INSTALLMODE_INSTDIR_REGISTRY_KEY "${UNINSTALL_KEY}"
!define MULTIUSER_INSTALLMODE_INSTDIR_REGISTRY_VALUENAME "InstallLocation"
!include MultiUser.nsh
!include MUI2.nsh
!include x64.nsh
!include FileFunc.nsh
!include Sections.nsh

!define SERVICE "MirvaleExporter"

!ifdef ICON
  !define MUI_ICON "${ICON}"
  !define MUI_UNICON "${ICON}"
!endif

!insertmacro MULTIUSER_PAGE_INSTALLMODE
; The description under the list, which then has the width for the service's box.
!define MUI_COMPONENTSPAGE_SMALLDESC
!insertmacro MUI_PAGE_COMPONENTS
!insertmacro MUI_PAGE_DIRECTORY
!insertmacro MUI_PAGE_INSTFILES
!insertmacro MUI_UNPAGE_CONFIRM
!insertmacro MUI_UNPAGE_INSTFILES
!insertmacro MUI_LANGUAGE "Russian"
!insertmacro MUI_LANGUAGE "English"

LangString SERVICE_SECTION ${LANG_ENGLISH} "Register the exporter as a Windows service"
LangString SERVICE_SECTION ${LANG_RUSSIAN} "Служба экспортёра для Prometheus"
LangString SERVICE_DESCRIPTION ${LANG_ENGLISH} "The Prometheus exporter (mirvalectl serve) as the service MirvaleExporter, started on demand."
LangString SERVICE_DESCRIPTION ${LANG_RUSSIAN} "Экспортёр для Prometheus (mirvalectl serve), служба MirvaleExporter, запуск по требованию."
LangString SERVICE_ALL_USERS ${LANG_ENGLISH} "The service is registered only when installing for all users."
LangString SERVICE_ALL_USERS ${LANG_RUSSIAN} "Служба регистрируется только при установке для всех пользователей."

; The version in the installer's own properties.
VIProductVersion "${VERSION}.0"
VIAddVersionKey /LANG=${LANG_ENGLISH} "ProductName" "${PRODUCT}"
VIAddVersionKey /LANG=${LANG_ENGLISH} "ProductVersion" "${VERSION}"
VIAddVersionKey /LANG=${LANG_ENGLISH} "FileVersion" "${VERSION}"
VIAddVersionKey /LANG=${LANG_ENGLISH} "FileDescription" "${PRODUCT} ${VERSION} Setup"
VIAddVersionKey /LANG=${LANG_ENGLISH} "CompanyName" "${PRODUCT}"
VIAddVersionKey /LANG=${LANG_ENGLISH} "LegalCopyright" "${PRODUCT}"

Function .onInit
  ${IfNot} ${RunningX64}
    MessageBox MB_OK|MB_ICONSTOP "${PRODUCT} needs 64-bit Windows."
    Abort
  ${EndIf}
  SetRegView 64
  !insertmacro MULTIUSER_INIT
  Call ServiceFromCommandLine
FunctionEnd

Function un.onInit
  SetRegView 64
  !insertmacro MULTIUSER_UNINIT
FunctionEnd

Section "Install"
  SectionIn RO
  SetOutPath "$INSTDIR"
  ; Everything the program needs lies beside it (tools/win-build lays it out),
  ; mirvalectl.exe, the command line over the same list, among it, and
  ; libssh.dll with its licence in licenses\libssh.txt (LGPL-2.1).
  File /r "${DIST}\*.*"
  WriteUninstaller "$INSTDIR\uninstall.exe"

  ; --documents: the list lives in the user's Documents\Mirvale, made on
  ; first start. The working folder is the install folder: it exists for
  ; every user from the first start, which a per-user folder in a shortcut
  ; shared by all users cannot promise.
  SetOutPath "$INSTDIR"
  CreateShortCut "$SMPROGRAMS\${PRODUCT}.lnk" "$INSTDIR\mirvale.exe" "--documents" \
    "$INSTDIR\mirvale.exe" 0 SW_SHOWNORMAL "" "${PRODUCT}"

  WriteRegStr SHCTX "${UNINSTALL_KEY}" "DisplayName" "${PRODUCT}"
  WriteRegStr SHCTX "${UNINSTALL_KEY}" "DisplayVersion" "${VERSION}"
  WriteRegStr SHCTX "${UNINSTALL_KEY}" "Publisher" "${PRODUCT}"
  WriteRegStr SHCTX "${UNINSTALL_KEY}" "DisplayIcon" "$INSTDIR\mirvale.exe"
  WriteRegStr SHCTX "${UNINSTALL_KEY}" "InstallLocation" "$INSTDIR"
  WriteRegStr SHCTX "${UNINSTALL_KEY}" "UninstallString" '"$INSTDIR\uninstall.exe" /$MultiUser.InstallMode'
  WriteRegStr SHCTX "${UNINSTALL_KEY}" "QuietUninstallString" '"$INSTDIR\uninstall.exe" /$MultiUser.InstallMode /S'
  WriteRegDWORD SHCTX "${UNINSTALL_KEY}" "NoModify" 1
  WriteRegDWORD SHCTX "${UNINSTALL_KEY}" "NoRepair" 1
SectionEnd

; Started by hand (start= demand); a reinstall updates the one already there.
Section /o "$(SERVICE_SECTION)" SecService
  ${If} $MultiUser.InstallMode != "AllUsers"
    DetailPrint "$(SERVICE_ALL_USERS)"
    Return
  ${EndIf}
  nsExec::ExecToLog '"$SYSDIR\sc.exe" query ${SERVICE}'
  Pop $0
  ${If} $0 == 0
    nsExec::ExecToLog '"$SYSDIR\sc.exe" config ${SERVICE} binPath= "\"$INSTDIR\mirvalectl.exe\" serve --service ${SERVICE}" start= demand'
  ${Else}
    nsExec::ExecToLog '"$SYSDIR\sc.exe" create ${SERVICE} binPath= "\"$INSTDIR\mirvalectl.exe\" serve --service ${SERVICE}" start= demand DisplayName= "Mirvale exporter"'
  ${EndIf}
  Pop $0
  ${If} $0 != 0
    DetailPrint "sc: $0"
    SetErrors
  ${EndIf}
  nsExec::ExecToLog '"$SYSDIR\sc.exe" description ${SERVICE} "$(SERVICE_DESCRIPTION)"'
  Pop $0
SectionEnd

!insertmacro MUI_FUNCTION_DESCRIPTION_BEGIN
  !insertmacro MUI_DESCRIPTION_TEXT ${SecService} "$(SERVICE_DESCRIPTION)"
!insertmacro MUI_FUNCTION_DESCRIPTION_END

Function ServiceFromCommandLine
  ${GetParameters} $R0
  ClearErrors
  ${GetOptions} $R0 "/Service" $R1
  ${IfNot} ${Errors}
    !insertmacro SelectSection ${SecService}
  ${EndIf}
FunctionEnd

Section "Uninstall"
  ; The service, if registered, stopped (net waits for the end) before its
  ; program goes.
  ${If} $MultiUser.InstallMode == "AllUsers"
    nsExec::ExecToLog '"$SYSDIR\sc.exe" query ${SERVICE}'
    Pop $0
  ${Else}
    StrCpy $0 1 ; registered only by an install for all users
  ${EndIf}
  ${If} $0 == 0
    nsExec::ExecToLog '"$SYSDIR\net.exe" stop ${SERVICE}'
    Pop $0
    nsExec::ExecToLog '"$SYSDIR\sc.exe" delete ${SERVICE}'
    Pop $0
  ${EndIf}
  Delete "$SMPROGRAMS\${PRODUCT}.lnk"
  ; Only the files the installer put there (the list of dist/, made at build
  ; time); a codec.dat someone kept in the install folder stays, and so does
  ; the folder then.
  !include "${DIST}\..\uninstall-files.nsh"
  Delete "$INSTDIR\uninstall.exe"
  RMDir "$INSTDIR"
  DeleteRegKey SHCTX "${UNINSTALL_KEY}"
SectionEnd
