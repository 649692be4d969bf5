-- The board's first schema. Migrations are written in the SQL every store speaks; {{key}}
-- stands for the store's own auto-numbered primary key (a 64-bit integer). Times are Unix
-- milliseconds; hashes are lower-case hex SHA-256.

-- A one-use session: the start time of day the board chose for a game.
CREATE TABLE sessions (
  token_hash TEXT PRIMARY KEY,
  start_hundredths INTEGER NOT NULL,
  created_at BIGINT NOT NULL,
  expires_at BIGINT NOT NULL,
  address_hash TEXT NOT NULL,
  used_by BIGINT
);

-- Every recording received, once (by its SHA-256), whatever became of it.
CREATE TABLE recordings (
  id {{key}},
  sha256 TEXT NOT NULL UNIQUE,
  body TEXT NOT NULL,
  size BIGINT NOT NULL,
  received_at BIGINT NOT NULL,
  address_hash TEXT NOT NULL,
  kind TEXT NOT NULL,
  pc TEXT NOT NULL,
  session_hash TEXT,
  start_hundredths INTEGER NOT NULL,
  machine_ns BIGINT NOT NULL,
  events BIGINT NOT NULL,
  flags TEXT NOT NULL,
  state TEXT NOT NULL,
  reason TEXT NOT NULL,
  build TEXT NOT NULL,
  verified_at BIGINT,
  hidden_reason TEXT
);
CREATE INDEX recordings_state ON recordings (state);

-- The new TOP 10 entries a verified recording's playback saved.
CREATE TABLE entries (
  id {{key}},
  recording_id BIGINT NOT NULL REFERENCES recordings (id),
  name TEXT NOT NULL,
  score INTEGER NOT NULL
);
CREATE INDEX entries_recording ON entries (recording_id);
CREATE INDEX entries_name ON entries (name);

-- What each build of the game made of a recording: verified, refused, or incompatible (a
-- later build on which a verified recording no longer plays back alike).
CREATE TABLE results (
  recording_id BIGINT NOT NULL REFERENCES recordings (id),
  build TEXT NOT NULL,
  outcome TEXT NOT NULL,
  reason TEXT NOT NULL,
  at BIGINT NOT NULL,
  PRIMARY KEY (recording_id, build)
);

-- The queue: a job is queued, running under a lease, done, or failed for good.
CREATE TABLE jobs (
  id {{key}},
  recording_id BIGINT NOT NULL REFERENCES recordings (id),
  kind TEXT NOT NULL,
  build TEXT NOT NULL,
  state TEXT NOT NULL,
  attempts INTEGER NOT NULL,
  lease_token TEXT,
  lease_until BIGINT,
  worker TEXT,
  error TEXT NOT NULL,
  created_at BIGINT NOT NULL,
  updated_at BIGINT NOT NULL
);
CREATE INDEX jobs_queue ON jobs (state, id);

-- What happened, in order; lines are only ever added.
CREATE TABLE log (
  id {{key}},
  at BIGINT NOT NULL,
  recording_id BIGINT,
  event TEXT NOT NULL,
  detail TEXT NOT NULL
);
CREATE INDEX log_recording ON log (recording_id);
