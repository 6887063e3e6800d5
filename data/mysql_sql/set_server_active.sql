-- The desired state of a server: hosts sharing the database start the active ones and stop the others.
UPDATE vx2_servers SET b_server_active = :bActive WHERE i_server_id = :iServerID;
