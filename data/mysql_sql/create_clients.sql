CREATE TABLE IF NOT EXISTS vx2_clients (
  i_client_id INT NOT NULL AUTO_INCREMENT,
  i_client_server_id INT NOT NULL,
  s_client_name VARBINARY(255) NOT NULL,
  s_client_password VARBINARY(255) NOT NULL,
  b_client_privilege_serveradmin TINYINT NOT NULL DEFAULT 0,
  dt_client_created VARCHAR(17) NOT NULL DEFAULT '',
  dt_client_lastonline VARCHAR(17) NULL,
  PRIMARY KEY (i_client_id),
  UNIQUE KEY vx2_clients_name (i_client_server_id, s_client_name)
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4 COLLATE=utf8mb4_bin;
