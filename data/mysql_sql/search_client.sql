-- Only "%" is a wildcard: "_" and "\" in the pattern stand for themselves. Letters match without
-- regard to case, as on SQLite (the names are bytes: read as Latin-1 to fold them).
SELECT i_client_id, s_client_name, b_client_privilege_serveradmin, dt_client_created, dt_client_lastonline
FROM vx2_clients
WHERE i_client_server_id = :iServerID
  AND lower(convert(s_client_name USING latin1))
    LIKE lower(convert(replace(replace(:sName, '\\', '\\\\'), '_', '\\_') USING latin1))
ORDER BY i_client_id;
