SELECT i_server_id
FROM vx2_servers
WHERE i_server_udpport = :iPort
ORDER BY i_server_id;
