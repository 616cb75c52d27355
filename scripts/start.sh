#!/usr/bin/env bash
# Installs what is missing, builds the manager and starts it. Arguments are
# passed to the program ("update", "uninstall", "--parent-pid N").
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/install-deps.sh
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo
cmake --build build --target installer

if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ]; then
  echo "No display found: starting under a virtual X server (xvfb-run)."
  exec xvfb-run -a -s "-screen 0 1920x1080x24" build/bin/installer "$@"
fi
exec build/bin/installer "$@"
