INSERT INTO vx2_cluster_hosts (s_host_name, s_host_address, dt_host_renewed)
VALUES (:sHost, :sAddress, NOW(3))
ON DUPLICATE KEY UPDATE s_host_address = VALUES(s_host_address), dt_host_renewed = NOW(3);
