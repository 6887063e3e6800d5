SELECT s_host_name, s_host_address,
  MIN(CAST(ROUND((julianday('now') - dt_host_renewed) * 86400000) AS INTEGER), 2000000000) AS i_host_age_ms
FROM vx2_cluster_hosts ORDER BY s_host_name;
