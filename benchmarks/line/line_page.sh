#!/usr/bin/env bash
# The line's page over a large central store: seeds it with set-based SQL, starts tarnwick-line
# and times what a viewer waits for: the page's first load, each API answer, an update after a
# run's commit, and the API's answers while 50 viewers poll at once. Last, the forwarders' ingest
# beside the page: 3 stations send a backlog of M runs each (bench_line_ingest), twice without
# viewers and twice while the viewers poll, alternately.
#
#   line_page.sh BIN_DIR WORK_DIR [--runs N] [--stations S] [--viewers V] [--seconds T]
#                [--ingest-runs M] [--shift-start HH:MM] [--keep] [--snapshot-only]
#
# BIN_DIR holds tarnwick-line, tarnwick-results and bench_line_ingest; WORK_DIR (created, then emptied at the end)
# holds the throwaway PostgreSQL server (tests/central/pg_server.sh) and the settings. Defaults:
# 1,000,000 runs of 200 stations, one run every 3 s up to now; 50 viewers for 20 s; M = 300; the
# page's own shift starts (06:00, 14:00, 22:00 UTC), or one shift a day from HH:MM UTC, e.g. 8 hours
# before now for a page late in its shift whatever the time of day. The
# seeding runs niced. tarnwick-line reads under a login of its own with the readers' role. Times are curl's, from request to the answer's last byte.
# --snapshot-only stops after the first snapshot (kept in WORK_DIR/first-snapshot.json): with
# --keep, the store is left for another tarnwick-line to be timed on.
set -euo pipefail
bin=${1:?bin dir}
work=${2:?work dir}
shift 2
runs=1000000
stations=200
viewers=50
seconds=20
ingest_runs=300
keep=false
snapshot_only=false
shift_start=""
while [ $# -gt 0 ]; do
    case "$1" in
    --runs) runs=$2; shift 2 ;;
    --stations) stations=$2; shift 2 ;;
    --viewers) viewers=$2; shift 2 ;;
    --seconds) seconds=$2; shift 2 ;;
    --ingest-runs) ingest_runs=$2; shift 2 ;;
    --shift-start) shift_start=$2; shift 2 ;;
    --keep) keep=true; shift ;;
    --snapshot-only) snapshot_only=true; shift ;;
    *) echo "line_page.sh: unknown argument $1" >&2; exit 64 ;;
    esac
done
here=$(cd "$(dirname "$0")" && pwd)
server="$here/../../tests/central/pg_server.sh"

mkdir -p "$work"
work=$(cd "$work" && pwd)
state="$work/pg.env"
line_pid=""
poll_pid=""
cleanup() {
    if [ -n "$poll_pid" ]; then
        kill "$poll_pid" 2>/dev/null || true
        wait "$poll_pid" 2>/dev/null || true
    fi
    if [ -n "$line_pid" ]; then
        kill "$line_pid" 2>/dev/null || true
        wait "$line_pid" 2>/dev/null || true
    fi
    if $keep; then return 0; fi
    bash "$server" cleanup "$state" || true
    rm -rf "$work/tmp" "$work/viewers"
}
trap cleanup EXIT
mkdir -p "$work/tmp" "$work/config/Tarnwick" "$work/viewers"
chmod 755 "$work" "$work/tmp"
# The server's folder in the system's temporary folder: run as root, the server runs as "nobody",
# which may not reach into the build tree (a checkout in a private folder).
bash "$server" setup "$state"
source "$state"
export PGPASSFILE=$PG_PASSFILE XDG_CONFIG_HOME="$work/config" XDG_DATA_HOME="$work/data"
settings="$work/config/Tarnwick/tarnwick.conf"
cat > "$settings" <<CONF
[central]
host=127.0.0.1
port=$PG_PORT
database=line
user=tarnwick
sslmode=disable

[line]
user=line_page
port=0
CONF
if [ -n "$shift_start" ]; then
    echo "shift_starts=$shift_start" >> "$settings"
