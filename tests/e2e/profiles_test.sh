#!/usr/bin/env bash
# Production and engineer mode on the installed station under a real X server. An engineer account
# is made with tarnwick-admin. The operator finds the default profile on the window, with ">" and
# "<" greyed out, and clicks at them to no effect: the scanned board's run records the default plan.
# The engineer unlocks engineer mode (Ctrl+E), takes test 0 out of the execute order, releases the
# plan with a reason as the next profile version and locks the station (Ctrl+L); the next scanned
# board runs the new version, as the results store (read with sqlite3) records.
#
# Usage: profiles_test.sh BUILD_DIR SCREENSHOT_DIR   installs the build into a scratch prefix first
set -euo pipefail

source "$(dirname "$0")/xvfb_harness.sh"
harness_station_args "$@"
harness_require Xvfb xdotool import convert cmake sqlite3
on_failure() {
    import -window root "png:$shots/failure.png" && echo "e2e: the screen at the time: $shots/failure.png" >&2
}

# Regions and click points of the main window (its designed layout).
RUN_ALL_TEXT=157x9+10+196
ADD_TEXT=11x11+83+128
SUB_TEXT=11x11+83+160
RUN_LIST_FIRST_ROW=(130 129)
TESTS_LIST_FIRST_ROW=(20 129)
ADD_BUTTON=(88 133)
SUB_BUTTON=(88 165)

click() {
    xdotool mousemove --window "$main" "$1" "$2" click 1
}
run_all_enabled() {
    shot main "$main" && [ "$(darkest main "$RUN_ALL_TEXT")" -lt 80 ]
}
# Enabled button text is drawn black, disabled text grey.
plan_buttons_enabled() {
    shot main "$main" && [ "$(darkest main "$ADD_TEXT")" -lt 80 ] &&
        [ "$(darkest main "$SUB_TEXT")" -lt 80 ]
}
plan_buttons_greyed() {
    local add sub
    shot main "$main" && add=$(darkest main "$ADD_TEXT") && sub=$(darkest main "$SUB_TEXT") &&
        [ "$add" -ge 120 ] && [ "$sub" -ge 120 ]
}

sql() {
    sqlite3 -batch -noheader "$work/data/tarnwick/results.sqlite" "$1"
}
runs_done() {
    [ "$(sql "SELECT COUNT(*) FROM runs WHERE verdict IN ('PASS','FAIL')")" -ge "$1" ]
}
scan() {
    xdotool windowfocus --sync "$display"
    xdotool type --delay 4 "$1"$'\n'
}
# "planned_tests|clock_step|profile_version|engineering|verdict" of the serial's run.
run_of() {
    sql "SELECT planned_tests, clock_step, profile_version, engineering, verdict FROM runs WHERE serial = '$1'"
}

# --- the station, installed the way a user gets it, and one engineer

install_station "$target"
admin=$(dirname "$station")/tarnwick-admin
[ -x "$admin" ] || fail "no tarnwick-admin beside the station"
store_env=(env XDG_CONFIG_HOME="$work/config" XDG_DATA_HOME="$work/data" XDG_CACHE_HOME="$work/cache")
printf 'correct horse battery\n' | "${store_env[@]}" "$admin" add-engineer ada --password-stdin ||
    fail "tarnwick-admin could not add an engineer"
[ "$("${store_env[@]}" "$admin" engineers)" = "ada" ] || fail "tarnwick-admin does not list the engineer"
[ "$(sql "SELECT COUNT(*) FROM engineers WHERE password_hash LIKE '\$argon2id\$%'")" -eq 1 ] ||
    fail "the password is not stored as an Argon2id hash"

xvfb_start 1920x1080x24
bench_holds '{"boards": [{"index": 0, "pid": "0x800C", "reference": true}, {"index": 1, "pid": "0x800F"}]}'
station_with_display
wait_for "both boards found" 120 run_all_enabled
wait_for "'>' and '<' greyed out in production mode" 30 plan_buttons_greyed
shot production "$main"

# --- the operator tries to change the plan

click "${RUN_LIST_FIRST_ROW[@]}"
click "${SUB_BUTTON[@]}"
click "${TESTS_LIST_FIRST_ROW[@]}"
click "${ADD_BUTTON[@]}"
scan SN-P001
wait_for "the operator's run in the store" 300 runs_done 1
[ "$(run_of SN-P001)" = "0,1,2,3|1|1|0|PASS" ] ||
    fail "the operator's run did not follow the default profile: $(run_of SN-P001)"

# --- the engineer unlocks, changes the plan, releases it and locks the station

xdotool windowfocus --sync "$main"
xdotool key ctrl+e
dialog=$(timeout 60 xdotool search --sync --onlyvisible --name '^Tarnwick engineer mode$' | head -n1) || true
[ -n "$dialog" ] || fail "no engineer dialog after Ctrl+E"
xdotool windowfocus --sync "$dialog"
# The X key for Enter, not a typed line feed: the dialog's default button answers Return.
xdotool type --delay 20 $'ada\tcorrect horse battery'
xdotool key Return
wait_for "'>' and '<' enabled in engineer mode" 60 plan_buttons_enabled
shot engineer-mode "$main"
shot engineer-dialog "$dialog"

click "${RUN_LIST_FIRST_ROW[@]}"
click "${SUB_BUTTON[@]}"
xdotool windowfocus --sync "$dialog"
xdotool type --delay 20 'test 0 moves to the burn-in station'
xdotool key Return
released() {
    [ "$(sql "SELECT COUNT(*) FROM profiles WHERE product_code = 32783 AND version = 2")" -eq 1 ]
}
wait_for "profile version 2 released" 60 released
[ "$(sql "SELECT released_by || '|' || reason FROM profiles WHERE version = 2")" = \
    "ada|test 0 moves to the burn-in station" ] || fail "the release names the wrong engineer or reason"
xdotool windowfocus --sync "$dialog"
xdotool key ctrl+l
wait_for "'>' and '<' greyed out again after the engineer locked" 60 plan_buttons_greyed
shot production-again "$main"

# --- the next production run follows the new version

scan SN-P002
wait_for "the run after the release in the store" 300 runs_done 2
[ "$(run_of SN-P002)" = "1,2,3|1|2|0|PASS" ] ||
    fail "the run after the release did not record version 2: $(run_of SN-P002)"

rm -f "$shots/now.png"
echo "e2e: PASS (screenshots in $shots)"
