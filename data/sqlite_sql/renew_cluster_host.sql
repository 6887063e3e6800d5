INSERT INTO vx2_cluster_hosts (s_host_name, s_host_address, dt_host_renewed)
VALUES (:sHost, :sAddress, julianday('now'))
ON CONFLICT (s_host_name) DO UPDATE SET s_host_address = excluded.s_host_address,
  dt_host_renewed = excluded.dt_host_renewed;
