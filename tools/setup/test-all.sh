#!/usr/bin/env bash
# Builds the station with warnings as errors and runs the whole test suite: a plain build, then
# the address + undefined behaviour sanitizer build, then the thread sanitizer over the threaded
# tests.
set -euo pipefail
cd "$(dirname "$0")/../.."
source tools/setup/packages.sh
install_missing "${BUILD_PACKAGES[@]}" xvfb xauth xdotool x11-apps imagemagick sqlite3 \
    dpkg-dev file postgresql
jobs=$(nproc)
export QT_QPA_PLATFORM=offscreen
export CTEST_OUTPUT_ON_FAILURE=1

for variant in plain address thread; do
    dir=build/ci-$variant
    sanitize=""
    [ "$variant" != plain ] && sanitize=$variant
    # The suite's runs record into, and read settings from, folders of the build's own, never the
    # user's results store or station settings.
    export XDG_DATA_HOME=$PWD/$dir/home/data XDG_CONFIG_HOME=$PWD/$dir/home/config \
        XDG_CACHE_HOME=$PWD/$dir/home/cache
    rm -rf "$dir/home"
    mkdir -p "$XDG_DATA_HOME" "$XDG_CONFIG_HOME" "$XDG_CACHE_HOME"
    echo "=== build: $variant"
    cmake -S . -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTARNWICK_WERROR=ON \
        -DTARNWICK_SANITIZE="$sanitize" >/dev/null
    targets=()
    labels=()
    if [ "$variant" = thread ]; then
        # The thread sanitizer looks at the programs whose tests run threads.
        targets=(--target threaded_tests)
        labels=(-L threads)
    fi
    cmake --build "$dir" -j "$jobs" "${targets[@]}"
    echo "=== tests: $variant"
    ASAN_OPTIONS=detect_leaks=1 LSAN_OPTIONS="suppressions=$PWD/tests/lsan.supp" \
    TSAN_OPTIONS="halt_on_error=1 suppressions=$PWD/tests/tsan.supp" \
        ctest --test-dir "$dir" -j "$jobs" --timeout 600 "${labels[@]}"
done
echo "All tests passed."
