INSERT INTO vx2_clients (
  i_client_server_id, s_client_name, s_client_password, b_client_privilege_serveradmin, dt_client_created
) VALUES (
  :iServerID, :sName, :sPassword, :bServerAdmin, :dtCreated
);
