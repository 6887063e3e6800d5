-- The account by name and server; the program checks the stored password hash.
SELECT i_client_id, s_client_name, s_client_password, b_client_privilege_serveradmin, dt_client_created,
  dt_client_lastonline
FROM vx2_clients
WHERE s_client_name = :sName AND i_client_server_id = :iServerID;
