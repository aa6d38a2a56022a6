-- Schema version 9: the kept yield and Pareto counts leave engineering runs out, as the record
-- model's figures do (results/README.md): an engineering run is counted by station and verdict
-- among the runs, apart from the others, and is never a tested run, so it makes no unit and no
-- Pareto entry. The counts follow a run whose engineering flag changes like any other change of
-- the run. The figures of the runs already stored are counted again.
--
-- Statements marked "-- SQLite only" or "-- PostgreSQL only" run on that store alone.

-- The triggers of version 4 go; those below replace them.
-- SQLite only
DROP TRIGGER runs_inserted_summary;
-- SQLite only
DROP TRIGGER runs_deleted_summary;
-- SQLite only
DROP TRIGGER runs_updated_summary;
-- SQLite only
DROP TRIGGER phases_inserted_pareto;
-- SQLite only
DROP TRIGGER phases_deleted_pareto;
-- SQLite only
DROP TRIGGER phases_updated_pareto;
-- SQLite only
DROP TRIGGER suspect_lines_inserted_pareto;
-- SQLite only
DROP TRIGGER suspect_lines_deleted_pareto;
-- SQLite only
DROP TRIGGER suspect_lines_updated_pareto;
-- SQLite only
DROP VIEW run_changes;
-- PostgreSQL only
DROP TRIGGER runs_summary ON runs;
-- PostgreSQL only
DROP TRIGGER phases_pareto ON phases;
-- PostgreSQL only
DROP TRIGGER suspect_lines_pareto ON suspect_lines;
-- PostgreSQL only
DROP FUNCTION runs_changed();
-- PostgreSQL only
DROP FUNCTION run_changed(TEXT, TEXT, TEXT, TEXT, INTEGER, INTEGER);
-- PostgreSQL only
DROP FUNCTION phases_changed();
-- PostgreSQL only
DROP FUNCTION suspect_lines_changed();

-- Runs by station, verdict, fixture suspicion, whether the run has no serial and whether it is an
-- engineering run.
DROP TABLE run_counts;

CREATE TABLE run_counts (
    station TEXT NOT NULL,
    verdict TEXT NOT NULL,
    fixture_suspect INTEGER NOT NULL,
    anonymous INTEGER NOT NULL,
    engineering INTEGER NOT NULL,
    n BIGINT NOT NULL,
    PRIMARY KEY (station, verdict, fixture_suspect, anonymous, engineering)
);

DELETE FROM line_units;
DELETE FROM station_units;
DELETE FROM unit_counts;
DELETE FROM pareto_phases;
DELETE FROM pareto_lines;

-- The figures of the runs already stored. RecountKeptFigures (results/schema.h) and the
-- benchmarks that seed a store with its triggers off run the statements between these two lines.
-- kept figures: begin
INSERT INTO run_counts (station, verdict, fixture_suspect, anonymous, engineering, n)
SELECT station, verdict, fixture_suspect, CASE WHEN serial = '' THEN 1 ELSE 0 END,
    CASE WHEN engineering <> 0 THEN 1 ELSE 0 END, COUNT(*)
FROM runs
GROUP BY station, verdict, fixture_suspect, CASE WHEN serial = '' THEN 1 ELSE 0 END,
    CASE WHEN engineering <> 0 THEN 1 ELSE 0 END;
INSERT INTO line_units (serial, first_passed, last_passed)
SELECT t.serial, MAX(CASE WHEN t.k = 1 AND t.verdict = 'PASS' THEN 1 ELSE 0 END),
    MAX(CASE WHEN t.k = t.c AND t.verdict = 'PASS' THEN 1 ELSE 0 END)
FROM (SELECT r.serial, r.verdict,
        ROW_NUMBER() OVER (PARTITION BY r.serial ORDER BY r.started_at, r.run_id) AS k,
        COUNT(*) OVER (PARTITION BY r.serial) AS c
    FROM runs r
    WHERE r.serial <> ''
        AND (r.verdict = 'PASS' OR (r.verdict = 'FAIL' AND r.fixture_suspect = 0))
        AND r.engineering = 0) t
GROUP BY t.serial;
INSERT INTO station_units (station, serial, first_passed, last_passed)
SELECT t.station, t.serial, MAX(CASE WHEN t.k = 1 AND t.verdict = 'PASS' THEN 1 ELSE 0 END),
    MAX(CASE WHEN t.k = t.c AND t.verdict = 'PASS' THEN 1 ELSE 0 END)
