-- Auto-operator and auto-voice mean nothing outside a moderated channel; rows left without a flag go.
UPDATE vx2_channel_privileges SET b_cp_flag_autoop = 0, b_cp_flag_autovoice = 0
WHERE i_cp_server_id = :iServerID AND i_cp_channel_id = :iChannelID;
DELETE FROM vx2_channel_privileges
WHERE i_cp_server_id = :iServerID AND i_cp_channel_id = :iChannelID AND b_cp_flag_admin = 0;
