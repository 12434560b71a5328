#!/usr/bin/env bash
# Installs what is missing, builds the Release configuration and starts the program.
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")"
scripts/setup.sh
cmake -S . -B build/release -G Ninja -DCMAKE_BUILD_TYPE=Release
cmake --build build/release
prog=build/release/prj.gui/lantern/lantern
if [ -x "$prog" ]; then
  exec "$prog" "$@"
fi
echo "The desktop program is not built yet: the libraries are in build/release."
