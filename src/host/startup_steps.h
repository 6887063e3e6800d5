// The steps of Start_Server and Stop_Server that hand over to other
// subsystems: storage, virtual servers, web administration, TCP query and the
// server-list post thread. Each function here is the single place where the
// host calls into that subsystem. Main thread only, during start-up or shutdown.
#pragma once

#include <cstdint>
#include <string>

namespace vx {

enum class TStorageStepResult {
  Opened,  // Storage is ready: tables created, upgrades done
  Failed,  // the reason has been logged; start-up must end
};

// Opens the storage: chooses the backend ("Active" of section "DBEXPRESS"
// is exactly "1": MySQL, with "sqldir" replacing SqlDir when set; otherwise
// SQLite on DatabasePath), switch statement timing off, create the tables
// from SqlDir and, on SQLite, run the upgrades. Failures are logged here as
// "Start_Server: unable to create tables" / "Start_Server: unable to open
// database" (ERROR/All "SERVER").
// Sets Storage (storage/storage.h) through SetupStorage (storage/storage_setup.h).
TStorageStepResult OpenStorage();
// Frees Storage, closing the database (the last step of the shutdown before the log).
void CloseStorage();

// Creates the empty ServerList, lists the stored
// servers (storage/server_store.h) and starts a TServerObject for every active
// one; when there are none, runs FirstRun.
// False (logged) when the servers could not be read: start-up must end rather than take the failure for
// an empty table and run the first run again.
bool StartVirtualServers();
// First run: starts a default virtual server (id 0, port 8767), creates the
// accounts "admin" and "superadmin" with RandomPassword(6), keeps the
// passwords in FirstRunAdminPassword / FirstRunSuperAdminPassword and logs the
// account names (the passwords are shown on the console only).
// Will call TServerObject start and the account store (DBAddUser, DBAddSuperUser).
void FirstRun();
// The first run's "admin" account of that server and the "superadmin" account, each with a new random
// password shown once (FirstRunAdminPassword, FirstRunSuperAdminPassword); an account that exists keeps
// its password.
void CreateFirstAccounts(int32_t serverId);
// Stops every virtual server from the last to the first and frees the
// ServerList (the first step of the shutdown).
void StopVirtualServers();

// Starts the web administration on port with the templates
// in docsDir. Returns false when it is not running; the caller then sets
// "HTTPServer Enabled" to false for the rest of the run. Creates
// WebInterface (admin/web_interface); HTTPS when "HTTPServer CertFile" and
// "HTTPServer KeyFile" are set.
bool StartWebInterface(int port, const std::string& docsDir);
void StopWebInterface();

// Creates TTCPQuery, which opens port itself, and gives it
// Storage. Will create TTCPQuery (admin/tcp_query).
void StartTCPQuery(int port);
void StopTCPQuery();

// Creates and starts the TWebPost thread
// (serverlist/web_post).
void StartWebPost();
// Asks the thread to terminate, waits for it, frees it.
void StopWebPost();

}  // namespace vx
