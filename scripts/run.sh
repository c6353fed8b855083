#!/usr/bin/env bash
# Installs what is missing, builds Quillsway Computer and starts it; arguments go to the app
# (try --help). It never starts system services: the app publishes itself through an
# avahi-daemon the system already runs, and without one says that tablets cannot find it.
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/setup.sh
cmake --preset default >/dev/null
cmake --build --preset default -j "$(nproc)" --target quillsway-computer
exec build/default/app/quillsway-computer "$@"
