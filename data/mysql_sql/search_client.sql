-- Only "%" is a wildcard: "_" and "\" in the pattern stand for themselves. Letters match without
-- regard to case, as on SQLite.
SELECT i_client_id, s_client_name, b_client_privilege_serveradmin, dt_client_created, dt_client_lastonline
FROM vx2_clients
WHERE i_client_server_id = :iServerID
  AND s_client_name COLLATE utf8mb4_general_ci LIKE replace(replace(:sName, '\\', '\\\\'), '_', '\\_')
ORDER BY i_client_id;
