#!/usr/bin/env bash
# Builds the station and starts it on the default bench: the window when a display is there,
# otherwise one headless full run whose result log is printed.
set -euo pipefail
cd "$(dirname "$0")/../.."
source tools/setup/packages.sh
install_missing "${BUILD_PACKAGES[@]}"
cmake -S . -B build/release -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build/release --target tarnwick tarnwick-run VESKOR
export VESKOR_BENCH="${VESKOR_BENCH:-default}"
if [ -n "${DISPLAY:-}${WAYLAND_DISPLAY:-}" ]; then
    exec build/release/bin/tarnwick
fi
echo "No display: running one full run headless."
exec build/release/bin/tarnwick-run
