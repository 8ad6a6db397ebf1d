#!/usr/bin/env bash
# Each module library exports exactly one symbol, `main`, and a Windows build
# imports nothing beyond Windows' own DLLs.
set -euo pipefail
build=$1
kind=$2  # elf or pe
status=0
for module in Loopcatch Sifter; do
  file="$build/$module.sep"
  if [ "$kind" = pe ]; then
    dump=$(i686-w64-mingw32-objdump -p "$file")
    exports=$(awk '/\[Ordinal\/Name Pointer\] Table/{f=1;next} f&&/^[ \t]*\[/{print $NF} f&&!/^[ \t]*\[/{f=0}' <<<"$dump")
    dlls=$(awk '/DLL Name:/{print tolower($3)}' <<<"$dump" | sort -u | tr '\n' ' ')
    for dll in $dlls; do
      case "$dll" in
        kernel32.dll|msvcrt.dll|user32.dll|advapi32.dll|ntdll.dll) ;;
        *) echo "$module.sep imports $dll, which Windows does not ship"; status=1 ;;
      esac
    done
  else
    exports=$(nm -D --defined-only "$file" | awk '{print $3}')
  fi
  if [ "$exports" != "main" ]; then
    echo "$module.sep exports: ${exports:-nothing} (expected only main)"
    status=1
  fi
done
exit $status
