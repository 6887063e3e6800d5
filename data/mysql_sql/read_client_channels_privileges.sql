SELECT cp.i_cp_channel_id AS i_cp_channel_id,
  ch.i_channel_parent_id AS i_channel_parent_id,
  ch.s_channel_name AS s_channel_name,
  cp.b_cp_flag_admin AS b_cp_flag_admin,
  cp.b_cp_flag_autoop AS b_cp_flag_autoop,
  cp.b_cp_flag_autovoice AS b_cp_flag_autovoice
FROM vx2_channel_privileges cp
JOIN vx2_channels ch ON ch.i_channel_id = cp.i_cp_channel_id
WHERE cp.i_cp_server_id = :iServerID AND cp.i_cp_client_id = :iClientID
ORDER BY cp.i_cp_channel_id;
