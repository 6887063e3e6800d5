CREATE TABLE IF NOT EXISTS vx2_channels (
  i_channel_id INT NOT NULL AUTO_INCREMENT,
  i_channel_server_id INT NOT NULL,
  i_channel_parent_id INT NOT NULL DEFAULT -1,
  s_channel_name VARBINARY(255) NOT NULL,
  s_channel_topic VARBINARY(255) NOT NULL DEFAULT '',
  s_channel_description BLOB NOT NULL,
  s_channel_password VARBINARY(255) NOT NULL DEFAULT '',
  i_channel_codec INT NOT NULL DEFAULT 0,
  i_channel_maxusers INT NOT NULL DEFAULT 0,
  i_channel_order INT NOT NULL DEFAULT 0,
  b_channel_flag_moderated TINYINT NOT NULL DEFAULT 0,
  b_channel_flag_hierarchical TINYINT NOT NULL DEFAULT 0,
  b_channel_flag_default TINYINT NOT NULL DEFAULT 0,
  dt_channel_created VARCHAR(17) NOT NULL DEFAULT '',
  PRIMARY KEY (i_channel_id),
  KEY vx2_channels_server (i_channel_server_id)
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4 COLLATE=utf8mb4_bin;
