#!/usr/bin/env bash
# The installed station under a real X server, driven with real mouse events as an operator drives
# it: plug the boards, wait for the detection box to find both, find the default profile's four
# tests in the execute order, run them all and read the verdict off the banner; then swap in a
# board under test with a stuck line and see the banner turn red. Screenshots of every step land in
# the folder given.
#
# Usage: window_test.sh BUILD_DIR SCREENSHOT_DIR   installs the build into a scratch prefix first
#        window_test.sh PROGRAM SCREENSHOT_DIR     drives an installed station, e.g. /usr/bin/tarnwick
#
# There is no access to the window's texts over X, so the test reads pixels. Detection is seen as
# the operator sees it: the station starts on a bench with no boards, so its first poll greys out
# "Run all steps in listed sequence" and writes "not found" into both detection labels; the test
# keeps that picture, plugs the default bench's two boards by rewriting the scenario file (the
# bench applies a changed file on its next poll) and waits until the button is drawn enabled again
# and both labels differ from the picture. The poll enables the button only when it has found both
# boards, in the same tick in which it writes "FOUND @" into the labels, so that state can only
# mean both boards were found. Every wait is on such observed state, with a generous bound.
set -euo pipefail

source "$(dirname "$0")/xvfb_harness.sh"
harness_station_args "$@"
harness_require Xvfb xdotool import convert cmake
on_failure() {
    if [ -n "${window:-}" ]; then
        shot failure
        echo "e2e: the window at the time: $shots/failure.png" >&2
    fi
}

# Regions (width x height + left + top) and click points, from the window's layout.
DET_REF=189x17+2+30
DET_TEST=189x17+2+63
BANNER_EDGE=30x18+3+84           # left of the banner's text, so only its background shows
RUN_ALL_TEXT=157x9+10+196        # inside "Run all steps in listed sequence", off its frame
TESTS_LIST_INSIDE=61x61+2+123
RUN_LIST_INSIDE=61x61+114+123
TESTS_LIST_FIRST_ROW=(20 129)
ADD_BUTTON=(88 133)
RUN_ALL_BUTTON=(88 200)
GREEN=0,255,0
RED=255,0,0
BLUE=0,0,255

click() {
    xdotool mousemove --window "$window" "$1" "$2" click 1
}

# Enabled button text is drawn black, disabled text grey; a window not painted yet has neither.
run_all_enabled() {
    shot now && [ "$(darkest now "$RUN_ALL_TEXT")" -lt 80 ]
}
run_all_disabled() {
    local level
    shot now && level=$(darkest now "$RUN_ALL_TEXT") && [ "$level" -ge 120 ] && [ "$level" -le 230 ]
}

both_found() {
    run_all_enabled && ! same_region now no-boards "$DET_REF" && ! same_region now no-boards "$DET_TEST"
}

banner_is() {
    shot now && region_is now "$BANNER_EDGE" "$1"
}
# Idle: one plain colour that is none of the run's (blue while testing, green, red).
banner_idle() {
    local lines
    shot now && lines=$(colours now "$BANNER_EDGE") && [ "$(wc -l <<<"$lines")" -eq 1 ] &&
        ! grep -Eq "\(($GREEN|$RED|$BLUE)\)" <<<"$lines"
}

# --- the station, installed the way a user gets it

install_station "$target"
xvfb_start 1280x800x24
bench_holds "$NO_BOARDS"
# The installed station must find the bench through its own RUNPATH, not through the build tree.
env -u LD_LIBRARY_PATH QT_QPA_PLATFORM=xcb XDG_RUNTIME_DIR="$work/runtime" \
    VESKOR_BENCH="$work/bench.json" "$station" >"$work/station.log" 2>&1 &
station_pid=$!

window=$(timeout 120 xdotool search --sync --onlyvisible --name '^Pelandor Fast Production Test$' |
    head -n1) || true
[ -n "$window" ] || fail "no window 'Pelandor Fast Production Test' within 120 s"

wait_for "'Run all steps in listed sequence' greyed out on a bench with no boards" 120 run_all_disabled
shot no-boards

bench_holds "{\"boards\": [$DEFAULT_BOARDS]}"
wait_for "detection of both boards of the default bench" 120 both_found
shot detected

# The station starts in production mode: the board's released profile (on a fresh station its
# default, tests 0, 1, 2, 3) is already in "execute order", and a click on the first row of
# "available tests" and on ">" changes nothing.
shot before-move
click "${TESTS_LIST_FIRST_ROW[@]}"
click "${ADD_BUTTON[@]}"
shot ordered
same_region ordered before-move "$RUN_LIST_INSIDE" || fail "'>' changed the production plan"
[ "$(darkest ordered "$TESTS_LIST_INSIDE")" -ge 200 ] || fail "'available tests' still holds a test"
[ "$(darkest ordered "$RUN_LIST_INSIDE")" -lt 80 ] || fail "'execute order' shows no tests"

click "${RUN_ALL_BUTTON[@]}"
wait_for "green banner after a full run on the default bench" 180 banner_is "$GREEN"
shot window-pass

# The operator unplugs the passed board (the banner goes back to idle) and plugs one whose
# receiver reads line 3 as always high.
bench_holds "$NO_BOARDS"
wait_for "banner back to idle once the boards are gone" 120 banner_idle
wait_for "'Run all steps in listed sequence' greyed out without boards" 120 run_all_disabled
bench_holds "{\"boards\": [$DEFAULT_BOARDS], \"faults\": [{\"board\": 1, \"stuck_high\": \"0x00000008\"}]}"
wait_for "detection of the boards with a stuck line" 120 both_found
click "${RUN_ALL_BUTTON[@]}"
wait_for "red banner after a full run with a stuck line" 180 banner_is "$RED"
shot window-fail

rm -f "$shots/now.png" "$shots/before-move.png"
echo "e2e: PASS (screenshots in $shots)"
