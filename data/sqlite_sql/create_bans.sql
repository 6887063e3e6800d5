CREATE TABLE IF NOT EXISTS vx2_bans (
  i_ban_id INTEGER PRIMARY KEY AUTOINCREMENT,
  i_ban_server_id INTEGER NOT NULL,
  s_ban_ip TEXT NOT NULL,
  i_ban_minutes INTEGER NOT NULL DEFAULT 0,
  dt_ban_created TEXT NOT NULL DEFAULT '',
  s_ban_by TEXT NOT NULL DEFAULT ''
);
CREATE INDEX vx2_bans_server ON vx2_bans (i_ban_server_id);
