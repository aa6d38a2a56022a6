-- Schema version 7: each station's heartbeat in the central store, written by its forwarder, so the
-- line sees which stations are alive, testing or idle, and which fell silent.
--
-- last_seen: when the station last reported (its own UTC clock, ISO 8601 with milliseconds).
-- state: RUNNING while the station has a run open, IDLE otherwise.
-- last_verdict, last_serial: the station's latest finished run ("" when it has none).
-- last_sent_at: when the forwarder last had a run committed here ("" before the first), so a
-- reader notices new runs by asking this small table.
-- Used by the central store only; empty in a station's embedded store.
CREATE TABLE station_heartbeat (
    station TEXT PRIMARY KEY,
    last_seen TEXT NOT NULL,
    state TEXT NOT NULL,
    last_verdict TEXT NOT NULL DEFAULT '',
    last_serial TEXT NOT NULL DEFAULT '',
    last_sent_at TEXT NOT NULL DEFAULT ''
);
