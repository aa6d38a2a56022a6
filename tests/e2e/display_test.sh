#!/usr/bin/env bash
# The operator display of the installed station under a real X server, driven from the keyboard
# as a barcode scanner drives it (the serial typed as X key events, then Enter), with the one mouse
# click an operator makes for a refused run. It watches the verdict tile and the step states
# through a refused run, a pass, a fail on a stuck line and a lock-up, then runs a shift of 20
# boards from the keyboard alone and compares the display's counts with the runs it drove.
# Screenshots of each state land in the folder given.
#
# Usage: display_test.sh BUILD_DIR SCREENSHOT_DIR   installs the build into a scratch prefix first
#        display_test.sh PROGRAM SCREENSHOT_DIR     drives an installed station, e.g. /usr/bin/tarnwick
#
# The station keeps its settings under a scratch XDG_CONFIG_HOME, seeded with a test plan as a
# station that ran before would have it (all four tests, 8 MHz); its data and cache folders are
# scratch folders too, so no record of these runs reaches the user's own. Tile colours and step colours
# are read from pixels; the shift's counts from the display's title, which carries them.
set -euo pipefail

source "$(dirname "$0")/xvfb_harness.sh"
harness_station_args "$@"
harness_require Xvfb xdotool import convert cmake
on_failure() {
    if [ -n "${DISPLAY:-}" ]; then
        import -window root "png:$shots/failure.png"
        echo "e2e: the screen at the time: $shots/failure.png" >&2
    fi
}

# The display's default layout (760 x 760): the tile fills the top, the steps the lower left.
TILE_CORNER=40x20+20+70
STEPS=420x230+15+495
GREY=128,128,128
BLUE=0,0,255
GREEN=0,200,0
RED=255,0,0
AMBER=255,176,0
STEP_RUNNING=170,200,255
STEP_PASS=190,240,190
STEP_FAIL=255,190,190
# The main window: "RunSingleTest" and the text of "Run all steps in listed sequence".
RUN_SINGLE=(96 356)
RUN_ALL_TEXT=157x9+10+196

tile_is() {
    shot now "$display" && region_is now "$TILE_CORNER" "$1"
}
run_all_enabled() {
    shot main "$main" && [ "$(darkest main "$RUN_ALL_TEXT")" -lt 80 ]
}
run_all_disabled() {
    local level
    shot main "$main" && level=$(darkest main "$RUN_ALL_TEXT") && [ "$level" -ge 120 ] && [ "$level" -le 230 ]
}
title() {
    xdotool getwindowname "$display"
}
tested_count_is() {
    [[ "$(title)" == *"tested $1,"* ]]
}

# Plug the boards of a bench (after unplugging, so detection sees new boards) and wait until the
# station found both: the full-run button is enabled (the tile keeps the last verdict until a scan).
replug() {
    bench_holds "$NO_BOARDS"
    wait_for "the full-run button greyed out with no boards" 120 run_all_disabled
    bench_holds "$1"
    wait_for "detection of both boards" 120 run_all_enabled
}

# A barcode scanner: the serial as key strokes into the focused window, then Enter.
scan() {
    xdotool windowfocus --sync "$display"
    xdotool type --delay 15 "$1"
    xdotool key Return
}

# The verdict text's height against the tile's, from the picture: the tile is the area of its
# colour, the text whatever inside it is not that colour.
text_fills_a_quarter() { # SHOT COLOUR
    local tile text tw th tx ty
    tile=$(convert "$shots/$1.png" -fill black +opaque "rgb($2)" -format '%@' info:)
    read -r tw th tx ty < <(tr 'x+' '  ' <<<"$tile")
    text=$(convert "$shots/$1.png" -crop "${tw}x${th}+${tx}+${ty}" +repage -fuzz 10% \
        -fill "rgb($2)" -opaque "rgb($2)" -trim -format '%h' info:)
    echo "e2e: $1: verdict text $text px high in a tile $th px high"
    ((text * 4 >= th))
}

# --- the station, installed the way a user gets it

install_station "$target"

mkdir -p "$work/config/Tarnwick"
cat >"$work/config/Tarnwick/tarnwick.conf" <<'CONF'
[plan]
executeOrder="0,1,2,3"
clockStep=8
CONF

xvfb_start 1920x1080x24
bench_holds "$NO_BOARDS"
station_with_display

