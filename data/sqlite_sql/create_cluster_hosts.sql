CREATE TABLE IF NOT EXISTS vx2_cluster_hosts (
  s_host_name TEXT NOT NULL PRIMARY KEY,
  s_host_address TEXT NOT NULL DEFAULT '',
  dt_host_renewed REAL NOT NULL
);
