#!/usr/bin/env bash
# Yield and Pareto over a large record, for the line (PostgreSQL) and a station (SQLite), as
# tarnwick-results answers them: seeds the stores with set-based SQL, then times each question
# (wall time of the whole program, best of three).
#
#   line_queries.sh BIN_DIR WORK_DIR [--runs N] [--stations S] [--sqlite-runs M] [--keep]
#
# BIN_DIR holds tarnwick-results; WORK_DIR (created, then emptied at the end) holds the throwaway
# PostgreSQL server (tests/central/pg_server.sh), the SQLite store and the settings. Defaults:
# 1,000,000 runs of 200 stations on PostgreSQL, 100,000 runs on SQLite. The seeding runs niced.
# --keep leaves the server running and the stores in place (stop it with pg_server.sh cleanup
# WORK_DIR/pg.env).
set -euo pipefail
bin=${1:?bin dir}
work=${2:?work dir}
shift 2
runs=1000000
stations=200
sqlite_runs=100000
keep=false
while [ $# -gt 0 ]; do
    case "$1" in
    --runs) runs=$2; shift 2 ;;
    --stations) stations=$2; shift 2 ;;
    --sqlite-runs) sqlite_runs=$2; shift 2 ;;
    --keep) keep=true; shift ;;
    *) echo "line_queries.sh: unknown argument $1" >&2; exit 64 ;;
    esac
done
here=$(cd "$(dirname "$0")" && pwd)
server="$here/../../tests/central/pg_server.sh"
results="$bin/tarnwick-results"

mkdir -p "$work"
work=$(cd "$work" && pwd)
state="$work/pg.env"
# Stops the server (while its folder is still there to name it), then removes the work files.
cleanup() {
    $keep && return 0
    bash "$server" cleanup "$state" || true
    rm -rf "$work/tmp" "$work/station.sqlite"*
}
trap cleanup EXIT
mkdir -p "$work/tmp" "$work/config/Tarnwick"
chmod 755 "$work" "$work/tmp"
# The server's folder in the system's temporary folder: run as root, the server runs as "nobody",
# which may not reach into the build tree (a checkout in a private folder).
bash "$server" setup "$state"
source "$state"
export PGPASSFILE=$PG_PASSFILE XDG_CONFIG_HOME="$work/config" XDG_DATA_HOME="$work/data"
cat > "$work/config/Tarnwick/tarnwick.conf" <<CONF
[central]
host=127.0.0.1
port=$PG_PORT
database=line
user=tarnwick
sslmode=disable
CONF
psql_line() { nice psql -q -v ON_ERROR_STOP=1 -h 127.0.0.1 -p "$PG_PORT" -U tarnwick "$@"; }
psql_line -d postgres -c "CREATE DATABASE line"
"$results" central migrate

# The statements that compute the kept figures (schema version 9) from the stored runs: the seed
# below runs with the store's triggers off, one set-based pass each instead of a trigger per row.
kept_figures=$(sed -n '/^-- kept figures: begin/,/^-- kept figures: end/p' \
    "$here/../../results/schema/009_kept_production.sql")

# One run every 3 s; about one unit in ten is tested twice (the second time at another station);
# one run in a hundred has no serial; one in twenty fails, a few are refused, aborted or
# interrupted. Every run that started has five phases; a failed one has one failing phase and a
# suspect line.
echo "seeding $runs runs of $stations stations into PostgreSQL"
psql_line -d line <<SQL
-- The months the seed spans get their partitions first, so the rows go straight into them.
SELECT tarnwick_add_month(to_char(d, 'YYYY-MM')) FROM generate_series(timestamp '2026-01-01',
    timestamp '2026-01-01' + $runs * interval '3 seconds', interval '1 month') AS d;
SET session_replication_role = replica;
INSERT INTO runs (run_id, station, program_version, device_library, started_at, ended_at,
    run_kind, planned_tests, clock_step, serial, ref_identified, verdict, reason, locked_up,
    result_log, detail_log, diagnosis, attempt)