fi
psql_line() { nice psql -q -v ON_ERROR_STOP=1 -h 127.0.0.1 -p "$PG_PORT" -U tarnwick "$@"; }
psql_line -d postgres -c "CREATE DATABASE line"
# The page's own login, given the readers' role by migrate (line/user).
reader_password=$(head -c 18 /dev/urandom | base64 | tr -d '/+=')
psql_line -d postgres -c "CREATE ROLE line_page LOGIN PASSWORD '$reader_password'"
"$bin/tarnwick-results" central migrate >/dev/null

# As benchmarks/records/line_queries.sh seeds, ending now: one run every 3 s, one unit in ten tested
# twice, one run in a hundred without a serial, one in twenty failing with a suspect line.
# The statements that compute the kept figures from the stored runs: the seed runs with the store's
# triggers off, one set-based pass each instead of a trigger per row.
kept_figures=$(sed -n '/^-- kept figures: begin/,/^-- kept figures: end/p' \
    "$here/../../results/schema/009_kept_production.sql")

echo "seeding $runs runs of $stations stations"
start_seed=$(date +%s)
psql_line -d line <<SQL
-- The months the seed spans get their partitions first, so the rows go straight into them.
SELECT tarnwick_add_month(to_char(d, 'YYYY-MM')) FROM generate_series(
    timezone('UTC', now()) - $runs * interval '3 seconds', timezone('UTC', now()),
    interval '1 month') AS d;
SET session_replication_role = replica;
INSERT INTO runs (run_id, station, program_version, device_library, started_at, ended_at,
    run_kind, planned_tests, clock_step, serial, uut_product_code, ref_identified, verdict, reason,
    locked_up, result_log, detail_log, diagnosis, attempt)
SELECT md5(i::text)::uuid::text, 'st' || (i % $stations), '0.1.0', 'libVESKOR.so',
    to_char(timezone('UTC', now()) - ($runs - i) * interval '3 seconds', 'YYYY-MM-DD"T"HH24:MI:SS.MS"Z"'),
    to_char(timezone('UTC', now()) - ($runs - i) * interval '3 seconds' + interval '2 seconds',
            'YYYY-MM-DD"T"HH24:MI:SS.MS"Z"'),
    'full', '0,1,2,3', 1,
    CASE WHEN i % 100 = 0 THEN '' ELSE 'SN' || (i * 9 / 10) END, 32780 + i % 4, 1,
    CASE WHEN i % 97 = 0 THEN 'REFUSED' WHEN i % 89 = 0 THEN 'ABORTED'
         WHEN i % 83 = 0 THEN 'INTERRUPTED' WHEN (i / 7) % 20 = 3 THEN 'FAIL' ELSE 'PASS' END,
    '', 0, 'Overall', '', '[]', 1
FROM generate_series(1, $runs) AS i;
WITH s(seq, phase) AS (VALUES (0, 'Basic Config'), (1, 'Write ABC, Read D'),
    (2, 'Write D, Read ABC'), (3, 'Fast DIO test 0'), (4, 'FIFO check'))
INSERT INTO phases (run_id, seq, phase, verdict, duration_ms, evidence, run_started_at)
SELECT r.run_id, s.seq, s.phase,
    CASE WHEN r.verdict = 'FAIL' AND s.seq = length(r.serial) % 5 THEN 'FAIL' ELSE 'PASS' END,
    12.5, '{}', r.started_at
FROM runs r CROSS JOIN s WHERE r.verdict <> 'REFUSED';
INSERT INTO suspect_lines (run_id, seq, bit, fault, place, run_started_at)
SELECT r.run_id, 0, abs(hashtext(r.run_id)) % 32, 'stuck high', 'board under test', r.started_at
FROM runs r WHERE r.verdict = 'FAIL';
SET session_replication_role = origin;
TRUNCATE run_counts, line_units, station_units, unit_counts, pareto_phases, pareto_lines;
$kept_figures
INSERT INTO station_heartbeat (station, last_seen, state, last_verdict, last_serial, last_sent_at)
SELECT 'st' || s, to_char(timezone('UTC', now()), 'YYYY-MM-DD"T"HH24:MI:SS.MS"Z"'), 'IDLE',
    'PASS', 'SN' || s, to_char(timezone('UTC', now()), 'YYYY-MM-DD"T"HH24:MI:SS.MS"Z"')
