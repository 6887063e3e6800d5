-- Accounts remember their last login; NULL (never) until the next one.
ALTER TABLE vx2_clients ADD COLUMN dt_client_lastonline TEXT;
