-- Kept beside the other statements; a MySQL database is created with these columns.
ALTER TABLE vx2_servers
  ADD COLUMN b_server_allow_codec_speex15000 TINYINT NOT NULL DEFAULT -1,
  ADD COLUMN b_server_allow_codec_speex18200 TINYINT NOT NULL DEFAULT -1,
  ADD COLUMN b_server_allow_codec_speex24600 TINYINT NOT NULL DEFAULT -1;
