-- Replaces a password still stored as plain text by its hash, unless it was changed meanwhile.
UPDATE vx2_clients SET s_client_password = :sNewPassword
WHERE i_client_id = :iClientID AND s_client_password = :sOldPassword;