FROM (SELECT r.station, r.serial, r.verdict,
        ROW_NUMBER() OVER (PARTITION BY r.station, r.serial ORDER BY r.started_at, r.run_id) AS k,
        COUNT(*) OVER (PARTITION BY r.station, r.serial) AS c
    FROM runs r
    WHERE r.serial <> ''
        AND (r.verdict = 'PASS' OR (r.verdict = 'FAIL' AND r.fixture_suspect = 0))
        AND r.engineering = 0) t
GROUP BY t.station, t.serial;
INSERT INTO unit_counts (station, line, units, passed_first, passed_last)
SELECT station, 0, COUNT(*), SUM(first_passed), SUM(last_passed)
FROM station_units
GROUP BY station;

INSERT INTO unit_counts (station, line, units, passed_first, passed_last)
SELECT '', 1, COUNT(*), COALESCE(SUM(first_passed), 0), COALESCE(SUM(last_passed), 0)
FROM line_units;

INSERT INTO pareto_phases (station, verdict, phase, n)
SELECT r.station, r.verdict, p.phase, COUNT(*)
FROM phases p JOIN runs r ON r.run_id = p.run_id
WHERE p.verdict = 'FAIL'
    AND (r.verdict = 'PASS' OR (r.verdict = 'FAIL' AND r.fixture_suspect = 0))
    AND r.engineering = 0
GROUP BY r.station, r.verdict, p.phase;

INSERT INTO pareto_lines (station, verdict, bit, fault, n)
SELECT r.station, r.verdict, s.bit, s.fault, COUNT(*)
FROM suspect_lines s JOIN runs r ON r.run_id = s.run_id
WHERE (r.verdict = 'PASS' OR (r.verdict = 'FAIL' AND r.fixture_suspect = 0)) AND r.engineering = 0
GROUP BY r.station, r.verdict, s.bit, s.fault;

-- kept figures: end

-- SQLite: a run's change goes through this view, whose INSTEAD OF trigger updates the counts
-- (SQLite has no procedures). sign: +1 for a row as it now is, -1 for a row as it was. The unit's
-- rows are computed again from its runs, whatever the change.
-- SQLite only
CREATE VIEW run_changes (run_id, station, serial, verdict, fixture_suspect, engineering, sign) AS
SELECT '', '', '', '', 0, 0, 0 WHERE 0;

