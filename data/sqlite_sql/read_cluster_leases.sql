SELECT i_lease_server_id, s_lease_host,
  MAX(MIN(CAST(ROUND((dt_lease_expires - julianday('now')) * 86400000) AS INTEGER), 2000000000), -2000000000)
    AS i_lease_left_ms
FROM vx2_cluster_leases ORDER BY i_lease_server_id;
