CREATE TABLE IF NOT EXISTS vx2_bans (
  i_ban_id INT NOT NULL AUTO_INCREMENT,
  i_ban_server_id INT NOT NULL,
  s_ban_ip VARBINARY(255) NOT NULL,
  i_ban_minutes INT NOT NULL DEFAULT 0,
  dt_ban_created VARCHAR(17) NOT NULL DEFAULT '',
  s_ban_by BLOB NOT NULL,
  PRIMARY KEY (i_ban_id),
  KEY vx2_bans_server (i_ban_server_id)
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4 COLLATE=utf8mb4_bin;
