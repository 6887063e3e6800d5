#include "admin_world.h"

#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>
#include <vector>

#include "config/process_state.h"
#include "platform/log_file.h"
#include "session/model/accounts.h"
#include "session/model/permissions.h"
#include "session/server_admin.h"
#include "session/server_object.h"
#include "storage/schema.h"
#include "storage/sqlite_storage.h"
#include "support/test_files.h"

namespace vx::fuzz {

namespace {

// A reply larger than the socket buffer waits this long for the world to read it (it never does while
// the line runs): long enough for nothing, short enough that such a line costs little.
constexpr int kWriteTimeoutMs = 50;

[[noreturn]] void Fail(const std::string& what) {
  std::fprintf(stderr, "admin fuzz world: %s\n", what.c_str());
  std::abort();
}

bool Exec(TCustomStorage& storage, const std::string& sql) { return storage.ExecSQL(TStatement::FromText(sql)).Ok; }

void AddAccount(TCustomStorage& storage, int32_t serverId, const char* name, const char* password,
                uint16_t privileges) {
  TClientPtr c = NewClient();
  c->LoginName = name;
  c->Password = password;
  c->PlayerPrivileges = privileges;
  c->Created = Now();
  const int id = serverId == 0 ? DBAddSuperUser(storage, c.get()) : DBAddUser(storage, serverId, c.get());
  if (id < 0) Fail(std::string("cannot add the account ") + name);
}

std::string Digest(const TServerSettings& s) {
  std::ostringstream o;
  o << s.UDPPort << '|' << s.Name << '|' << s.PlatformText << '|' << s.ServerType << '|' << s.WelcomeMessage << '|'
    << s.AllowedCodecBits() << '|' << s.MaxUsers << '|' << s.Password << '|' << s.WebLinkURL << '|' << s.WebPostURL
    << '|';
  for (const TPermissionSet& g : s.GroupPrivileges)
    for (uint8_t b : g) o << static_cast<int>(b) << ',';
  return o.str();
}

}  // namespace

TAdminWorld::TAdminWorld() {
  // In memory where there is room: the database and the settings file sync what they write.
  std::string pattern =
      std::filesystem::is_directory("/dev/shm") ? "/dev/shm/vxadminfuzzXXXXXX" : "/tmp/vxadminfuzzXXXXXX";
  if (!mkdtemp(pattern.data())) Fail("cannot make a temporary directory");
  dir_ = pattern;
  IniPath = dir_ + "/server.ini";
  std::ofstream(IniPath) << "[Main Config]\nBoundToIp1=127.0.0.1\n";
  LogPath = dir_ + "/server.log";
  SqlDir = VX_SQL_DIR;
  TcpQueryDocsDir = VX_TCPQUERYDOCS_DIR;
  LogFile = CreateLogFile(IniPath, LogPath);
  auto storage = std::make_unique<TSQLiteStorage>(dir_ + "/server.dbs");
  storage->StatementDir = SqlDir;
  storage->TimingEnabled = false;
  vx::Storage = std::move(storage);
  if (!CreateTables(vx::Storage.get(), SqlDir)) Fail("cannot create the tables");
  AddAccount(*vx::Storage, 0, "root", kRootPassword, spSuperAdmin);

  voicePort_ = vx::testing::FreeUdpPort();
  server_ = std::make_shared<TServerObject>();
  server_->Storage = vx::Storage.get();
  if (!server_->Start(0, voicePort_)) Fail("the virtual server does not start");
  serverId_ = server_->ServerID;
  AddAccount(*vx::Storage, serverId_, "boss", kBossPassword, spServerAdmin);
  AddAccount(*vx::Storage, serverId_, "plain", kPlainPassword, 0);
  // Access to the port and nothing else for the groups "plain" belongs to.
  TServerSettings settings = server_->GetSettings();
  for (TUserGroup g : {ugRegisterred, ugAnonymous}) {
    TPermissionSet& set = settings.GroupPrivileges[g];
    set.fill(0);
    SetPermission(set, upAccessTcpServer, true);
    server_->WriteGroupPrivileges(UserGroupName(g), set);
  }
  server_->ChangeSettings([&](TServerSettings& s) { s = settings; });

  // No port: lines come from Connect/RunLine alone (the constructor logs that it has none).
  query_ = std::make_unique<TTCPQuery>(0, vx::Storage.get());

  // A server that has just started may still write (its first rounds of housekeeping): the oracles count
  // every row changed, so the world waits until nothing has changed for a while.
  for (int64_t seen = -1, quiet = 0; quiet < 5;) {
    const int64_t now = TotalChanges();
    quiet = now == seen ? quiet + 1 : 0;
    seen = now;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  startSettings_ = server_->GetSettings();
  // Everything an input writes stays inside this savepoint, and Reset rolls it back.
  if (!Exec(*vx::Storage, "SAVEPOINT fuzz_input")) Fail("cannot open the input's savepoint");
  cleanChanges_ = TotalChanges();
}

TAdminWorld::~TAdminWorld() {
  session_.reset();
  connection_.reset();
  if (peerFd_ >= 0) close(peerFd_);
  query_.reset();
  for (const TServerObjectPtr& s : ServerList.Snapshot()) ServerList.StopServer(s->ServerID);
  server_.reset();
  vx::Storage.reset();
  LogFile.reset();
  std::error_code ignored;
  std::filesystem::remove_all(dir_, ignored);
}

TCustomStorage& TAdminWorld::Storage() { return *vx::Storage; }

int64_t TAdminWorld::TotalChanges() { return static_cast<TSQLiteStorage&>(*vx::Storage).TotalChanges(); }

void TAdminWorld::Reset() {
  session_.reset();
  connection_.reset();
  if (peerFd_ >= 0) close(peerFd_);
  peerFd_ = -1;
  query_->FailedLogins.Clear();
  for (const TServerObjectPtr& s : ServerList.Snapshot())
    if (s != server_) ServerList.StopServer(s->ServerID);
  if (!server_->Running) Fail("the world's server has stopped");
  if (TotalChanges() == cleanChanges_) return;
  if (!Exec(*vx::Storage, "ROLLBACK TO fuzz_input")) Fail("cannot roll the input's changes back");
  server_->ChangeSettings([&](TServerSettings& s) { s = startSettings_; });
  server_->LoadBans();
  cleanChanges_ = TotalChanges();
}

void TAdminWorld::Connect(const std::string& ip) {
  session_.reset();
  connection_.reset();
  if (peerFd_ >= 0) close(peerFd_);
  int fds[2];
  if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0) Fail("no socketpair");
  fcntl(fds[1], F_SETFL, O_NONBLOCK);
  peerFd_ = fds[1];
  connection_ = TTCPConnection::Adopt(fds[0], ip, 40000, kWriteTimeoutMs);
  session_ = std::make_shared<TQuerySession>(*query_, *connection_);
  session_->RefreshSnapshot();
}

void TAdminWorld::Drain(std::string& into) {
  char buffer[65536];
  for (;;) {
    const ssize_t n = recv(peerFd_, buffer, sizeof buffer, 0);
    if (n <= 0) return;
    into.append(buffer, static_cast<size_t>(n));
  }
}

std::string TAdminWorld::RunLine(const std::string& line) {
  std::string reply;
  if (Closed()) return reply;
  query_->RunLine(*session_, line);
  Drain(reply);
  return reply;
}

std::string TAdminWorld::RunningState() {
  std::ostringstream o;
  for (const TServerObjectPtr& s : ServerList.Snapshot()) {
    const TServerAdmin admin(*s);
    const std::optional<TServerStatus> status = admin.Status(true);
    o << "server " << s->ServerID.load() << (status ? " running" : " stopped") << '\n';
    if (!status) continue;
    o << Digest(status->Settings) << " bans " << status->BanCount << " players " << status->PlayerCount << '\n';
    if (const auto channels = admin.ChannelList())
      for (const TChannelSnapshot& c : *channels)
        o << c.Id << '/' << c.ParentId << ' ' << c.Flags << ' ' << c.Codec << ' ' << c.Order << ' ' << c.MaxUsers << ' '
          << c.Name << '|' << c.Topic << '|' << c.Description << '|' << c.HasPassword << '\n';
  }
  std::ifstream ini(IniPath);
  o << ini.rdbuf();
  return o.str();
}

}  // namespace vx::fuzz