-- SQLite only
CREATE TRIGGER run_changes_apply INSTEAD OF INSERT ON run_changes
BEGIN
    INSERT INTO run_counts (station, verdict, fixture_suspect, anonymous, engineering, n)
    VALUES (NEW.station, NEW.verdict, NEW.fixture_suspect,
        CASE WHEN NEW.serial = '' THEN 1 ELSE 0 END,
        CASE WHEN NEW.engineering <> 0 THEN 1 ELSE 0 END, NEW.sign)
    ON CONFLICT (station, verdict, fixture_suspect, anonymous, engineering)
    DO UPDATE SET n = run_counts.n + excluded.n;

    INSERT INTO pareto_phases (station, verdict, phase, n)
    SELECT NEW.station, NEW.verdict, p.phase, NEW.sign * COUNT(*) FROM phases p
    WHERE p.run_id = NEW.run_id AND p.verdict = 'FAIL'
        AND (NEW.verdict = 'PASS' OR (NEW.verdict = 'FAIL' AND NEW.fixture_suspect = 0))
        AND NEW.engineering = 0
    GROUP BY p.phase
    ON CONFLICT (station, verdict, phase) DO UPDATE SET n = pareto_phases.n + excluded.n;
    INSERT INTO pareto_lines (station, verdict, bit, fault, n)
    SELECT NEW.station, NEW.verdict, s.bit, s.fault, NEW.sign * COUNT(*) FROM suspect_lines s
    WHERE s.run_id = NEW.run_id
        AND (NEW.verdict = 'PASS' OR (NEW.verdict = 'FAIL' AND NEW.fixture_suspect = 0))
        AND NEW.engineering = 0
    GROUP BY s.bit, s.fault
    ON CONFLICT (station, verdict, bit, fault) DO UPDATE SET n = pareto_lines.n + excluded.n;

    INSERT INTO unit_counts (station, line, units, passed_first, passed_last)
    SELECT NEW.station, 1, -1, -first_passed, -last_passed FROM line_units
    WHERE serial = NEW.serial AND NEW.serial <> ''
    ON CONFLICT (station, line) DO UPDATE SET units = unit_counts.units + excluded.units,
        passed_first = unit_counts.passed_first + excluded.passed_first,
        passed_last = unit_counts.passed_last + excluded.passed_last;
    DELETE FROM line_units WHERE serial = NEW.serial;
    INSERT INTO line_units (serial, first_passed, last_passed)
    SELECT NEW.serial,
        (SELECT CASE WHEN r.verdict = 'PASS' THEN 1 ELSE 0 END FROM runs r
         WHERE r.serial = NEW.serial
             AND (r.verdict = 'PASS' OR (r.verdict = 'FAIL' AND r.fixture_suspect = 0))
             AND r.engineering = 0
         ORDER BY r.started_at, r.run_id LIMIT 1),
        (SELECT CASE WHEN r.verdict = 'PASS' THEN 1 ELSE 0 END FROM runs r
         WHERE r.serial = NEW.serial
             AND (r.verdict = 'PASS' OR (r.verdict = 'FAIL' AND r.fixture_suspect = 0))
             AND r.engineering = 0
         ORDER BY r.started_at DESC, r.run_id DESC LIMIT 1)
    WHERE NEW.serial <> '' AND EXISTS (SELECT 1 FROM runs r WHERE r.serial = NEW.serial
        AND (r.verdict = 'PASS' OR (r.verdict = 'FAIL' AND r.fixture_suspect = 0))
        AND r.engineering = 0);
    INSERT INTO unit_counts (station, line, units, passed_first, passed_last)
    SELECT NEW.station, 1, 1, first_passed, last_passed FROM line_units
    WHERE serial = NEW.serial AND NEW.serial <> ''
    ON CONFLICT (station, line) DO UPDATE SET units = unit_counts.units + excluded.units,
        passed_first = unit_counts.passed_first + excluded.passed_first,
        passed_last = unit_counts.passed_last + excluded.passed_last;

    INSERT INTO unit_counts (station, line, units, passed_first, passed_last)
    SELECT NEW.station, 0, -1, -first_passed, -last_passed FROM station_units
    WHERE station = NEW.station AND serial = NEW.serial AND NEW.serial <> ''
    ON CONFLICT (station, line) DO UPDATE SET units = unit_counts.units + excluded.units,
        passed_first = unit_counts.passed_first + excluded.passed_first,
        passed_last = unit_counts.passed_last + excluded.passed_last;
    DELETE FROM station_units WHERE station = NEW.station AND serial = NEW.serial;
    INSERT INTO station_units (station, serial, first_passed, last_passed)
    SELECT NEW.station, NEW.serial,
        (SELECT CASE WHEN r.verdict = 'PASS' THEN 1 ELSE 0 END FROM runs r
         WHERE r.station = NEW.station AND r.serial = NEW.serial
             AND (r.verdict = 'PASS' OR (r.verdict = 'FAIL' AND r.fixture_suspect = 0))
             AND r.engineering = 0
         ORDER BY r.started_at, r.run_id LIMIT 1),
        (SELECT CASE WHEN r.verdict = 'PASS' THEN 1 ELSE 0 END FROM runs r
         WHERE r.station = NEW.station AND r.serial = NEW.serial
             AND (r.verdict = 'PASS' OR (r.verdict = 'FAIL' AND r.fixture_suspect = 0))
             AND r.engineering = 0
         ORDER BY r.started_at DESC, r.run_id DESC LIMIT 1)
    WHERE NEW.serial <> '' AND EXISTS (SELECT 1 FROM runs r WHERE r.station = NEW.station
        AND r.serial = NEW.serial
        AND (r.verdict = 'PASS' OR (r.verdict = 'FAIL' AND r.fixture_suspect = 0))
        AND r.engineering = 0);
    INSERT INTO unit_counts (station, line, units, passed_first, passed_last)
    SELECT NEW.station, 0, 1, first_passed, last_passed FROM station_units
    WHERE station = NEW.station AND serial = NEW.serial AND NEW.serial <> ''
    ON CONFLICT (station, line) DO UPDATE SET units = unit_counts.units + excluded.units,
        passed_first = unit_counts.passed_first + excluded.passed_first,
        passed_last = unit_counts.passed_last + excluded.passed_last;
