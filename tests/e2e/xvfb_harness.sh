# Sourced, never run: what every script that drives the station under a real X server shares.
#
# Variables
#   work             a scratch folder, removed at exit
#   xvfb_pid         the X server's process id once xvfb_start has run; killed at exit
#   station_pid      set it to the station's process id after starting it; killed at exit, and
#                    wait_for gives up at once when that process has ended
#   station          the program to start, set by install_station
#   shots            the folder pictures go to (the sourcing script sets it)
#   window           the window `shot` takes by default (the sourcing script sets it)
#   harness_tag      the prefix of every message (default "e2e")
#   NO_BOARDS, DEFAULT_BOARDS   scenario texts: no boards; the default bench's two boards (a list's
#                    inside, to put in "boards": [...])
#   DISPLAY          exported by xvfb_start
#
# Functions
#   harness_station_args ARGS... the arguments of a script that drives the station, "BUILD_DIR|PROGRAM
#                                SCREENSHOT_DIR": sets `target` and `shots` (made), or prints the
#                                usage and exits 64
#   harness_require TOOL...      one line and exit 1 when a tool is missing
#   xvfb_start WxHxDEPTH         starts Xvfb on a free display, waits until it answers, exports
#                                DISPLAY and makes $work/runtime (mode 700) for XDG_RUNTIME_DIR
#   install_station TARGET       a build folder is installed with cmake --install into a scratch
#                                prefix; anything else is taken as the program; sets `station`
#   fail MESSAGE                 says what failed, shows the station's output ($work/station.log),
#                                calls on_failure if the script defines it, exits 1
#   wait_for WHAT BOUND CHECK... runs CHECK until it holds; fails after BOUND seconds
#   station_with_display         starts $station on $work/bench.json with the scratch XDG folders
#                                of $work, sets station_pid, waits for the main window and the
#                                operator display and sets `main` and `display` to their ids
#   bench_holds JSON             replaces the scenario file $work/bench.json in one rename, so the
#                                bench never reads half a file
#   shot NAME [WINDOW]           a picture of WINDOW (default $window) in $shots/NAME.png
#   colours SHOT REGION          "count: (r,g,b)" lines of a region, most frequent first
#   region_is SHOT REGION RGB    the region is that one colour ("r,g,b", 8 bits)
#   region_has SHOT REGION RGB   the region holds that colour somewhere
#   darkest SHOT REGION          the darkest pixel as a grey level 0..255 (black text is near 0)
#   same_region SHOT1 SHOT2 REGION   the region is alike in both pictures
# Regions are ImageMagick geometries (width x height + left + top) in the window's coordinates.

harness_tag=${harness_tag:-e2e}
work=$(mktemp -d)
xvfb_pid=""
station_pid=""
NO_BOARDS='{"boards": []}'
DEFAULT_BOARDS='{"index": 0, "pid": "0x800C", "reference": true}, {"index": 1, "pid": "0x800F"}'

harness_cleanup() {
    local pid
    for pid in $station_pid $xvfb_pid; do
        kill "$pid" 2>/dev/null || true
        wait "$pid" 2>/dev/null || true
    done
    rm -rf "$work"
}
trap harness_cleanup EXIT

harness_station_args() {
    if [ $# -ne 2 ] || [ ! -e "$1" ]; then
        echo "usage: $(basename "$0") BUILD_DIR|PROGRAM SCREENSHOT_DIR" >&2
        exit 64
    fi
    target=$1
    shots=$2
    mkdir -p "$shots"
}

harness_require() {
    local tool
    for tool in "$@"; do
        if ! command -v "$tool" >/dev/null; then
            echo "$harness_tag: '$tool' is missing; tools/setup/test-all.sh installs what this needs" >&2
            exit 1
        fi
    done
}

fail() {
    echo "$harness_tag: FAILED: $*" >&2
    if [ -n "$station_pid" ] && [ -s "$work/station.log" ]; then
        echo "--- station output" >&2
        cat "$work/station.log" >&2
    fi
    if declare -F on_failure >/dev/null; then
        on_failure || true
    fi
    exit 1
}

# Runs a check until it holds; gives up after BOUND seconds, or at once if the station has gone.
wait_for() {
    local what=$1 bound=$2
    shift 2
    local deadline=$((SECONDS + bound))
    until "$@"; do
        if [ -n "$station_pid" ] && ! kill -0 "$station_pid" 2>/dev/null; then
            fail "the station ended while waiting for $what"
        fi
        if ((SECONDS >= deadline)); then
            fail "no $what within ${bound} s"
        fi
        sleep 0.2
    done
}

xvfb_start() {
    Xvfb -displayfd 3 -screen 0 "$1" -dpi 96 -nolisten tcp 3>"$work/display" 2>"$work/xvfb.log" &
    xvfb_pid=$!
    wait_for "X server" 60 harness_display_ready
    DISPLAY=":$(head -n1 "$work/display")"
    export DISPLAY
    mkdir -m 700 "$work/runtime"
}
harness_display_ready() {
    [ -s "$work/display" ] &&
        DISPLAY=":$(head -n1 "$work/display")" xdotool getdisplaygeometry >/dev/null 2>&1
}

install_station() {
    if [ -d "$1" ]; then
        cmake --install "$1" --prefix "$work/prefix" >"$work/install.log"
        station=$work/prefix/bin/tarnwick
        [ -x "$station" ] || fail "cmake --install put no station at $station"
    else
        station=$1
    fi
}

bench_holds() {
    printf '%s\n' "$1" >"$work/bench.json.new"
    mv "$work/bench.json.new" "$work/bench.json"
}

shot() {
    import -window "${2:-$window}" "png:$shots/$1.png"
}

colours() {
    convert "$shots/$1.png" -crop "$2" +repage -depth 8 -format %c histogram:info:- | sort -rn
}

# Not piped into grep -q: grep stops at the first match, and with pipefail the writer's SIGPIPE
# would fail a region that has the colour.
region_is() {
    local lines
    lines=$(colours "$1" "$2")
    [ "$(wc -l <<<"$lines")" -eq 1 ] && grep -q "($3)" <<<"$lines"
}
region_has() {
    local lines
    lines=$(colours "$1" "$2")
    grep -q "($3)" <<<"$lines"
}

darkest() {
    convert "$shots/$1.png" -crop "$2" +repage -colorspace Gray -depth 8 \
        -format '%[fx:int(255*minima)]' info:
}

same_region() {
    local a b
    a=$(convert "$shots/$1.png" -crop "$3" +repage -depth 8 rgb:- | md5sum)
    b=$(convert "$shots/$2.png" -crop "$3" +repage -depth 8 rgb:- | md5sum)
    [ "$a" = "$b" ]
}

station_with_display() {
    env -u LD_LIBRARY_PATH QT_QPA_PLATFORM=xcb XDG_RUNTIME_DIR="$work/runtime" \
        XDG_CONFIG_HOME="$work/config" XDG_DATA_HOME="$work/data" XDG_CACHE_HOME="$work/cache" \
        VESKOR_BENCH="$work/bench.json" "$station" >"$work/station.log" 2>&1 &
    station_pid=$!
    main=$(timeout 120 xdotool search --sync --onlyvisible --name '^Pelandor Fast Production Test$' |
        head -n1) || true
    [ -n "$main" ] || fail "no main window within 120 s"
    display=$(timeout 120 xdotool search --sync --onlyvisible --name '^Tarnwick operator display' |
        head -n1) || true
    [ -n "$display" ] || fail "no operator display beside the main window within 120 s"
}
