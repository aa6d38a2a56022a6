#!/usr/bin/env bash
# A shift at the line, on the installed station under a real X server, driven with X key events
# as a barcode scanner drives it (a burst of characters and Enter). The operator identifies with a
# badge, then: a scan with no boards and the rescan after plugging, CR+LF endings, a double Enter,
# scans while the main window and the History window have the keyboard, an unplug after a FAIL,
# three boards in a row with the same cable short, a board retested past the repair limit, and a
# shift of 50 boards at scanner speed. After each, the tile (from pixels), the display's counts
# (from its title) and the results store (read with sqlite3, as the README allows) must agree.
# Screenshots of each state land in the folder given.
#
# Usage: shift_test.sh BUILD_DIR SCREENSHOT_DIR   installs the build into a scratch prefix first
#        shift_test.sh PROGRAM SCREENSHOT_DIR     drives an installed station, e.g. /usr/bin/tarnwick
set -euo pipefail

if [ $# -ne 2 ] || [ ! -e "$1" ]; then
    echo "usage: shift_test.sh BUILD_DIR|PROGRAM SCREENSHOT_DIR" >&2
    exit 64
fi
target=$1
shots=$2
mkdir -p "$shots"

source "$(dirname "$0")/xvfb_harness.sh"
harness_require Xvfb xdotool import convert cmake sqlite3
on_failure() {
    import -window root "png:$shots/failure.png" && echo "e2e: the screen at the time: $shots/failure.png" >&2
}

# A corner of the verdict tile, below the station and operator row at the display's top.
TILE_CORNER=40x20+20+70
GREY=128,128,128
GREEN=0,200,0
RED=255,0,0
AMBER=255,176,0

tile_is() {
    shot now && region_is now "$TILE_CORNER" "$1"
}
# The main window's "Run all steps in listed sequence" is enabled: the poll found both boards.
RUN_ALL_TEXT=157x9+10+196
run_all_enabled() {
    shot main "$main" && [ "$(darkest main "$RUN_ALL_TEXT")" -lt 80 ]
}
title() {
    xdotool getwindowname "$display"
}
tested_count_is() {
    [[ "$(title)" == *"tested $1,"* ]]
}

REF='{"index": 0, "pid": "0x800C", "reference": true}'
UUT='{"index": 1, "pid": "0x800F"}'
BOTH="{\"boards\": [$REF, $UUT]}"
with_fault() {
    echo "{\"boards\": [$REF, $UUT], \"faults\": [$1]}"
}

# The store as the station wrote it.
sql() {
    sqlite3 -batch -noheader "$work/data/tarnwick/results.sqlite" "$1"
}
store_tested() {
    sql "SELECT COUNT(*) FROM runs WHERE verdict IN ('PASS','FAIL')"
}
store_agrees() {
    local passed failed
    passed=$(sql "SELECT COUNT(*) FROM runs WHERE verdict = 'PASS'")
    # A FAIL the station marked as a fixture suspect tested the station, not the board.
    failed=$(sql "SELECT COUNT(*) FROM runs WHERE verdict = 'FAIL' AND fixture_suspect = 0")
    [[ "$(title)" == *"tested $((passed + failed)), passed $passed, failed $failed"* ]]
}
# After each step: the display's counts are the store's, and no run went without a serial.
agree() {
    wait_for "the display's counts to match the store after $1" 30 store_agrees
    local unserialled
    unserialled=$(sql "SELECT COUNT(*) FROM runs WHERE serial IS NULL OR serial = ''")
    [ "$unserialled" -eq 0 ] || fail "after $1: $unserialled run(s) recorded without a serial"
}
runs_of() {
    sql "SELECT COUNT(*) FROM runs WHERE serial = '$1'"
}
utc_now() {
    date -u +%Y-%m-%dT%H:%M:%S.%3NZ
}
# F8 on the display, then: the serial's one run started after the key, none before it.
confirm_runs() { # SERIAL TESTED-AFTER
    local pressed
    pressed=$(utc_now)
    xdotool windowfocus --sync "$display"
    xdotool key F8
    wait_runs "$2" "the confirmed run of $1"
    [ "$(sql "SELECT COUNT(*) FROM runs WHERE serial = '$1' AND started_at < '$pressed'")" -eq "${3:-0}" ] ||
        fail "$1 ran before the confirmation"
}

# A barcode scanner: a burst of characters into whichever window has the keyboard, ending as the
# scanner is set up (Enter unless given: $'\r\n' for CR+LF, $'\n\n' for a double press), in one
# stroke with no pause before the ending.
scan_into() { # WINDOW TEXT [ENDING]
    xdotool windowfocus --sync "$1"
    xdotool type --delay 4 "$2${3-$'\n'}"
}
scan() {
    scan_into "$display" "$@"
}
# Waits until the store holds COUNT tested runs.
wait_runs() { # COUNT WHAT
    local want=$1
    until_runs() { [ "$(store_tested)" -ge "$want" ]; }
    wait_for "$2" 300 until_runs
}

# --- the station, installed the way a user gets it

install_station "$target"

# No streaming tests keep each run short; the operator must identify; a board goes to repair
# after two failed attempts.
mkdir -p "$work/config/Tarnwick"
cat >"$work/config/Tarnwick/tarnwick.conf" <<'CONF'
[display]
repairAfter=2
[operator]
required=true
[results]
station=line-7
CONF

xvfb_start 1920x1080x24
bench_holds "$NO_BOARDS"
station_with_display
window=$display

# The display fits the screen it opened on.
eval "$(xdotool getwindowgeometry --shell "$display")"
((Y + HEIGHT <= 1080 && X + WIDTH <= 1920)) || fail "the display does not fit the screen: ${WIDTH}x${HEIGHT}+${X}+${Y}"

wait_for "amber NOT READY tile with no boards" 120 tile_is "$AMBER"
shot shift-no-operator

# --- the operator identifies: the first scan of the shift is the badge
scan "BADGE-0042"
# --- a scan with no boards stays NOT READY; after plugging, the rescan replaces it
scan "SN-1006"
wait_for "amber NOT READY after a scan with no boards" 30 tile_is "$AMBER"
shot display-not-ready
[ "$(store_tested)" -eq 0 ] || fail "a scan with no boards ran"
bench_holds "$BOTH"
wait_for "grey Ready with both boards" 120 tile_is "$GREY"
scan "SN-1006"
wait_runs 1 "the rescanned board's run"
wait_for "green tile after the rescan" 120 tile_is "$GREEN"
[ "$(runs_of SN-1006)" -eq 1 ] || fail "SN-1006 was not recorded once with its own serial"
[ "$(sql "SELECT operator FROM runs WHERE serial = 'SN-1006'")" = "BADGE-0042" ] ||
    fail "the operator was not recorded with the run"
[ "$(sql "SELECT station FROM runs WHERE serial = 'SN-1006'")" = "line-7" ] ||
    fail "the station was not recorded with the run"
shot display-pass-with-serial
agree "the rescan"

# --- CR+LF endings and a double Enter start one run each
scan "SN-2001" $'\r\n'
wait_runs 2 "the CR+LF scan's run"
scan "SN-2002" $'\n\n'
wait_runs 3 "the double-Enter scan's run"
wait_for "green tile after the double Enter" 120 tile_is "$GREEN"
[ "$(runs_of SN-2001)" -eq 1 ] && [ "$(runs_of SN-2002)" -eq 1 ] ||
    fail "CR+LF or a double Enter did not give exactly one run"
agree "CR+LF and a double Enter"
[ "$(store_tested)" -eq 3 ] || fail "an extra run after the Enters: $(store_tested) runs"

# --- a scan while the main window has the keyboard
scan_into "$main" "SN-2003"
wait_runs 4 "the scan into the main window"
[ "$(runs_of SN-2003)" -eq 1 ] || fail "a scan into the main window was lost"
agree "a scan into the main window"

# --- a scan while the History window has the keyboard
xdotool windowfocus --sync "$main"
xdotool key ctrl+h
history=$(timeout 60 xdotool search --sync --onlyvisible --name '^History' | head -n1) || true
[ -n "$history" ] || fail "no History window after Ctrl+H"
scan_into "$history" "SN-2004"
wait_runs 5 "the scan into the History window"
[ "$(runs_of SN-2004)" -eq 1 ] || fail "a scan into the History window was lost"
xdotool windowunmap --sync "$history" || true
agree "a scan into the History window"

# --- an unplug after a FAIL keeps the verdict and says so
bench_holds "$(with_fault '{"board": 1, "stuck_high": "0x00000008"}')"
wait_for "Ready with the faulty board" 120 tile_is "$GREEN"
scan "SN-3001"
wait_runs 6 "the stuck line's run"
wait_for "red tile after the stuck line" 120 tile_is "$RED"
bench_holds "{\"boards\": [$REF]}"
wait_for "red tile kept after the unplug" 30 tile_is "$RED"
shot display-unplug-after-fail
agree "an unplug after a FAIL"

# --- three boards in a row with the same cable short: check the fixture, confirm the next
bench_holds "$(with_fault '{"cable_short": ["0x00000001", "0x00000002"]}')"
# The board under test comes back after the unplug: a scan before the poll finds it is refused.
wait_for "both boards found again" 120 run_all_enabled
for n in 1 2 3; do
    scan "SN-400$n"
    wait_runs $((6 + n)) "cable-short board $n"
done
wait_for "red tile after three alike" 120 tile_is "$RED"
shot display-fixture
suspect_marked() {
    [ "$(sql "SELECT COUNT(*) FROM runs WHERE fixture_suspect = 1")" -eq 3 ]
}
wait_for "the three runs marked as fixture suspects" 30 suspect_marked
scan "SN-4004"
# The new board waits for F8 in the fixture: the earlier boards' red FAIL leaves the tile.
wait_for "the fixture confirmation asked for" 30 tile_is "$GREY"
confirm_runs SN-4004 10
agree "three boards alike and the confirmation"

# --- a retest past the limit: two failed attempts, then repair, run only when confirmed
bench_holds "$(with_fault '{"board": 1, "stuck_low": "0x00000100"}')"
scan "SN-5001"
wait_runs 11 "the first attempt"
scan "SN-5001"
wait_runs 12 "the retest"
[ "$(sql "SELECT MAX(attempt) FROM runs WHERE serial = 'SN-5001'")" -eq 2 ] ||
    fail "the retest was not recorded as attempt 2"
scan "SN-5001"
wait_for "the repair notice" 30 tile_is "$GREY"
shot display-repair
confirm_runs SN-5001 13 2
[ "$(sql "SELECT MAX(attempt) FROM runs WHERE serial = 'SN-5001'")" -eq 3 ] ||
    fail "the confirmed run was not recorded as attempt 3"
agree "a retest past the limit"

# --- a shift of 50 boards at scanner speed
bench_holds "$BOTH"
wait_for "Ready again with good boards" 120 tile_is "$RED"
before=$(store_tested)
for n in $(seq 1 50); do
    scan "$(printf 'PL-24-%04d' "$n")"
    wait_runs $((before + n)) "board $n of the shift"
done
wait_for "green tile after the shift" 120 tile_is "$GREEN"
shot display-shift
[ "$(sql "SELECT COUNT(DISTINCT serial) FROM runs WHERE serial LIKE 'PL-24-%'")" -eq 50 ] ||
    fail "the shift's 50 boards were not recorded each with its own serial"
[ "$(sql "SELECT COUNT(*) FROM runs WHERE serial LIKE 'PL-24-%'")" -eq 50 ] ||
    fail "the shift's 50 scans did not give 50 runs"
agree "the shift of 50 boards"

rm -f "$shots/now.png"
echo "e2e: PASS (screenshots in $shots)"
