; The Windows installer of Таврикс (NSIS 3, Unicode). scripts/build-windows
; runs makensis with:
;   VERSION  the program's version (1.11), VERSION4 the same in four numbers
;   STAGE    the folder with tavrix.exe and the DLLs beside it
;   FILES    an include file of "Delete" lines, one per installed file
;   DIRS     an include file of "RMDir" lines, deepest first
;   ICON     the program's icon (data/tavrix.ico)
;   OUTFILE  the installer to write
;
; A per-user installation: no administrator rights, the program under the
; user's own programs folder (so that the program's self-update can replace
; its executable), a Start-menu entry and an entry in "Apps" (HKCU). The
; uninstaller removes exactly the installed files and leaves the user's data
; (%APPDATA%\tavrix: settings, servers, logs) and the saved passwords alone.
; A 64-bit installer for a 64-bit program (it also runs where Windows has
; no 32-bit layer, as in a 64-bit-only Wine).
Target amd64-unicode
ManifestDPIAware true
SetCompressor /SOLID lzma

!include "MUI2.nsh"

!define APP_KEY "Software\Microsoft\Windows\CurrentVersion\Uninstall\Tavrix"
!define APP_NAME "Таврикс"

Name "${APP_NAME} ${VERSION}"
OutFile "${OUTFILE}"
RequestExecutionLevel user
InstallDir "$LOCALAPPDATA\Programs\Tavrix"
InstallDirRegKey HKCU "${APP_KEY}" "InstallLocation"
BrandingText "${APP_NAME} ${VERSION}"

VIProductVersion "${VERSION4}"
VIAddVersionKey /LANG=1049 "ProductName" "${APP_NAME}"
VIAddVersionKey /LANG=1049 "FileDescription" "Установка программы ${APP_NAME}"
VIAddVersionKey /LANG=1049 "FileVersion" "${VERSION}"
VIAddVersionKey /LANG=1049 "ProductVersion" "${VERSION}"
VIAddVersionKey /LANG=1049 "CompanyName" "Tavrix developers"
VIAddVersionKey /LANG=1049 "LegalCopyright" "Tavrix developers"

!define MUI_ICON "${ICON}"
!define MUI_UNICON "${ICON}"
!define MUI_ABORTWARNING
!define MUI_FINISHPAGE_RUN "$INSTDIR\tavrix.exe"

!insertmacro MUI_PAGE_DIRECTORY
!insertmacro MUI_PAGE_INSTFILES
!insertmacro MUI_PAGE_FINISH
!insertmacro MUI_UNPAGE_CONFIRM
!insertmacro MUI_UNPAGE_INSTFILES
!insertmacro MUI_LANGUAGE "Russian"

Section "Install"
  SetShellVarContext current
  SetOutPath "$INSTDIR"
  File /r "${STAGE}\*.*"
  WriteUninstaller "$INSTDIR\uninstall.exe"

  CreateShortcut "$SMPROGRAMS\${APP_NAME}.lnk" "$INSTDIR\tavrix.exe" "" "$INSTDIR\tavrix.exe" 0

  WriteRegStr HKCU "${APP_KEY}" "DisplayName" "${APP_NAME}"
  WriteRegStr HKCU "${APP_KEY}" "DisplayVersion" "${VERSION}"
  WriteRegStr HKCU "${APP_KEY}" "DisplayIcon" "$INSTDIR\tavrix.exe,0"
  WriteRegStr HKCU "${APP_KEY}" "Publisher" "Tavrix developers"
  WriteRegStr HKCU "${APP_KEY}" "InstallLocation" "$INSTDIR"
  WriteRegStr HKCU "${APP_KEY}" "UninstallString" '"$INSTDIR\uninstall.exe"'
  WriteRegStr HKCU "${APP_KEY}" "QuietUninstallString" '"$INSTDIR\uninstall.exe" /S'
  WriteRegDWORD HKCU "${APP_KEY}" "NoModify" 1
  WriteRegDWORD HKCU "${APP_KEY}" "NoRepair" 1
SectionEnd

Section "Uninstall"
  SetShellVarContext current
  Delete "$SMPROGRAMS\${APP_NAME}.lnk"
  !include "${FILES}"
  ; What a self-update that did not finish may have left beside the program.
  Delete "$INSTDIR\tavrix.exe.new"
  Delete "$INSTDIR\tavrix.exe.update.bat"
  Delete "$INSTDIR\uninstall.exe"
  !include "${DIRS}"
  RMDir "$INSTDIR"
  DeleteRegKey HKCU "${APP_KEY}"
SectionEnd
