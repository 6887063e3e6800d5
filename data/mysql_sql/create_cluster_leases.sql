CREATE TABLE IF NOT EXISTS vx2_cluster_leases (
  i_lease_server_id INT NOT NULL,
  s_lease_host VARBINARY(64) NOT NULL,
  dt_lease_expires DATETIME(3) NOT NULL,
  dt_lease_taken DATETIME(3) NOT NULL,
  i_lease_renewals BIGINT NOT NULL DEFAULT 0,
  PRIMARY KEY (i_lease_server_id)
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4 COLLATE=utf8mb4_bin;
