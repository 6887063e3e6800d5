CREATE TABLE IF NOT EXISTS vx2_cluster_leases (
  i_lease_server_id INTEGER NOT NULL PRIMARY KEY,
  s_lease_host TEXT NOT NULL,
  dt_lease_expires REAL NOT NULL,
  dt_lease_taken REAL NOT NULL,
  i_lease_renewals INTEGER NOT NULL DEFAULT 0
);