FROM generate_series(0, $stations - 1) AS s;
VACUUM ANALYZE;
SQL
echo "seeded in $(( $(date +%s) - start_seed )) s"

PGPASSWORD=$reader_password "$bin/tarnwick-line" --settings "$settings" > "$work/line.out" 2> "$work/line.err" &
line_pid=$!
url=""
for _ in $(seq 1 600); do
    url=$(sed -n 's/^tarnwick-line: serving \([^ ]*\) from.*/\1/p' "$work/line.out")
    [ -n "$url" ] && break
    kill -0 "$line_pid" 2>/dev/null || { cat "$work/line.err" >&2; exit 1; }
    sleep 0.1
done
[ -n "$url" ] || { echo "line_page.sh: tarnwick-line did not start" >&2; exit 1; }
t0=$(date +%s%N)
until curl -sf "${url}api/line" | grep -q '"stations"'; do sleep 0.05; done
echo "first snapshot made $(( ($(date +%s%N) - t0) / 1000000 )) ms after the server listened"
if $snapshot_only; then
    curl -sf "${url}api/line" > "$work/first-snapshot.json"
    exit 0
fi

# Seconds (curl's time_total) of one GET, and its status.
timed() { curl -s -o /dev/null -w '%{http_code} %{time_total}\n' "$1"; }
# Worst of five.
worst() {
    local worst=0 t
    for _ in 1 2 3 4 5; do
        read -r code t < <(timed "$1")
        [ "$code" = 200 ] || { echo "line_page.sh: $1 answered $code" >&2; exit 1; }
        worst=$(awk -v a="$worst" -v b="$t" 'BEGIN { print (b > a) ? b : a }')
    done
    printf '%.0f ms' "$(awk -v t="$worst" 'BEGIN { print t * 1000 }')"
}
run_id=$(psql_line -d line -At -c "SELECT run_id FROM runs WHERE verdict = 'FAIL' ORDER BY started_at DESC LIMIT 1")
echo
echo "| request | worst of five |"
echo "|---|---|"
for path in "" line.css line.js chart.js api/version api/line "api/run/$run_id"; do
    echo "| /${path/$run_id/RUN_ID} | $(worst "$url$path") |"
done
first=$(curl -s -o /dev/null -w '%{time_total}\n' "$url" "${url}line.css" "${url}line.js" "${url}chart.js" \
        "${url}api/version" "${url}api/line" | awk '{ s += $1 } END { printf "%.0f", s * 1000 }')
echo "| first load, the six requests one after another | $first ms |"

# A run committed now: how long until the API's version moves (the page asks twice a second).
echo
for n in 1 2 3; do
    before=$(curl -s "${url}api/version")
    psql_line -d line -c "INSERT INTO runs (run_id, station, program_version, device_library,
        started_at, ended_at, run_kind, planned_tests, clock_step, serial, ref_identified, verdict,
        reason, locked_up, result_log, detail_log, diagnosis)
        VALUES (md5(random()::text)::uuid::text, 'st1', '0.1.0', 'libVESKOR.so',
        to_char(timezone('UTC', now()), 'YYYY-MM-DD\"T\"HH24:MI:SS.MS\"Z\"'),
        to_char(timezone('UTC', now()), 'YYYY-MM-DD\"T\"HH24:MI:SS.MS\"Z\"'),
        'full', '0', 1, 'NEW$n', 1, 'PASS', '', 0, 'Overall: PASS', '', '[]')"
    committed=$(date +%s%N)
    until [ "$(curl -s "${url}api/version")" != "$before" ]; do sleep 0.02; done
    echo "run $n committed: the API's version moved after $(( ($(date +%s%N) - committed) / 1000000 )) ms"