SELECT 'run-' || lpad(i::text, 8, '0'), 'st' || (i % $stations), '0.1.0', 'libVESKOR.so',
    to_char(timestamp '2026-01-01' + i * interval '3 seconds', 'YYYY-MM-DD"T"HH24:MI:SS.MS"Z"'),
    to_char(timestamp '2026-01-01' + i * interval '3 seconds' + interval '2 seconds',
            'YYYY-MM-DD"T"HH24:MI:SS.MS"Z"'),
    'full', '0,1,2,3', 1,
    CASE WHEN i % 100 = 0 THEN '' ELSE 'SN' || (i * 9 / 10) END, 1,
    CASE WHEN i % 97 = 0 THEN 'REFUSED' WHEN i % 89 = 0 THEN 'ABORTED'
         WHEN i % 83 = 0 THEN 'INTERRUPTED' WHEN (i / 7) % 20 = 3 THEN 'FAIL' ELSE 'PASS' END,
    '', 0, 'Overall', '', '[]', 1
FROM generate_series(1, $runs) AS i;
WITH s(seq, phase) AS (VALUES (0, 'Basic Config'), (1, 'Write ABC, Read D'),
    (2, 'Write D, Read ABC'), (3, 'Fast DIO test 0'), (4, 'FIFO check'))
INSERT INTO phases (run_id, seq, phase, verdict, duration_ms, evidence, run_started_at)
SELECT r.run_id, s.seq, s.phase,
    CASE WHEN r.verdict = 'FAIL' AND s.seq = substr(r.run_id, 5)::int % 5 THEN 'FAIL'
         ELSE 'PASS' END, 12.5, '{}', r.started_at
FROM runs r CROSS JOIN s WHERE r.verdict <> 'REFUSED';
INSERT INTO suspect_lines (run_id, seq, bit, fault, place, run_started_at)
SELECT r.run_id, 0, substr(r.run_id, 5)::int % 32,
    CASE substr(r.run_id, 5)::int % 3 WHEN 0 THEN 'stuck high' WHEN 1 THEN 'stuck low'
         ELSE 'open' END, 'board under test', r.started_at
FROM runs r WHERE r.verdict = 'FAIL';
SET session_replication_role = origin;
TRUNCATE run_counts, line_units, station_units, unit_counts, pareto_phases, pareto_lines;
$kept_figures
VACUUM ANALYZE;
SQL

# Here the triggers keep the figures row by row, as the recorder's writes do.
echo "seeding $sqlite_runs runs into SQLite"
store="$work/station.sqlite"
: > "$store"
"$results" --results "$store" list --limit 1 >/dev/null
nice sqlite3 "$store" <<SQL
BEGIN;
WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < $sqlite_runs)
INSERT INTO runs (run_id, station, program_version, device_library, started_at, ended_at,
    run_kind, planned_tests, clock_step, serial, ref_identified, verdict, reason, locked_up,
    result_log, detail_log, diagnosis, attempt)
SELECT 'run-' || substr('00000000' || i, -8), 'st1', '0.1.0', 'libVESKOR.so',
    strftime('%Y-%m-%dT%H:%M:%S', '2026-01-01', '+' || (i * 3) || ' seconds') || '.000Z',
    strftime('%Y-%m-%dT%H:%M:%S', '2026-01-01', '+' || (i * 3 + 2) || ' seconds') || '.000Z',
    'full', '0,1,2,3', 1,
    CASE WHEN i % 100 = 0 THEN '' ELSE 'SN' || (i * 9 / 10) END, 1,
    CASE WHEN i % 97 = 0 THEN 'REFUSED' WHEN i % 89 = 0 THEN 'ABORTED'
         WHEN i % 83 = 0 THEN 'INTERRUPTED' WHEN (i / 7) % 20 = 3 THEN 'FAIL' ELSE 'PASS' END,
    '', 0, 'Overall', '', '[]', 1
