-- Schema version 2: who ran a run and what the station knew around it.
--
-- operator: who identified at the station for the run ("" when nobody did).
-- attempt: the serial's attempt on the line, 1 for its first run (0: not known).
-- fixture_suspect: 1 when the run belongs to a streak of boards failing alike, which points at the
-- station's cable or REFERENCE board rather than at the boards.
-- station_fault: with verdict STATION_FAULT, what failed at the station ("" otherwise).
-- reference_board: how the station identifies its REFERENCE board ("" when it cannot).
-- owner_host, owner_pid, owner_started: the program that writes a RUNNING run, so that only a run
-- whose program is gone is closed as ABORTED.
ALTER TABLE runs ADD COLUMN operator TEXT NOT NULL DEFAULT '';
ALTER TABLE runs ADD COLUMN attempt INTEGER NOT NULL DEFAULT 0;
ALTER TABLE runs ADD COLUMN fixture_suspect INTEGER NOT NULL DEFAULT 0;
ALTER TABLE runs ADD COLUMN station_fault TEXT NOT NULL DEFAULT '';
ALTER TABLE runs ADD COLUMN reference_board TEXT NOT NULL DEFAULT '';
ALTER TABLE runs ADD COLUMN owner_host TEXT NOT NULL DEFAULT '';
ALTER TABLE runs ADD COLUMN owner_pid BIGINT NOT NULL DEFAULT 0;
ALTER TABLE runs ADD COLUMN owner_started TEXT NOT NULL DEFAULT '';
