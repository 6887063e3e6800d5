DELETE FROM vx2_cluster_leases WHERE i_lease_server_id = :iServerID AND s_lease_host = :sHost;
