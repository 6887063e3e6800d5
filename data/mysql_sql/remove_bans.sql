DELETE FROM vx2_bans WHERE i_ban_server_id = :iServerID;
