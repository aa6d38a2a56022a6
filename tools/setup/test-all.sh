#!/usr/bin/env bash
# Builds the station with warnings as errors and runs the whole test suite, in three trees:
#
#   plain    the station as it ships (no test programs): the layout check (clang-format),
#            clang-tidy over the product's sources, and the Debian package built and run;
#   address  everything, with the address + undefined behaviour sanitizer: every test and each
#            benchmark for a moment;
#   thread   the thread sanitizer over every program whose tests run threads of ours (the run's
#            workers, the bench's streams, the recorder's writer, the central forwarder).
#
# The sanitizer trees are compiled at -O1 with line tables only: the sanitizers' own advice, and
# about half the compile time of -O2 with full debug information. The test and benchmark programs'
# own code is compiled there without optimisation (tests/CMakeLists.txt), which halves it again.
#
# Usage: test-all.sh [plain|address|thread]...   (default: all three, in that order)
# A developer's quicker loop on one built tree: `ctest --test-dir build/plain -LE slow -j2`.
set -euo pipefail
cd "$(dirname "$0")/../.."
source tools/setup/packages.sh
install_missing "${BUILD_PACKAGES[@]}" xvfb xauth xdotool x11-apps imagemagick sqlite3 \
    dpkg-dev file postgresql clang-format clang-tidy chromium chromium-driver openssl \
    iproute2 nftables curl
jobs=$(nproc)
export QT_QPA_PLATFORM=offscreen
export CTEST_OUTPUT_ON_FAILURE=1

variants=("$@")
[ ${#variants[@]} -eq 0 ] && variants=(plain address thread)
for variant in "${variants[@]}"; do
    case $variant in
        plain | address | thread) ;;
        *)
            echo "test-all.sh: unknown variant '$variant' (plain, address or thread)" >&2
            exit 64
            ;;
    esac
done

# A compiler cache, when the machine has one, makes a rebuild of unchanged sources nearly free.
launcher=()
if command -v ccache >/dev/null; then
    launcher=(-DCMAKE_C_COMPILER_LAUNCHER=ccache -DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
fi

# Our sources, as git knows them: the layout check and clang-tidy look at these.
sources() {
    git ls-files -- "$@"
}

for variant in "${variants[@]}"; do
    dir=build/ci-$variant
    sanitize=""
    options=(-DTARNWICK_BENCHMARKS=OFF)
    targets=()
    labels=()
    case $variant in
        plain)
            # The product and the package's end-to-end test only, at -O1 without debug
            # information: the optimiser's warnings still show, at about half the compile time of
            # the default -O2 -g (a release builds its package with the default flags).
            options=(-DTARNWICK_BENCHMARKS=OFF -DTARNWICK_TEST_DIRS=e2e
                "-DCMAKE_CXX_FLAGS_RELWITHDEBINFO=-O1 -g0 -DNDEBUG")
            labels=(-L package)
            ;;
        address)
            options=(-DTARNWICK_BENCHMARKS=ON "-DCMAKE_CXX_FLAGS_RELWITHDEBINFO=-O1 -g1 -DNDEBUG")
            labels=(-LE package)
            ;;
        thread)
            # The thread sanitizer looks at the programs whose tests run threads.
            options=(-DTARNWICK_BENCHMARKS=OFF "-DCMAKE_CXX_FLAGS_RELWITHDEBINFO=-O1 -g1 -DNDEBUG")
            targets=(--target threaded_tests)
            labels=(-L 'threads|results|central' -LE 'kill|fuzz')
            ;;
    esac
    [ "$variant" != plain ] && sanitize=$variant
    # The suite's runs record into, and read settings from, folders of the build's own, never the
    # user's results store or station settings.
    export XDG_DATA_HOME=$PWD/$dir/home/data XDG_CONFIG_HOME=$PWD/$dir/home/config \
        XDG_CACHE_HOME=$PWD/$dir/home/cache
    rm -rf "$dir/home"
    mkdir -p "$XDG_DATA_HOME" "$XDG_CONFIG_HOME" "$XDG_CACHE_HOME"
    echo "=== build: $variant"
    cmake -S . -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTARNWICK_WERROR=ON \
        -DTARNWICK_SANITIZE="$sanitize" "${options[@]}" "${launcher[@]}" \
        >/dev/null
    cmake --build "$dir" -j "$jobs" "${targets[@]}"
    if [ "$variant" = plain ]; then
        echo "=== layout: clang-format"
        sources '*.cpp' '*.h' | xargs clang-format --dry-run --Werror
        # The product only: tests and benchmarks are held to the compiler's warnings. It runs
        # beside the other trees at the lowest priority: their builds leave it next to nothing,
        # and it takes the time the sanitizer trees' tests leave idle (about a third of it, as
        # they wait on programs they start and on the throwaway PostgreSQL server).
        echo "=== clang-tidy over the product's sources (beside the rest; its verdict at the end)"
        tidy_log=$dir/clang-tidy.log
        # Its own process group (job control on while it starts), so that a failure elsewhere
        # stops it with the script. Not its own session: the kernel would schedule a new session
        # as a group of its own beside the builds, whatever its nice value.
        set -m
        nice -n 19 bash -c 'git ls-files -- "*.cpp" ":!tests/" ":!benchmarks/" |
            sed "s|^|$1/|" | xargs run-clang-tidy -quiet -p "$2" -j "$3"' \
            tidy "$PWD" "$dir" "$jobs" >"$tidy_log" 2>&1 &
        tidy=$!
        set +m
        trap 'kill -- -"$tidy" 2>/dev/null || true' EXIT
    fi
    echo "=== tests: $variant"
    ASAN_OPTIONS=detect_leaks=1 LSAN_OPTIONS="suppressions=$PWD/tests/lsan.supp" \
    TSAN_OPTIONS="halt_on_error=1 suppressions=$PWD/tests/tsan.supp" \
        ctest --test-dir "$dir" -j "$jobs" --timeout 600 "${labels[@]}"
done
if [ -n "${tidy:-}" ]; then
    echo "=== clang-tidy: waiting for its verdict"
    wait "$tidy" || {
        grep -E 'error:|warning:' "$tidy_log" | sort -u >&2
        echo "clang-tidy found the above (whole output: $tidy_log)" >&2
        exit 1
    }
fi
echo "All tests passed."
