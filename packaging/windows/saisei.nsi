; saisei's Windows installer (NSIS 3, Modern UI 2), made by tools/package-windows:
;
;   makensis -INPUTCHARSET UTF8 -DSAISEI_EXE=<saisei.exe> -DSAISEI_ICON=<saisei.ico>
;            -DSAISEI_VERSION=1.0.0.0 -DSAISEI_OUTFILE=<saisei-1.0.0.0-setup.exe> saisei.nsi
;
; It installs the one executable per machine into the 64-bit Program Files, with a shortcut
; "再生" in the all-users Start menu, an uninstaller and the entry in the list of installed
; programs. "/S" runs it, and the uninstaller, without pages.

Unicode true
Target amd64-unicode
SetCompressor /SOLID lzma
ManifestDPIAware true
RequestExecutionLevel admin

!macro SAISEI_NEEDS NAME
  !ifndef ${NAME}
    !error "give ${NAME} with -D${NAME}=..."
  !endif
!macroend
!insertmacro SAISEI_NEEDS SAISEI_EXE
!insertmacro SAISEI_NEEDS SAISEI_ICON
!insertmacro SAISEI_NEEDS SAISEI_VERSION
!insertmacro SAISEI_NEEDS SAISEI_OUTFILE

!define PRODUCT "saisei"
!define PUBLISHER "The saisei developers"
!define SHORTCUT "再生"
!define UNINSTALL_KEY "Software\Microsoft\Windows\CurrentVersion\Uninstall\${PRODUCT}"

Name "再生 (saisei)"
OutFile "${SAISEI_OUTFILE}"
InstallDir "$PROGRAMFILES64\${PRODUCT}"
BrandingText "${PRODUCT} ${SAISEI_VERSION}"

; The installer's own version record.
VIProductVersion "${SAISEI_VERSION}"
VIFileVersion "${SAISEI_VERSION}"
VIAddVersionKey /LANG=1041 "ProductName" "${PRODUCT}"
VIAddVersionKey /LANG=1041 "ProductVersion" "${SAISEI_VERSION}"
VIAddVersionKey /LANG=1041 "FileVersion" "${SAISEI_VERSION}"
VIAddVersionKey /LANG=1041 "FileDescription" "${PRODUCT} セットアップ"
VIAddVersionKey /LANG=1041 "CompanyName" "${PUBLISHER}"
VIAddVersionKey /LANG=1041 "LegalCopyright" "${PUBLISHER}"

!include "MUI2.nsh"
!include "FileFunc.nsh"

!define MUI_ICON "${SAISEI_ICON}"
!define MUI_UNICON "${SAISEI_ICON}"
!define MUI_ABORTWARNING

; The last page has no box to start the program: it would run with the installer's
; administrator rights.
!insertmacro MUI_PAGE_WELCOME
!insertmacro MUI_PAGE_DIRECTORY
!insertmacro MUI_PAGE_INSTFILES
!insertmacro MUI_PAGE_FINISH

!insertmacro MUI_UNPAGE_CONFIRM
!insertmacro MUI_UNPAGE_INSTFILES

!insertmacro MUI_LANGUAGE "Japanese"

Function .onInit
  ; For every user of the machine: their common Start menu and the 64-bit registry.
  SetShellVarContext all
  SetRegView 64
FunctionEnd

Function un.onInit
  SetShellVarContext all
  SetRegView 64
FunctionEnd

Section "saisei"
  SetOutPath "$INSTDIR"
  File "/oname=saisei.exe" "${SAISEI_EXE}"
  WriteUninstaller "$INSTDIR\uninstall.exe"

  ; The shortcut takes the program's icon from the executable itself.
  CreateShortcut "$SMPROGRAMS\${SHORTCUT}.lnk" "$INSTDIR\saisei.exe" "" "$INSTDIR\saisei.exe" 0

  WriteRegStr HKLM "${UNINSTALL_KEY}" "DisplayName" "再生 (saisei)"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "DisplayVersion" "${SAISEI_VERSION}"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "DisplayIcon" '"$INSTDIR\saisei.exe",0'
  WriteRegStr HKLM "${UNINSTALL_KEY}" "Publisher" "${PUBLISHER}"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "InstallLocation" "$INSTDIR"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "UninstallString" '"$INSTDIR\uninstall.exe"'
  WriteRegStr HKLM "${UNINSTALL_KEY}" "QuietUninstallString" '"$INSTDIR\uninstall.exe" /S'
  WriteRegDWORD HKLM "${UNINSTALL_KEY}" "NoModify" 1
  WriteRegDWORD HKLM "${UNINSTALL_KEY}" "NoRepair" 1
  ; What the folder holds now, in KiB, as the list of programs shows it.
  ${GetSize} "$INSTDIR" "/S=0K" $0 $1 $2
  WriteRegDWORD HKLM "${UNINSTALL_KEY}" "EstimatedSize" $0
SectionEnd

Section "Uninstall"
  Delete "$SMPROGRAMS\${SHORTCUT}.lnk"
  Delete "$INSTDIR\saisei.exe"
  Delete "$INSTDIR\uninstall.exe"
  ; Only when empty: a folder the user chose may hold files of their own.
  RMDir "$INSTDIR"
  DeleteRegKey HKLM "${UNINSTALL_KEY}"
SectionEnd
