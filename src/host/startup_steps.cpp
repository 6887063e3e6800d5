#include "host/startup_steps.h"

#include "admin/tcp_query.h"
#include "admin/web_interface.h"
#include "config/command_line.h"
#include "config/process_state.h"
#include "config/random_password.h"
#include "config/settings.h"
#include "platform/log_file.h"
#include "serverlist/web_post.h"
#include "session/model/accounts.h"
#include "session/model/client_record.h"
#include "session/server_object.h"
#include "storage/server_store.h"
#include "storage/storage.h"
#include "storage/storage_setup.h"

namespace vx {

namespace {
std::unique_ptr<TWebPost> WebPost;  // main thread only
}  // namespace

TStorageStepResult OpenStorage() {
  try {
    Storage = SetupStorage(IniPath, DatabasePath, SqlDir, UseDBExpress);
  } catch (const std::exception&) {
    Storage.reset();
    Log(lmtERROR, lmdAll, "SERVER", "Start_Server: unable to open database");
  }
  return Storage ? TStorageStepResult::Opened : TStorageStepResult::Failed;
}

void CloseStorage() { Storage.reset(); }

bool StartVirtualServers() {
  if (!Storage) return false;
  std::vector<TServerRow> servers;
  try {
    servers = TServerStore(*Storage).ListServers();
  } catch (const std::exception& e) {
    // Only an empty table means a first run; a failed read would create a second default server.
    Log(lmtERROR, lmdAll, "SERVER", "Start_Server: unable to read the virtual servers: " + std::string(e.what()));
    return false;
  }
  if (servers.empty()) {
    FirstRun();
    return true;
  }
  for (const TServerRow& row : servers) {
    if (!row.Active) continue;
    try {
      auto server = std::make_shared<TServerObject>();
      server->Storage = Storage.get();
      // A server that did not start is released here; a running one stays alive in ServerList.
      server->Start(row.ID, 0);
    } catch (const std::exception& e) {
      Log(lmtERROR, lmdAll, "SERVER",
          "VirtualServer Startup(" + std::to_string(row.ID) + ") Exception: " + ExceptionClassName(e) + "." + e.what());
    }
  }
  return true;
}

namespace {
// The log names the account; the password itself only ever reaches the front end.
std::string PasswordNote() {
  return HasSwitch("-nopwdialog") ? "(not shown: -nopwdialog was given)" : "(shown " + FirstRunPasswordsShownIn + ")";
}
}  // namespace

void FirstRun() {
  auto server = std::make_shared<TServerObject>();
  server->Storage = Storage.get();
  const bool started = server->Start(0, kDefaultVoicePort);
  Log(lmtWARNING, lmdInfo, "SERVER", "Default VirtualServer created");
  CreateFirstAccounts(server->ServerID);
  if (!started) Log(lmtWARNING, lmdInfo, "SERVER", "there is no VirtualServer running!");
}

void CreateFirstAccounts(int32_t serverId) {
  // Without a row of its own the admin account would land among the superadmins (server id 0).
  if (serverId < 1) {
    Log(lmtERROR, lmdAll, "SERVER", "admin account not created: the default VirtualServer has no database row");
  } else if (TClientPtr admin = NewClient()) {
    admin->LoginName = "admin";
    admin->PlayerPrivileges = spServerAdmin;
    admin->Password = RandomPassword(6);
    FirstRunAdminPassword = admin->Password.str();
    // An account that already exists keeps its password, so no new one is shown.
    if (DBAddUser(*Storage, serverId, admin.get()) != 0) FirstRunAdminPassword = "(unchanged)";
    FreeAndClearClient(admin);
  }
  Log(lmtWARNING, lmdInfo, "SERVER", "admin account info: username: admin password: " + PasswordNote());
  // The superadmin account, its password shown once like the admin's.
  if (TClientPtr super = NewClient()) {
    super->LoginName = "superadmin";
    super->PlayerPrivileges = spSuperAdmin;
    super->Password = RandomPassword(6);
    FirstRunSuperAdminPassword = super->Password.str();
    if (DBAddSuperUser(*Storage, super.get()) != 0) FirstRunSuperAdminPassword = "(unchanged)";
    FreeAndClearClient(super);
  }
  Log(lmtWARNING, lmdInfo, "SERVER", "superadmin account info: username: superadmin password: " + PasswordNote());
}

void StopVirtualServers() { StopServer(0); }

bool StartWebInterface(int port, const std::string& docsDir) {
  TSettings s = GetSettings();
  auto web = std::make_unique<TWebInterface>();
  if (!web->Activate(port, docsDir, s.MainConfig.HTTPServerCertFile, s.MainConfig.HTTPServerKeyFile)) return false;
  WebInterface = std::move(web);
  return true;
}

void StopWebInterface() { WebInterface.reset(); }

void StartTCPQuery(int port) { TCPQuery = std::make_unique<TTCPQuery>(port, Storage.get()); }

void StopTCPQuery() { TCPQuery.reset(); }

void StartWebPost() {
  WebPost = std::make_unique<TWebPost>();
  WebPost->Start();
}

void StopWebPost() { WebPost.reset(); }

}  // namespace vx
