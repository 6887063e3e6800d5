-- Taken only when free, expired or already ours: one statement, so two hosts never both hold a lease.
-- The assignments run in order and each sees the ones before it: the host changes only on the old
-- expiry, and the expiry follows only when the host is ours now. A renewal always counts up, so a lease
-- that is ours always reports a changed row.
INSERT INTO vx2_cluster_leases (i_lease_server_id, s_lease_host, dt_lease_expires, dt_lease_taken, i_lease_renewals)
VALUES (:iServerID, :sHost, NOW(3) + INTERVAL :iSeconds SECOND, NOW(3), 0)
ON DUPLICATE KEY UPDATE
  dt_lease_taken = IF(s_lease_host <> VALUES(s_lease_host) AND dt_lease_expires < NOW(3), NOW(3), dt_lease_taken),
  s_lease_host = IF(s_lease_host = VALUES(s_lease_host) OR dt_lease_expires < NOW(3), VALUES(s_lease_host), s_lease_host),
  i_lease_renewals = IF(s_lease_host = VALUES(s_lease_host), i_lease_renewals + 1, i_lease_renewals),
  dt_lease_expires = IF(s_lease_host = VALUES(s_lease_host), VALUES(dt_lease_expires), dt_lease_expires);
