-- A host that stops gracefully gives up every lease and its host row at once (one transaction).
DELETE FROM vx2_cluster_leases WHERE s_lease_host = :sHost;
DELETE FROM vx2_cluster_hosts WHERE s_host_name = :sHost;
