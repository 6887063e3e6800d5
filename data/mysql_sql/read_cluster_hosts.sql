SELECT s_host_name, s_host_address,
  LEAST(TIMESTAMPDIFF(MICROSECOND, dt_host_renewed, NOW(3)) DIV 1000, 2000000000) AS i_host_age_ms
FROM vx2_cluster_hosts ORDER BY s_host_name;
