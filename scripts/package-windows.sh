#!/usr/bin/env bash
# Builds sitebox.exe (static, mingw-w64) and packs the Windows download:
# build/sitebox-windows.zip holding sitebox/sitebox.exe and sitebox/public_html
# (the sample site).
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/deps.sh
install_missing "${PACKAGE_PACKAGES[@]}"

cmake --preset windows -B build/package-windows -DSITEBOX_TESTS=OFF >/dev/null
cmake --build build/package-windows --target sitebox -j "$(build_jobs)"

stage=build/package-windows/stage
rm -rf "$stage" && mkdir -p "$stage/sitebox"
x86_64-w64-mingw32-strip -o "$stage/sitebox/sitebox.exe" build/package-windows/sitebox.exe

# The download is one file: the program may load only DLLs that every Windows
# installation has (the C and C++ runtimes are linked in).
imports=$(x86_64-w64-mingw32-objdump -p "$stage/sitebox/sitebox.exe" | sed -n 's/^.*DLL Name: //p' | tr 'A-Z' 'a-z' | sort)
foreign=$(printf '%s\n' "$imports" | grep -vxE 'kernel32\.dll|advapi32\.dll|ws2_32\.dll|mswsock\.dll|bcrypt\.dll|msvcrt\.dll' || true)
if [ -z "$imports" ] || [ -n "$foreign" ]; then
  echo "sitebox.exe needs DLLs that Windows does not ship: ${foreign:-(no import table read)}" >&2
  exit 1
fi
cp -r sample "$stage/sitebox/public_html"
rm -f build/sitebox-windows.zip
(cd "$stage" && zip -qr ../../sitebox-windows.zip sitebox)
echo "build/sitebox-windows.zip:"
zip -sf build/sitebox-windows.zip
