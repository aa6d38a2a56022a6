#!/usr/bin/env bash
# CPU time of the idle station with the operator display open, under a real X server (Xvfb): the
# program as operators start it, its detection poll every 100 ms and the display's own 250 ms look
# at the boards, both boards of the default bench present. Three figures, each over S seconds:
# the display open on a fresh start, the display hidden (its setting) for comparison, and the
# display open after a shift of 20 runs scanned from the keyboard (steps, counts and the last ten
# verdicts filled).
#
# Usage: idle_display.sh PROGRAM [SECONDS]   e.g. build-perf/bin/tarnwick 60
set -euo pipefail

station=${1:?usage: idle_display.sh PROGRAM [SECONDS]}
seconds=${2:-60}
harness_tag=idle_display
source "$(dirname "$0")/../../tests/e2e/xvfb_harness.sh"
harness_require Xvfb xdotool
xvfb_start 1920x1080x24
clk_tck=$(getconf CLK_TCK)

# utime + stime of the process, in clock ticks.
cpu_ticks() {
    awk '{ print $14 + $15 }' "/proc/$1/stat"
}

start_station() { # CONFIG_DIR
    env QT_QPA_PLATFORM=xcb XDG_RUNTIME_DIR="$work/runtime" XDG_CONFIG_HOME="$1" \
        XDG_DATA_HOME="$1/data" XDG_CACHE_HOME="$1/cache" \
        VESKOR_BENCH=default "$station" >"$work/station.log" 2>&1 &
    station_pid=$!
    timeout 60 xdotool search --sync --onlyvisible --name '^Pelandor Fast Production Test$' >/dev/null
    sleep 3 # start-up work (fonts, first polls) is not idle time
}

stop_station() {
    kill "$station_pid"
    wait "$station_pid" 2>/dev/null || true
    station_pid=""
}

idle_percent() {
    local t0 t1 w0 w1
    t0=$(cpu_ticks "$station_pid")
    w0=$(date +%s.%N)
    sleep "$seconds"
    t1=$(cpu_ticks "$station_pid")
    w1=$(date +%s.%N)
    awk -v t="$((t1 - t0))" -v hz="$clk_tck" -v w0="$w0" -v w1="$w1" \
        'BEGIN { printf "%.3f", 100 * t / hz / (w1 - w0) }'
}

echo "load average before: $(cut -d' ' -f1-3 /proc/loadavg)"

mkdir -p "$work/open" "$work/hidden/Tarnwick"
printf '[display]\nshow=false\n' >"$work/hidden/Tarnwick/tarnwick.conf"

start_station "$work/open"
open=$(idle_percent)
display=$(xdotool search --onlyvisible --name '^Tarnwick operator display' | head -n1)
run_counted() {
    [[ "$(xdotool getwindowname "$display")" == *"tested $1,"* ]]
}
for n in $(seq 1 20); do
    xdotool windowfocus --sync "$display"
    xdotool type --delay 10 "$(printf 'B-%03d' "$n")"
    xdotool key Return
    wait_for "run $n counted" 180 run_counted "$n"
done
sleep 3
shift=$(idle_percent)
stop_station

start_station "$work/hidden"
hidden=$(idle_percent)
stop_station

echo "load average after:  $(cut -d' ' -f1-3 /proc/loadavg)"
echo "idle over ${seconds} s, % of one core: display open ${open}, display open after 20 runs ${shift}, display hidden ${hidden}; target: below 1"