done

# Viewers that poll as the page does, at the worst: every half second each of them asks the version
# and, as though it had moved every time, fetches the snapshot; one curl process asks for all of
# them at once (--parallel), so the client costs little beside the server. Only each answer's
# status and time are kept (a body that reaches the output anyway is cut off).
echo
echo "/api/line is $(curl -s "${url}api/line" | wc -c) bytes, $(curl -s -H "Accept-Encoding: deflate" "${url}api/line" | wc -c) deflated"
echo "$viewers viewers for $seconds s"
urls=()
for _ in $(seq 1 "$viewers"); do
    urls+=(-o /dev/null "${url}api/version" -o /dev/null "${url}api/line")
done
# One round of every viewer's two requests, then half a second's pause; the answers' status and
# time go to $1.
poll_round() {
    curl -s --compressed --no-progress-meter -Z --parallel-max "$viewers" -w '%{http_code} %{time_total}\n' \
        "${urls[@]}" 2>/dev/null | grep -oE '[0-9]{3} [0-9.]+$' >> "$1"
    sleep 0.5
}
busy_start=$(awk '{ print $14 + $15 }' "/proc/$line_pid/stat")
end=$(( $(date +%s) + seconds ))
while [ "$(date +%s)" -lt "$end" ]; do
    poll_round "$work/viewers/times"
done
busy_end=$(awk '{ print $14 + $15 }' "/proc/$line_pid/stat")
if grep -qv '^200 ' "$work/viewers/times"; then
    echo "line_page.sh: some answers were not 200" >&2
    exit 1
fi
awk '{ print $2 }' "$work/viewers/times" | sort -n | awk '{ a[NR] = $1 } END {
    printf "answers %d, median %.0f ms, 95th %.0f ms, worst %.0f ms\n", NR, a[int(NR * 0.5)] * 1000,
        a[int(NR * 0.95)] * 1000, a[NR] * 1000 }'
echo "tarnwick-line's CPU during the viewers: $(( (busy_end - busy_start) * 1000 / $(getconf CLK_TCK) / seconds )) ms per second"

# The forwarders' ingest beside the page: the same backlog sent by 3 stations with no viewer, then
# with the viewers polling all the while, twice each, alternately (the machine's other load drifts).
echo
echo "ingest: 3 forwarders, $ingest_runs runs each, into the store above"
for round in 1 2; do
    for with in 0 "$viewers"; do
        if [ "$with" -gt 0 ]; then
            rm -f "$work/viewers/stop"
            # The viewers' own CPU (curl's, this machine's cores shared with the forwarders and
            # the server) goes to a file when they stop.
            (
                while [ ! -e "$work/viewers/stop" ]; do poll_round "$work/viewers/ingest-times" || true; done
                times > "$work/viewers/cpu"
            ) &
            poll_pid=$!
        fi
        printf '%s viewers: ' "$with"
        busy_start=$(awk '{ print $14 + $15 }' "/proc/$line_pid/stat")
        "$bin/bench_line_ingest" --port "$PG_PORT" --database line --forwarders 3 \
            --runs-each "$ingest_runs" --prefix "ingest$round-$with" | tr -d '\n'
        busy_end=$(awk '{ print $14 + $15 }' "/proc/$line_pid/stat")
        printf "; tarnwick-line's CPU %s ms" "$(( (busy_end - busy_start) * 1000 / $(getconf CLK_TCK) ))"
        if [ -n "$poll_pid" ]; then
            touch "$work/viewers/stop"
            wait "$poll_pid"
            poll_pid=""
            printf "; the viewers' curl CPU (user, system) %s" "$(tail -n 1 "$work/viewers/cpu")"
        fi
        echo
    done
done
if [ -s "$work/viewers/ingest-times" ] && grep -qv '^200 ' "$work/viewers/ingest-times"; then
    echo "line_page.sh: some answers during the ingest were not 200" >&2
    exit 1
fi