END;

-- SQLite only
CREATE TRIGGER runs_inserted_summary AFTER INSERT ON runs
BEGIN
    INSERT INTO run_changes VALUES (NEW.run_id, NEW.station, NEW.serial, NEW.verdict,
        NEW.fixture_suspect, NEW.engineering, 1);
END;

-- SQLite only
CREATE TRIGGER runs_deleted_summary AFTER DELETE ON runs
BEGIN
    INSERT INTO run_changes VALUES (OLD.run_id, OLD.station, OLD.serial, OLD.verdict,
        OLD.fixture_suspect, OLD.engineering, -1);
END;

-- SQLite only
CREATE TRIGGER runs_updated_summary
AFTER UPDATE OF run_id, station, serial, started_at, verdict, fixture_suspect, engineering ON runs
BEGIN
    INSERT INTO run_changes VALUES (OLD.run_id, OLD.station, OLD.serial, OLD.verdict,
        OLD.fixture_suspect, OLD.engineering, -1);
    INSERT INTO run_changes VALUES (NEW.run_id, NEW.station, NEW.serial, NEW.verdict,
        NEW.fixture_suspect, NEW.engineering, 1);
END;

-- SQLite only
CREATE TRIGGER phases_inserted_pareto AFTER INSERT ON phases
BEGIN
    INSERT INTO pareto_phases (station, verdict, phase, n)
    SELECT r.station, r.verdict, NEW.phase, 1 FROM runs r
    WHERE r.run_id = NEW.run_id AND NEW.verdict = 'FAIL'
        AND (r.verdict = 'PASS' OR (r.verdict = 'FAIL' AND r.fixture_suspect = 0))
        AND r.engineering = 0
    ON CONFLICT (station, verdict, phase) DO UPDATE SET n = pareto_phases.n + excluded.n;
END;

-- SQLite only
CREATE TRIGGER phases_deleted_pareto AFTER DELETE ON phases
BEGIN
    INSERT INTO pareto_phases (station, verdict, phase, n)
    SELECT r.station, r.verdict, OLD.phase, -1 FROM runs r
    WHERE r.run_id = OLD.run_id AND OLD.verdict = 'FAIL'
        AND (r.verdict = 'PASS' OR (r.verdict = 'FAIL' AND r.fixture_suspect = 0))
        AND r.engineering = 0
    ON CONFLICT (station, verdict, phase) DO UPDATE SET n = pareto_phases.n + excluded.n;
END;

-- SQLite only
CREATE TRIGGER phases_updated_pareto AFTER UPDATE ON phases
BEGIN
    INSERT INTO pareto_phases (station, verdict, phase, n)
    SELECT r.station, r.verdict, OLD.phase, -1 FROM runs r
    WHERE r.run_id = OLD.run_id AND OLD.verdict = 'FAIL'
        AND (r.verdict = 'PASS' OR (r.verdict = 'FAIL' AND r.fixture_suspect = 0))
        AND r.engineering = 0
    ON CONFLICT (station, verdict, phase) DO UPDATE SET n = pareto_phases.n + excluded.n;
    INSERT INTO pareto_phases (station, verdict, phase, n)
    SELECT r.station, r.verdict, NEW.phase, 1 FROM runs r
    WHERE r.run_id = NEW.run_id AND NEW.verdict = 'FAIL'
        AND (r.verdict = 'PASS' OR (r.verdict = 'FAIL' AND r.fixture_suspect = 0))
        AND r.engineering = 0
    ON CONFLICT (station, verdict, phase) DO UPDATE SET n = pareto_phases.n + excluded.n;
END;

-- SQLite only
CREATE TRIGGER suspect_lines_inserted_pareto AFTER INSERT ON suspect_lines
BEGIN
    INSERT INTO pareto_lines (station, verdict, bit, fault, n)
    SELECT r.station, r.verdict, NEW.bit, NEW.fault, 1 FROM runs r
    WHERE r.run_id = NEW.run_id
        AND (r.verdict = 'PASS' OR (r.verdict = 'FAIL' AND r.fixture_suspect = 0))
        AND r.engineering = 0
    ON CONFLICT (station, verdict, bit, fault) DO UPDATE SET n = pareto_lines.n + excluded.n;
