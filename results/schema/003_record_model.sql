-- Schema version 3: indexes for the record model's questions over a large record (a line of many
-- stations, a station of many shifts). No table changes.
--
-- A unit's tested runs in time order, for the first-pass and final yields of the line and of each
-- station: the yields number each unit's runs in this order in one pass read from the index
-- alone (it holds every column the pass needs), without a sort.
CREATE INDEX runs_by_unit ON runs (serial, started_at, run_id, verdict, fixture_suspect);

CREATE INDEX runs_by_station_unit
    ON runs (station, serial, started_at, run_id, verdict, fixture_suspect);

-- The failing phases, for the Pareto: a few among many passing ones, read from the index alone.
CREATE INDEX phases_by_verdict ON phases (verdict, phase, run_id);
