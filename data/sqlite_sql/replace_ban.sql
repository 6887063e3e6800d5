-- The server's bans of that address give way to the new one; the statement file runs as one transaction.
DELETE FROM vx2_bans WHERE i_ban_server_id = :iServerID AND s_ban_ip = :sIP;
INSERT INTO vx2_bans (i_ban_server_id, s_ban_ip, i_ban_minutes, dt_ban_created, s_ban_by)
VALUES (:iServerID, :sIP, :iMinutes, :dtCreated, :sBy);
