-- Schema version 8 on the line's PostgreSQL store: log text kept compressed, and the runs kept in
-- monthly partitions, so that a time filter reads only its months and a month past the retention
-- setting is dropped whole ("tarnwick-central retention"), never deleted row by row.
--
-- result_log_compressed, detail_log_compressed: as on the station's store (its SQLite file of
-- this version): the logs compressed, NULL for runs sent before, which keep their plain text.
ALTER TABLE runs ADD COLUMN result_log_compressed BYTEA;
ALTER TABLE runs ADD COLUMN detail_log_compressed BYTEA;

-- runs is partitioned by started_at, phases and suspect_lines by run_started_at, the start of
-- their run (the sender fills it), so a run and its rows live in the same month. Times compare in
-- the "C" collation: byte order, which is time order for these ISO 8601 texts whatever the
-- server's locale, and the order of the partitions' bounds ('2026-12' up to '2027-01').
-- A partitioned table's key is in its primary key: a run is (run_id, started_at), a phase
-- (run_id, seq, run_started_at); the sender's insert-or-update names those columns.
-- The kept counts' triggers go while the tables are rebuilt and come back on the new ones, below.
DROP TRIGGER runs_summary ON runs;
DROP TRIGGER phases_pareto ON phases;
DROP TRIGGER suspect_lines_pareto ON suspect_lines;
ALTER TABLE runs ALTER COLUMN started_at TYPE TEXT COLLATE "C";

