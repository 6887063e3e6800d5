SELECT cp.i_cp_client_id AS i_cp_client_id,
  coalesce(c.s_client_name, '') AS s_client_name,
  cp.b_cp_flag_admin AS b_cp_flag_admin,
  cp.b_cp_flag_autoop AS b_cp_flag_autoop,
  cp.b_cp_flag_autovoice AS b_cp_flag_autovoice
FROM vx2_channel_privileges cp
LEFT JOIN vx2_clients c ON c.i_client_id = cp.i_cp_client_id
WHERE cp.i_cp_server_id = :iServerID AND cp.i_cp_channel_id = :iChannelID
ORDER BY cp.i_cp_client_id;
