#!/usr/bin/env bash
# The browser build for the web tests: $1 the source, $2 the build directory, $3 parallel
# jobs, $4 warnings as errors (ON or OFF).
set -euo pipefail
if ! command -v emcmake >/dev/null || ! command -v node >/dev/null; then
  echo "SKIP: emscripten or Node.js is not installed (scripts/install-deps installs them)"
  exit 77
fi
# Emscripten's JavaScript optimiser finds Debian's Node.js modules (acorn) only through this.
export NODE_PATH=/usr/share/nodejs
emcmake cmake -S "$1" -B "$2" -DCMAKE_BUILD_TYPE=Release -DVASKARO_WERROR="$4" >/dev/null
cmake --build "$2" -j "$3" --target vaskaro vaskaro_headless web_page
