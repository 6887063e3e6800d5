-- Only "%" is a wildcard: "_" and "\" in the pattern stand for themselves.
SELECT i_client_id, s_client_name, b_client_privilege_serveradmin, dt_client_created, dt_client_lastonline
FROM vx2_clients
WHERE i_client_server_id = :iServerID
  AND s_client_name LIKE replace(replace(:sName, '\', '\\'), '_', '\_') ESCAPE '\'
ORDER BY i_client_id;
