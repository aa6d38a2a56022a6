-- Schema version 5: released test profiles, the engineers who may release them, and which profile
-- each run followed.
--
-- profiles: every released version of every product code's profile, none ever replaced. content is
-- the profile's canonical JSON and content_hash its SHA-256 (lower-case hexadecimal); released_at
-- is UTC text like the runs' times. A product code without a row runs its built-in default.
CREATE TABLE profiles (
    product_code INTEGER NOT NULL,
    version INTEGER NOT NULL,
    name TEXT NOT NULL,
    content TEXT NOT NULL,
    content_hash TEXT NOT NULL,
    released_by TEXT NOT NULL,
    released_at TEXT NOT NULL,
    reason TEXT NOT NULL,
    PRIMARY KEY (product_code, version)
);

-- engineers: who may unlock engineer mode. password_hash is an Argon2id string (salt and cost in
-- it); no password is stored any other way.
CREATE TABLE engineers (
    name TEXT PRIMARY KEY,
    password_hash TEXT NOT NULL,
    created_at TEXT NOT NULL
);

-- profile_name, profile_version, profile_hash: the released profile of the board's product code
-- when the run started ("", 0, "" before profiles were kept). engineering: 1 when the run's plan
-- differed from that profile (an engineer's run); the record's production figures leave it out.
ALTER TABLE runs ADD COLUMN profile_name TEXT NOT NULL DEFAULT '';
ALTER TABLE runs ADD COLUMN profile_version INTEGER NOT NULL DEFAULT 0;
ALTER TABLE runs ADD COLUMN profile_hash TEXT NOT NULL DEFAULT '';
ALTER TABLE runs ADD COLUMN engineering INTEGER NOT NULL DEFAULT 0;

-- The engineering runs, few among many: the record model asks whether there are any.
CREATE INDEX runs_engineering ON runs (run_id) WHERE engineering <> 0;
