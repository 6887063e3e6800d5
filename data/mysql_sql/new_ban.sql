INSERT INTO vx2_bans (i_ban_server_id, s_ban_ip, i_ban_minutes, dt_ban_created, s_ban_by)
VALUES (:iServerID, :sIP, :iMinutes, :dtCreated, :sBy);
