#!/usr/bin/env bash
# Installs what is missing, builds Quillsway (the default preset) and makes its Debian package
# in build/package; prints the package's path last.
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/setup.sh
cmake --preset default >/dev/null
cmake --build --preset default -j "$(nproc)" --target quillsway-computer quillsway-pad quillsway-installed-files
rm -rf build/package
cpack --config build/default/CPackConfig.cmake -B build/package >&2
ls build/package/*.deb
