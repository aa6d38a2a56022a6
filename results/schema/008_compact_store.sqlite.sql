-- Schema version 8 on the station's SQLite store: log text kept compressed.
--
-- result_log_compressed, detail_log_compressed: the run's logs as results/log_text.h compresses
-- them. A run written since holds its logs there and "" in result_log and detail_log; a run
-- recorded before keeps its plain text there, with NULL here, and reads back as it was.
ALTER TABLE runs ADD COLUMN result_log_compressed BLOB;
ALTER TABLE runs ADD COLUMN detail_log_compressed BLOB;
