-- Schema version 11: every change of an engineer's account is an audit record on the station's
-- chain (engineer_added, engineer_password_changed, engineer_removed), so the check can name an
-- account that has no engineer_added record: one slipped into the engineers table by hand.
--
-- engineers_before_chain: the accounts made before their changes were recorded. They have no
-- engineer_added record and never will; the check names them apart, as made before, not as
-- unrecorded. An account removed leaves the set; one made again under its name is recorded.
CREATE TABLE engineers_before_chain (
    name TEXT PRIMARY KEY
);

INSERT INTO engineers_before_chain (name) SELECT name FROM engineers;
