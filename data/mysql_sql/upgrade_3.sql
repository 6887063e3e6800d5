-- Kept beside the other statements; a MySQL database is created with this column.
ALTER TABLE vx2_clients ADD COLUMN dt_client_lastonline VARCHAR(17) NULL;
