-- Kept for the SQLite databases of the first schema; a MySQL database is created with these columns
-- and never runs the upgrades.
ALTER TABLE vx2_servers
  ADD COLUMN b_server_allow_codec_speex2150 TINYINT NOT NULL DEFAULT -1,
  ADD COLUMN b_server_allow_codec_speex3950 TINYINT NOT NULL DEFAULT -1,
  ADD COLUMN b_server_allow_codec_speex5950 TINYINT NOT NULL DEFAULT -1,
  ADD COLUMN b_server_allow_codec_speex8000 TINYINT NOT NULL DEFAULT -1,
  ADD COLUMN b_server_allow_codec_speex11000 TINYINT NOT NULL DEFAULT -1;