END;

-- SQLite only
CREATE TRIGGER suspect_lines_deleted_pareto AFTER DELETE ON suspect_lines
BEGIN
    INSERT INTO pareto_lines (station, verdict, bit, fault, n)
    SELECT r.station, r.verdict, OLD.bit, OLD.fault, -1 FROM runs r
    WHERE r.run_id = OLD.run_id
        AND (r.verdict = 'PASS' OR (r.verdict = 'FAIL' AND r.fixture_suspect = 0))
        AND r.engineering = 0
    ON CONFLICT (station, verdict, bit, fault) DO UPDATE SET n = pareto_lines.n + excluded.n;
END;

-- SQLite only
CREATE TRIGGER suspect_lines_updated_pareto AFTER UPDATE ON suspect_lines
BEGIN
    INSERT INTO pareto_lines (station, verdict, bit, fault, n)
    SELECT r.station, r.verdict, OLD.bit, OLD.fault, -1 FROM runs r
    WHERE r.run_id = OLD.run_id
        AND (r.verdict = 'PASS' OR (r.verdict = 'FAIL' AND r.fixture_suspect = 0))
        AND r.engineering = 0
    ON CONFLICT (station, verdict, bit, fault) DO UPDATE SET n = pareto_lines.n + excluded.n;
    INSERT INTO pareto_lines (station, verdict, bit, fault, n)
    SELECT r.station, r.verdict, NEW.bit, NEW.fault, 1 FROM runs r
    WHERE r.run_id = NEW.run_id
        AND (r.verdict = 'PASS' OR (r.verdict = 'FAIL' AND r.fixture_suspect = 0))
        AND r.engineering = 0
    ON CONFLICT (station, verdict, bit, fault) DO UPDATE SET n = pareto_lines.n + excluded.n;
END;

-- PostgreSQL: the same steps as a function, called by the trigger for the row as it was and as it
-- now is. The functions run with their owner's rights whoever writes the runs (a station may not
-- write the counts itself, and a unit's line-wide row is counted from every station's runs), on
-- this schema alone; run_changed is for the trigger only.
-- PostgreSQL only
CREATE FUNCTION run_changed(p_run_id TEXT, p_station TEXT, p_serial TEXT, p_verdict TEXT,
    p_suspect INTEGER, p_engineering INTEGER, p_sign INTEGER) RETURNS void LANGUAGE plpgsql
    SECURITY DEFINER SET search_path = public AS $$