wait_for "amber NOT READY tile with no boards" 120 tile_is "$AMBER"
shot display-no-boards "$display"

# A refused run: RunSingleTest with no boards (the full-run button is greyed out).
xdotool mousemove --window "$main" "${RUN_SINGLE[@]}" click 1
wait_for "amber tile after a refused run" 60 tile_is "$AMBER"
shot display-refused "$display"
[[ "$(title)" == *"tested 0, passed 0, failed 0"* ]] || fail "a refused run was counted: $(title)"

replug "{\"boards\": [$DEFAULT_BOARDS]}"
scan "TW-0001"
wait_for "green tile after a pass" 180 tile_is "$GREEN"
shot display-pass "$display"
region_has display-pass "$STEPS" "$STEP_PASS" || fail "no passed step after a pass"
! region_has display-pass "$STEPS" "$STEP_FAIL" || fail "a failed step after a pass"
text_fills_a_quarter display-pass "$GREEN" || fail "PASS is less than a quarter of the tile high"

replug "{\"boards\": [$DEFAULT_BOARDS], \"faults\": [{\"board\": 1, \"stuck_high\": \"0x00000008\"}]}"
scan "TW-0002"
wait_for "red tile after a stuck line" 180 tile_is "$RED"
shot display-fail "$display"
region_has display-fail "$STEPS" "$STEP_FAIL" || fail "no failed step after a fail"

# Test 0 reads on the reference board, which never delivers: the watchdog gives up after 32 s,
# and the tile is blue with a running step until then.
replug "{\"boards\": [$DEFAULT_BOARDS], \"faults\": [{\"board\": 0, \"hang\": \"read\"}]}"
scan "TW-0003"
wait_for "blue tile while testing" 60 tile_is "$BLUE"
testing_step() {
    shot display-testing "$display" && region_has display-testing "$STEPS" "$STEP_RUNNING"
}
wait_for "a running step while testing" 60 testing_step
wait_for "red tile after a lock-up" 120 tile_is "$RED"
shot display-lockup "$display"
region_has display-lockup "$STEPS" "$STEP_FAIL" || fail "no failed step after a lock-up"

# The verdict at the size of the whole screen (there is no window manager to maximise it).
eval "$(xdotool getwindowgeometry --shell "$display")"
placed=("$X" "$Y")
xdotool windowmove --sync "$display" 0 0 || true
xdotool windowsize --sync "$display" 1920 1080 || true
wait_for "red tile at full screen" 60 tile_is "$RED"
shot display-maximised "$display"
text_fills_a_quarter display-maximised "$RED" || fail "FAIL is less than a quarter of the tile high at full screen"
xdotool windowsize --sync "$display" 760 760 || true
xdotool windowmove --sync "$display" "${placed[@]}" || true
wait_for "red tile at the default size" 60 tile_is "$RED"

# --- a shift: 20 boards, each scanned and run from the keyboard alone
replug "{\"boards\": [$DEFAULT_BOARDS]}"
runs=3
passed=1
failed=2
for n in $(seq 1 20); do
    scan "$(printf 'TW-1%03d' "$n")"
    runs=$((runs + 1))
    wait_for "run $n of the shift counted" 180 tested_count_is "$runs"
    passed=$((passed + 1))
done
shot display-shift "$display"
[[ "$(title)" == *"tested $runs, passed $passed, failed $failed"* ]] ||
    fail "the display counts '$(title)', the test drove $runs runs: $passed passed, $failed failed"

# Compare with the results store the station recorded the shift into: its PASS and FAIL runs.
store_counts() {
    local figures passed_n failed_n
    figures=$(env -u LD_LIBRARY_PATH XDG_CONFIG_HOME="$work/config" XDG_DATA_HOME="$work/data" \
        "$(dirname "$station")/tarnwick-results" yield) || return 1
    passed_n=$(awk '$1 == "passed" {print $2}' <<<"$figures")
    failed_n=$(awk '$1 == "failed" {print $2}' <<<"$figures")
    echo "tested $((passed_n + failed_n)), passed $passed_n, failed $failed_n"
}
[[ "$(title)" == *"$(store_counts)"* ]] || fail "display '$(title)' differs from the store '$(store_counts)'"

rm -f "$shots/now.png" "$shots/main.png"
echo "e2e: PASS (screenshots in $shots)"
