SELECT i_lease_server_id, s_lease_host,
  GREATEST(LEAST(TIMESTAMPDIFF(MICROSECOND, NOW(3), dt_lease_expires) DIV 1000, 2000000000), -2000000000)
    AS i_lease_left_ms
FROM vx2_cluster_leases ORDER BY i_lease_server_id;
