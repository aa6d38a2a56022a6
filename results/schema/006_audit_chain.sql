-- Schema version 6: the audit trail and the hash chain that makes edits to the record visible.
--
-- Every finished run and every audit record of a station is a link of the station's chain:
-- chain_seq counts the station's links from 1, prev_id and prev_hash name the link before it
-- ("" and 64 zeros for the first), record_hash is SHA-256 over the record's content and
-- prev_hash (results/audit_chain.h). A run is chained when it becomes final; a run still RUNNING
-- has NULL chain columns. A final run that changes later (a fixture mark, a late verdict) leaves
-- an audit record "record.superseded" naming its old link, and is chained again at the end.
--
-- audit: what people did at the station (logins, wrong passwords, profile releases,
-- confirmations); detail is a JSON object; recorded_at is UTC ISO 8601 with milliseconds.
CREATE TABLE audit (
    audit_id TEXT PRIMARY KEY,
    station TEXT NOT NULL,
    recorded_at TEXT NOT NULL,
    kind TEXT NOT NULL,
    actor TEXT NOT NULL,
    detail TEXT NOT NULL,
    chain_seq BIGINT NOT NULL,
    prev_id TEXT NOT NULL,
    prev_hash TEXT NOT NULL,
    record_hash TEXT NOT NULL
);

CREATE UNIQUE INDEX audit_by_chain ON audit (station, chain_seq);

ALTER TABLE runs ADD COLUMN chain_seq BIGINT;
ALTER TABLE runs ADD COLUMN prev_id TEXT;
ALTER TABLE runs ADD COLUMN prev_hash TEXT;
ALTER TABLE runs ADD COLUMN record_hash TEXT;

CREATE INDEX runs_by_chain ON runs (station, chain_seq);

-- Runs recorded before the store kept a chain: the check names them apart, as not verifiable.
CREATE TABLE chain_legacy (
    run_id TEXT PRIMARY KEY
);

INSERT INTO chain_legacy (run_id) SELECT run_id FROM runs WHERE verdict <> 'RUNNING';

-- Audit records this store has handed on to the central store (a station's store only).
CREATE TABLE audit_forwarded (
    audit_id TEXT PRIMARY KEY,
    sent_at TEXT NOT NULL
);
