-- Schema version 10 on the line's PostgreSQL store: a month's partition made while rows of that
-- month wait in the DEFAULT partition leaves the kept yield and Pareto counts exact.
--
-- Before, the move of those rows (DELETE ... RETURNING from the DEFAULT partition into the new
-- table, then ATTACH) counted each row out through the DEFAULT partition's trigger and never back
-- in (the new table has no trigger until it is attached): every run, phase and suspect line that
-- waited for its month was lost from the kept figures while its row stayed. A row that only
-- changes partition changes no figure, so the kept counts' trigger of the DEFAULT partition is off
-- for the move. Turning it off locks the DEFAULT partition against other writers until the
-- caller's transaction ends, so no other row can pass it uncounted, and the change of the trigger
-- is seen by no other transaction.

CREATE OR REPLACE FUNCTION tarnwick_add_month(month TEXT) RETURNS BOOLEAN LANGUAGE plpgsql AS $$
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
    FOR t IN SELECT * FROM (VALUES ('runs', 'started_at', 'runs_summary', 1),
                                   ('phases', 'run_started_at', 'phases_pareto', 2),
                                   ('suspect_lines', 'run_started_at', 'suspect_lines_pareto', 3))
                           AS v(name, key, counts, ord)
             ORDER BY ord
    LOOP
        part := t.name || '_' || replace(lo, '-', '_');
        CONTINUE WHEN to_regclass(quote_ident(part)) IS NOT NULL;
        EXECUTE format('CREATE TABLE %I (LIKE %I INCLUDING ALL EXCLUDING INDEXES)', part, t.name);
        EXECUTE format('ALTER TABLE %I DISABLE TRIGGER %I', t.name || '_default', t.counts);
        EXECUTE format('WITH moved AS (DELETE FROM %I WHERE %I >= %L AND %I < %L RETURNING *) '
                       'INSERT INTO %I SELECT * FROM moved',
                       t.name || '_default', t.key, lo, t.key, hi, part);
        EXECUTE format('ALTER TABLE %I ENABLE TRIGGER %I', t.name || '_default', t.counts);
        EXECUTE format('ALTER TABLE %I ATTACH PARTITION %I FOR VALUES FROM (%L) TO (%L)',
                       t.name, part, lo, hi);
        made := TRUE;
    END LOOP;
    RETURN made;
END
$$;

-- A store that lost counts to a move before is mended: its kept figures are counted again from
-- its rows, in the migration's transaction.
-- kept figures: count again