FROM n;
WITH s(seq, phase) AS (VALUES (0, 'Basic Config'), (1, 'Write ABC, Read D'),
    (2, 'Write D, Read ABC'), (3, 'Fast DIO test 0'), (4, 'FIFO check'))
INSERT INTO phases (run_id, seq, phase, verdict, duration_ms, evidence)
SELECT r.run_id, s.seq, s.phase,
    CASE WHEN r.verdict = 'FAIL' AND s.seq = CAST(substr(r.run_id, 5) AS INTEGER) % 5 THEN 'FAIL'
         ELSE 'PASS' END, 12.5, '{}'
FROM runs r CROSS JOIN s WHERE r.verdict <> 'REFUSED';
INSERT INTO suspect_lines (run_id, seq, bit, fault, place)
SELECT r.run_id, 0, CAST(substr(r.run_id, 5) AS INTEGER) % 32,
    CASE CAST(substr(r.run_id, 5) AS INTEGER) % 3 WHEN 0 THEN 'stuck high'
         WHEN 1 THEN 'stuck low' ELSE 'open' END, 'board under test'
FROM runs r WHERE r.verdict = 'FAIL';
COMMIT;
ANALYZE;
SQL

# Best of three wall times of one command, in seconds.
best() {
    local best_ms="" start end ms
    for _ in 1 2 3; do
        start=$(date +%s%N)
        "$@" >/dev/null
        end=$(date +%s%N)
        ms=$(( (end - start) / 1000000 ))
        if [ -z "$best_ms" ] || [ "$ms" -lt "$best_ms" ]; then best_ms=$ms; fi
    done
    printf '%d.%03d' $((best_ms / 1000)) $((best_ms % 1000))
}

echo "load average before: $(cut -d' ' -f1-3 /proc/loadavg)"
printf '%-44s %s\n' "question" "best of 3, s"
printf '%-44s %s\n' "PostgreSQL, $runs runs: --central yield" "$(best "$results" --central yield)"
printf '%-44s %s\n' "PostgreSQL: --central yield --station st7" \
    "$(best "$results" --central yield --station st7)"
printf '%-44s %s\n' "PostgreSQL: --central pareto" "$(best "$results" --central pareto)"
printf '%-44s %s\n' "PostgreSQL: --central pareto --station st7" \
    "$(best "$results" --central pareto --station st7)"
# A time filter reads only its months' partitions (the seed's last month here).
last_month=$(psql_line -d line -Atc "SELECT max(substr(started_at, 1, 7)) FROM runs")
printf '%-44s %s\n' "PostgreSQL: --central yield --since $last_month" \
    "$(best "$results" --central yield --since "$last_month-01")"
printf '%-44s %s\n' "PostgreSQL: --central pareto --since $last_month" \
    "$(best "$results" --central pareto --since "$last_month-01")"
echo "partitions a --since $last_month question reads (EXPLAIN):"
psql_line -d line -Atc "EXPLAIN SELECT COUNT(*) FROM runs r WHERE r.started_at >= '$last_month-01'" |
    grep -o 'on [a-z_0-9]*' | sort -u | sed 's/^/  /'
printf '%-44s %s\n' "SQLite, $sqlite_runs runs: yield" "$(best "$results" --results "$store" yield)"
printf '%-44s %s\n' "SQLite: yield --serial SN4500" \
    "$(best "$results" --results "$store" yield --serial SN4500)"
printf '%-44s %s\n' "SQLite: pareto" "$(best "$results" --results "$store" pareto)"
echo "load average after: $(cut -d' ' -f1-3 /proc/loadavg)"

# The kept figures must be those counted over the runs (a time in the question counts them).
same() {
    if ! diff <("$results" "$@") <("$results" "$@" --since 2000-01-01) >/dev/null; then
        echo "line_queries.sh: kept and counted figures differ for: $*" >&2
        exit 1
    fi
}
same --central yield
same --central pareto
same --results "$store" yield
same --results "$store" pareto
echo "kept figures equal the counted ones"
