-- Schema version 1 of the results store. The embedded store (SQLite) and the central one
-- (PostgreSQL) run the same statements: only portable types and syntax here. Statements end
-- with ";" at the end of a line, and the migration step splits them there; comments are whole lines.
--
-- Times are ISO 8601 in UTC with milliseconds ("2026-12-16T05:04:31.123Z"), so text order is time
-- order. Masks and words in evidence are upper-case hexadecimal text, as the logs write them.

CREATE TABLE schema_version (
    version INTEGER NOT NULL
);

-- One row per run, opened when the run starts (verdict RUNNING) and closed when it ends.
-- verdict: RUNNING, PASS, FAIL, REFUSED (never started; reason says why), ABORTED (the program
-- died during the run; closed at the next start), INTERRUPTED (stopped by the operator or a signal).
CREATE TABLE runs (
    run_id TEXT PRIMARY KEY,
    station TEXT NOT NULL,
    program_version TEXT NOT NULL,
    device_library TEXT NOT NULL,
    started_at TEXT NOT NULL,
    ended_at TEXT,
    run_kind TEXT NOT NULL,
    planned_tests TEXT NOT NULL,
    clock_step INTEGER NOT NULL,
    serial TEXT NOT NULL,
    ref_index INTEGER,
    uut_index INTEGER,
    ref_product_code INTEGER,
    uut_product_code INTEGER,
    ref_identified INTEGER NOT NULL,
    verdict TEXT NOT NULL,
    reason TEXT NOT NULL,
    locked_up INTEGER NOT NULL,
    result_log TEXT NOT NULL,
    detail_log TEXT NOT NULL,
    diagnosis TEXT NOT NULL
);

CREATE INDEX runs_by_serial ON runs (serial, started_at);

CREATE INDEX runs_by_start ON runs (started_at);

CREATE INDEX runs_by_station ON runs (station, started_at);

-- One row per phase that ended, committed as it ends. seq counts the run's phases from 0.
-- phase: "Basic Config", "Write ABC, Read D", "Write D, Read ABC", "Fast DIO test N", "FIFO check".
-- verdict: PASS, FAIL, SKIPPED, WARNING. evidence: the phase's evidence as a JSON object.
CREATE TABLE phases (
    run_id TEXT NOT NULL,
    seq INTEGER NOT NULL,
    phase TEXT NOT NULL,
    test INTEGER,
    verdict TEXT NOT NULL,
    duration_ms DOUBLE PRECISION NOT NULL,
    evidence TEXT NOT NULL,
    PRIMARY KEY (run_id, seq)
);

-- The run's diagnosis, one row per suspect line (for counting failing lines across runs).
CREATE TABLE suspect_lines (
    run_id TEXT NOT NULL,
    seq INTEGER NOT NULL,
    bit INTEGER NOT NULL,
    paired_bit INTEGER,
    fault TEXT NOT NULL,
    place TEXT NOT NULL,
    PRIMARY KEY (run_id, seq)
);

-- Runs this store has handed on to the central store, and when the central store committed them.
-- Used by a station's embedded store only; empty in the central one.
CREATE TABLE forwarded (
    run_id TEXT PRIMARY KEY,
    sent_at TEXT NOT NULL
);

INSERT INTO schema_version (version) VALUES (1);
