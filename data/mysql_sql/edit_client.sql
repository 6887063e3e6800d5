-- :sPassword left unbound keeps the stored password.
UPDATE vx2_clients SET
  s_client_name = :sName,
  s_client_password = coalesce(:sPassword, s_client_password),
  i_client_server_id = :iServerID,
  b_client_privilege_serveradmin = :bServerAdmin
WHERE i_client_id = :iClientId;
