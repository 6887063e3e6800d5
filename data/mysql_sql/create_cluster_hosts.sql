CREATE TABLE IF NOT EXISTS vx2_cluster_hosts (
  s_host_name VARBINARY(64) NOT NULL,
  s_host_address VARBINARY(64) NOT NULL DEFAULT '',
  dt_host_renewed DATETIME(3) NOT NULL,
  PRIMARY KEY (s_host_name)
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4 COLLATE=utf8mb4_bin;