-- The month `month` ('2026-12') as partitions runs_2026_12, phases_2026_12 and
-- suspect_lines_2026_12, unless they exist: rows of that month waiting in a DEFAULT partition
-- move into them. True when it made them. One caller at a time (an advisory lock to the end of the
-- caller's transaction); the migration, "central migrate", "central retention" and the forwarder
-- call it.
CREATE FUNCTION tarnwick_add_month(month TEXT) RETURNS BOOLEAN LANGUAGE plpgsql AS $$
DECLARE
    first_day DATE;
    lo TEXT;
    hi TEXT;
    part TEXT;
    t RECORD;
    made BOOLEAN := FALSE;
BEGIN
    IF month IS NULL OR month !~ '^[1-9][0-9]{3}-(0[1-9]|1[0-2])$' THEN
        RAISE EXCEPTION 'not a month (YYYY-MM): %', month;
    END IF;
    PERFORM pg_advisory_xact_lock(1952543343);
    first_day := to_date(month || '-01', 'YYYY-MM-DD');
    lo := to_char(first_day, 'YYYY-MM');
    hi := to_char(first_day + INTERVAL '1 month', 'YYYY-MM');
    FOR t IN SELECT * FROM (VALUES ('runs', 'started_at', 1), ('phases', 'run_started_at', 2),
                                   ('suspect_lines', 'run_started_at', 3)) AS v(name, key, ord)
             ORDER BY ord
    LOOP
        part := t.name || '_' || replace(lo, '-', '_');
        CONTINUE WHEN to_regclass(quote_ident(part)) IS NOT NULL;
        EXECUTE format('CREATE TABLE %I (LIKE %I INCLUDING ALL EXCLUDING INDEXES)', part, t.name);
        EXECUTE format('WITH moved AS (DELETE FROM %I WHERE %I >= %L AND %I < %L RETURNING *) '
                       'INSERT INTO %I SELECT * FROM moved',
                       t.name || '_default', t.key, lo, t.key, hi, part);
        EXECUTE format('ALTER TABLE %I ATTACH PARTITION %I FOR VALUES FROM (%L) TO (%L)',
                       t.name, part, lo, hi);
        made := TRUE;
    END LOOP;
    RETURN made;
END
$$;

-- The three tables made again as partitioned tables of the same columns (with whatever columns,
-- defaults and indexes earlier versions gave them), each with a DEFAULT partition for a row of a
-- month that has no partition yet; a partition for each month the old rows hold and for this
-- month and the three after it; the rows copied in and the old tables dropped, all in the
-- migration's one transaction.
DO $$
DECLARE
    t RECORD;
    m RECORD;
    index_defs TEXT[] := '{}';
    def TEXT;
BEGIN
    FOR t IN SELECT * FROM (VALUES ('runs', 1), ('phases', 2), ('suspect_lines', 3))
             AS v(name, ord) ORDER BY ord
    LOOP
        index_defs := index_defs || ARRAY(SELECT pg_get_indexdef(i.indexrelid) FROM pg_index i
                                          WHERE i.indrelid = t.name::regclass
                                          AND NOT i.indisprimary);
        EXECUTE format('ALTER TABLE %I RENAME TO %I', t.name, t.name || '_unpartitioned');
    END LOOP;
    CREATE TABLE runs (LIKE runs_unpartitioned INCLUDING ALL EXCLUDING INDEXES)
        PARTITION BY RANGE (started_at);
    CREATE TABLE phases (LIKE phases_unpartitioned INCLUDING ALL EXCLUDING INDEXES,
                         run_started_at TEXT COLLATE "C" NOT NULL)
        PARTITION BY RANGE (run_started_at);
    CREATE TABLE suspect_lines (LIKE suspect_lines_unpartitioned INCLUDING ALL EXCLUDING INDEXES,
                                run_started_at TEXT COLLATE "C" NOT NULL)
        PARTITION BY RANGE (run_started_at);
    CREATE TABLE runs_default PARTITION OF runs DEFAULT;
    CREATE TABLE phases_default PARTITION OF phases DEFAULT;
    CREATE TABLE suspect_lines_default PARTITION OF suspect_lines DEFAULT;
    FOR m IN SELECT DISTINCT substr(started_at, 1, 7) AS month FROM runs_unpartitioned
             WHERE started_at ~ '^[1-9][0-9]{3}-(0[1-9]|1[0-2])'
             UNION SELECT to_char(now() AT TIME ZONE 'UTC' + n * INTERVAL '1 month', 'YYYY-MM')
                   FROM generate_series(0, 3) AS n
    LOOP
        PERFORM tarnwick_add_month(m.month);
    END LOOP;
    INSERT INTO runs SELECT * FROM runs_unpartitioned;
    -- A phase or suspect line whose run the store does not hold (none is ever sent alone) keeps
    -- an empty start, in the DEFAULT partition.
    INSERT INTO phases SELECT o.*, COALESCE(r.started_at, '')
        FROM phases_unpartitioned o LEFT JOIN runs_unpartitioned r ON r.run_id = o.run_id;
    INSERT INTO suspect_lines SELECT o.*, COALESCE(r.started_at, '')
        FROM suspect_lines_unpartitioned o LEFT JOIN runs_unpartitioned r ON r.run_id = o.run_id;
    DROP TABLE suspect_lines_unpartitioned, phases_unpartitioned, runs_unpartitioned;
    ALTER TABLE runs ADD PRIMARY KEY (run_id, started_at);
    ALTER TABLE phases ADD PRIMARY KEY (run_id, seq, run_started_at);
    ALTER TABLE suspect_lines ADD PRIMARY KEY (run_id, seq, run_started_at);
    FOREACH def IN ARRAY index_defs LOOP
        EXECUTE def;
    END LOOP;
END
$$;

-- The kept yield and Pareto counts follow the partitioned tables as they followed the old ones
-- (the rows copied above were counted already).
CREATE TRIGGER runs_summary
AFTER INSERT OR DELETE OR UPDATE OF run_id, station, serial, started_at, verdict, fixture_suspect
ON runs FOR EACH ROW EXECUTE FUNCTION runs_changed();

CREATE TRIGGER phases_pareto AFTER INSERT OR DELETE OR UPDATE ON phases
FOR EACH ROW EXECUTE FUNCTION phases_changed();

CREATE TRIGGER suspect_lines_pareto AFTER INSERT OR DELETE OR UPDATE ON suspect_lines
FOR EACH ROW EXECUTE FUNCTION suspect_lines_changed();