BEGIN
    INSERT INTO run_counts (station, verdict, fixture_suspect, anonymous, engineering, n)
    VALUES (p_station, p_verdict, p_suspect, CASE WHEN p_serial = '' THEN 1 ELSE 0 END,
        CASE WHEN p_engineering <> 0 THEN 1 ELSE 0 END, p_sign)
    ON CONFLICT (station, verdict, fixture_suspect, anonymous, engineering)
    DO UPDATE SET n = run_counts.n + excluded.n;
    IF (p_verdict = 'PASS' OR (p_verdict = 'FAIL' AND p_suspect = 0)) AND p_engineering = 0 THEN
        INSERT INTO pareto_phases (station, verdict, phase, n)
        SELECT p_station, p_verdict, p.phase, p_sign * COUNT(*) FROM phases p
        WHERE p.run_id = p_run_id AND p.verdict = 'FAIL'
        GROUP BY p.phase
        ON CONFLICT (station, verdict, phase) DO UPDATE SET n = pareto_phases.n + excluded.n;
        INSERT INTO pareto_lines (station, verdict, bit, fault, n)
        SELECT p_station, p_verdict, s.bit, s.fault, p_sign * COUNT(*) FROM suspect_lines s
        WHERE s.run_id = p_run_id
        GROUP BY s.bit, s.fault
        ON CONFLICT (station, verdict, bit, fault) DO UPDATE SET n = pareto_lines.n + excluded.n;
    END IF;
    IF p_serial = '' THEN
        RETURN;
    END IF;
    -- One change of a unit at a time, whichever station wrote it: the unit's rows are read and
    -- written again below in separate statements, and the next change must see this one's result.
    -- Held until the transaction ends.
    PERFORM pg_advisory_xact_lock(1952543342, hashtext(p_serial));

    INSERT INTO unit_counts (station, line, units, passed_first, passed_last)
    SELECT p_station, 1, -1, -u.first_passed, -u.last_passed FROM line_units u
    WHERE u.serial = p_serial
    ON CONFLICT (station, line) DO UPDATE SET units = unit_counts.units + excluded.units,
        passed_first = unit_counts.passed_first + excluded.passed_first,
        passed_last = unit_counts.passed_last + excluded.passed_last;
    DELETE FROM line_units u WHERE u.serial = p_serial;
    INSERT INTO line_units (serial, first_passed, last_passed)
    SELECT p_serial,
        (SELECT CASE WHEN r.verdict = 'PASS' THEN 1 ELSE 0 END FROM runs r
         WHERE r.serial = p_serial
             AND (r.verdict = 'PASS' OR (r.verdict = 'FAIL' AND r.fixture_suspect = 0))
             AND r.engineering = 0
         ORDER BY r.started_at, r.run_id LIMIT 1),
        (SELECT CASE WHEN r.verdict = 'PASS' THEN 1 ELSE 0 END FROM runs r
         WHERE r.serial = p_serial
             AND (r.verdict = 'PASS' OR (r.verdict = 'FAIL' AND r.fixture_suspect = 0))
             AND r.engineering = 0
         ORDER BY r.started_at DESC, r.run_id DESC LIMIT 1)
    WHERE EXISTS (SELECT 1 FROM runs r WHERE r.serial = p_serial
        AND (r.verdict = 'PASS' OR (r.verdict = 'FAIL' AND r.fixture_suspect = 0))
        AND r.engineering = 0);
    INSERT INTO unit_counts (station, line, units, passed_first, passed_last)
    SELECT p_station, 1, 1, u.first_passed, u.last_passed FROM line_units u
    WHERE u.serial = p_serial
    ON CONFLICT (station, line) DO UPDATE SET units = unit_counts.units + excluded.units,
        passed_first = unit_counts.passed_first + excluded.passed_first,
        passed_last = unit_counts.passed_last + excluded.passed_last;

    INSERT INTO unit_counts (station, line, units, passed_first, passed_last)
    SELECT p_station, 0, -1, -u.first_passed, -u.last_passed FROM station_units u
    WHERE u.station = p_station AND u.serial = p_serial
    ON CONFLICT (station, line) DO UPDATE SET units = unit_counts.units + excluded.units,
        passed_first = unit_counts.passed_first + excluded.passed_first,
        passed_last = unit_counts.passed_last + excluded.passed_last;
    DELETE FROM station_units u WHERE u.station = p_station AND u.serial = p_serial;
    INSERT INTO station_units (station, serial, first_passed, last_passed)
    SELECT p_station, p_serial,
        (SELECT CASE WHEN r.verdict = 'PASS' THEN 1 ELSE 0 END FROM runs r
         WHERE r.station = p_station AND r.serial = p_serial
             AND (r.verdict = 'PASS' OR (r.verdict = 'FAIL' AND r.fixture_suspect = 0))
             AND r.engineering = 0
         ORDER BY r.started_at, r.run_id LIMIT 1),
        (SELECT CASE WHEN r.verdict = 'PASS' THEN 1 ELSE 0 END FROM runs r
         WHERE r.station = p_station AND r.serial = p_serial
             AND (r.verdict = 'PASS' OR (r.verdict = 'FAIL' AND r.fixture_suspect = 0))
             AND r.engineering = 0
         ORDER BY r.started_at DESC, r.run_id DESC LIMIT 1)
    WHERE EXISTS (SELECT 1 FROM runs r WHERE r.station = p_station AND r.serial = p_serial
        AND (r.verdict = 'PASS' OR (r.verdict = 'FAIL' AND r.fixture_suspect = 0))
        AND r.engineering = 0);
    INSERT INTO unit_counts (station, line, units, passed_first, passed_last)
    SELECT p_station, 0, 1, u.first_passed, u.last_passed FROM station_units u
    WHERE u.station = p_station AND u.serial = p_serial
    ON CONFLICT (station, line) DO UPDATE SET units = unit_counts.units + excluded.units,
        passed_first = unit_counts.passed_first + excluded.passed_first,
        passed_last = unit_counts.passed_last + excluded.passed_last;
END
$$;

