-- The account and the channel privileges stored for it.
DELETE FROM vx2_channel_privileges WHERE i_cp_client_id = :iClientID
  AND EXISTS (SELECT 1 FROM vx2_clients WHERE i_client_id = :iClientID AND i_client_server_id = :iServerID);
DELETE FROM vx2_clients WHERE i_client_id = :iClientID AND i_client_server_id = :iServerID;
