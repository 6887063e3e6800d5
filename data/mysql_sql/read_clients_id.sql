SELECT i_client_id, s_client_name, s_client_password, b_client_privilege_serveradmin, dt_client_created,
  dt_client_lastonline
FROM vx2_clients
WHERE i_client_id = :iClientID AND i_client_server_id = :iServerID;