-- PostgreSQL only
REVOKE EXECUTE ON FUNCTION run_changed(TEXT, TEXT, TEXT, TEXT, INTEGER, INTEGER, INTEGER)
FROM PUBLIC;

-- PostgreSQL only
CREATE FUNCTION runs_changed() RETURNS trigger LANGUAGE plpgsql
    SECURITY DEFINER SET search_path = public AS $$
BEGIN
    IF TG_OP <> 'INSERT' THEN
        PERFORM run_changed(OLD.run_id, OLD.station, OLD.serial, OLD.verdict,
            OLD.fixture_suspect, OLD.engineering, -1);
    END IF;
    IF TG_OP <> 'DELETE' THEN
        PERFORM run_changed(NEW.run_id, NEW.station, NEW.serial, NEW.verdict,
            NEW.fixture_suspect, NEW.engineering, 1);
    END IF;
    RETURN NULL;
END
$$;

-- PostgreSQL only
CREATE TRIGGER runs_summary
AFTER INSERT OR DELETE OR UPDATE OF run_id, station, serial, started_at, verdict, fixture_suspect,
    engineering
ON runs FOR EACH ROW EXECUTE FUNCTION runs_changed();

-- PostgreSQL only
CREATE FUNCTION phases_changed() RETURNS trigger LANGUAGE plpgsql
    SECURITY DEFINER SET search_path = public AS $$
BEGIN
    IF TG_OP <> 'INSERT' THEN
        INSERT INTO pareto_phases (station, verdict, phase, n)
        SELECT r.station, r.verdict, OLD.phase, -1 FROM runs r
        WHERE r.run_id = OLD.run_id AND OLD.verdict = 'FAIL'
            AND (r.verdict = 'PASS' OR (r.verdict = 'FAIL' AND r.fixture_suspect = 0))
            AND r.engineering = 0
        ON CONFLICT (station, verdict, phase) DO UPDATE SET n = pareto_phases.n + excluded.n;
    END IF;
    IF TG_OP <> 'DELETE' THEN
        INSERT INTO pareto_phases (station, verdict, phase, n)
        SELECT r.station, r.verdict, NEW.phase, 1 FROM runs r
        WHERE r.run_id = NEW.run_id AND NEW.verdict = 'FAIL'
            AND (r.verdict = 'PASS' OR (r.verdict = 'FAIL' AND r.fixture_suspect = 0))
            AND r.engineering = 0
        ON CONFLICT (station, verdict, phase) DO UPDATE SET n = pareto_phases.n + excluded.n;
    END IF;
    RETURN NULL;
END
$$;

-- PostgreSQL only
CREATE TRIGGER phases_pareto AFTER INSERT OR DELETE OR UPDATE ON phases
FOR EACH ROW EXECUTE FUNCTION phases_changed();

-- PostgreSQL only
CREATE FUNCTION suspect_lines_changed() RETURNS trigger LANGUAGE plpgsql
    SECURITY DEFINER SET search_path = public AS $$
BEGIN
    IF TG_OP <> 'INSERT' THEN
        INSERT INTO pareto_lines (station, verdict, bit, fault, n)
        SELECT r.station, r.verdict, OLD.bit, OLD.fault, -1 FROM runs r
        WHERE r.run_id = OLD.run_id
            AND (r.verdict = 'PASS' OR (r.verdict = 'FAIL' AND r.fixture_suspect = 0))
            AND r.engineering = 0
        ON CONFLICT (station, verdict, bit, fault) DO UPDATE SET n = pareto_lines.n + excluded.n;
    END IF;
    IF TG_OP <> 'DELETE' THEN
        INSERT INTO pareto_lines (station, verdict, bit, fault, n)
        SELECT r.station, r.verdict, NEW.bit, NEW.fault, 1 FROM runs r
        WHERE r.run_id = NEW.run_id
            AND (r.verdict = 'PASS' OR (r.verdict = 'FAIL' AND r.fixture_suspect = 0))
            AND r.engineering = 0
        ON CONFLICT (station, verdict, bit, fault) DO UPDATE SET n = pareto_lines.n + excluded.n;
    END IF;
    RETURN NULL;
END
$$;

-- PostgreSQL only
CREATE TRIGGER suspect_lines_pareto AFTER INSERT OR DELETE OR UPDATE ON suspect_lines
FOR EACH ROW EXECUTE FUNCTION suspect_lines_changed();
