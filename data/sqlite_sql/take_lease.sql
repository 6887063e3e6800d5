-- Taken only when free, expired or already ours: one statement, so two hosts never both hold a lease.
INSERT INTO vx2_cluster_leases (i_lease_server_id, s_lease_host, dt_lease_expires, dt_lease_taken, i_lease_renewals)
VALUES (:iServerID, :sHost, julianday('now') + :iSeconds / 86400.0, julianday('now'), 0)
ON CONFLICT (i_lease_server_id) DO UPDATE SET
  dt_lease_taken = CASE WHEN s_lease_host = excluded.s_lease_host THEN dt_lease_taken ELSE excluded.dt_lease_taken END,
  s_lease_host = excluded.s_lease_host,
  i_lease_renewals = CASE WHEN s_lease_host = excluded.s_lease_host THEN i_lease_renewals + 1 ELSE 0 END,
  dt_lease_expires = excluded.dt_lease_expires
WHERE s_lease_host = excluded.s_lease_host OR dt_lease_expires < excluded.dt_lease_taken;
