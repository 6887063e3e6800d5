#include "session/model/clients.h"

#include <random>

#include "session/model/accounts.h"
#include "session/model/result_codes.h"

namespace vx {

namespace {
constexpr const char* kCategory = "CLIENT";
// Player ids stay positive as signed 32-bit values: some commands carry them in signed fields.
constexpr uint32_t kMaxPlayerId = 0x7FFFFFFF;
}  // namespace

TClients::TClients(int32_t serverId, TCustomStorage* storage) : ServerID(serverId), Storage(storage) {}

TClients::~TClients() {
  try {
    Clients.Clear();
  } catch (const std::exception& e) {
    WriteLog(lmtERROR, lmdAll, std::string("Destroy Exception: ") + ExceptionClassName(e) + "." + e.what(), kCategory);
  }
}

TClient* TClients::AddClient(TClientPtr client) {
  if (!client) return nullptr;
  try {
    TClient* raw = client.get();
    Clients.Add(std::move(client), raw->PlayerID);
    if (raw->LoggedIn) loggedIn_.Add();
    return raw;
  } catch (const std::exception& e) {
    WriteLog(lmtERROR, lmdAll, std::string("AddClient Exception: ") + ExceptionClassName(e) + "." + e.what(),
             kCategory);
    return nullptr;
  }
}

void TClients::MarkLoggedIn(TClient& client) {
  if (client.LoggedIn) return;
  client.LoggedIn = true;
  if (Clients.Contains(client.PlayerID)) loggedIn_.Add();
}

TClientPtr TClients::DeleteClient(const TClient* client) {
  if (!client) return nullptr;
  try {
    if (!Clients.Contains(client->PlayerID)) return nullptr;
    TClientPtr record = Clients.Remove(client->PlayerID);
    if (record && record->LoggedIn) loggedIn_.Sub();
    return record;
  } catch (const std::exception& e) {
    WriteLog(lmtERROR, lmdAll, std::string("DeleteClient Exception: ") + ExceptionClassName(e) + "." + e.what(),
             kCategory);
    return nullptr;
  }
}

TClient* TClients::GetClient(uint32_t playerId) const { return Clients.Get(playerId); }

TClient* TClients::GetClientByNickName(const std::string& nickName) const {
  for (size_t i = 0; i < Clients.Count(); ++i)
    if (Clients.At(i)->NickName == nickName) return Clients.At(i);
  return nullptr;
}

bool TClients::isLoggedIn(const std::string& loginName) const {
  if (loginName.empty()) return false;
  for (size_t i = 0; i < Clients.Count(); ++i)
    if (Clients.At(i)->LoginName == loginName) return true;
  return false;
}

uint32_t TClients::GetNewConnectionID() {
  // The id is what a datagram must carry to speak for a player, so it comes
  // from the system's random source rather than a predictable generator.
  static thread_local std::random_device source;
  // The whole 32-bit field, so that guessing one takes billions of datagrams; 0 is the login request's.
  std::uniform_int_distribution<uint32_t> draw(1, 0xFFFFFFFF);
  uint32_t id = 0;
  try {
    for (;;) {
      id = draw(source);
      bool used = false;
      for (size_t i = 0; i < Clients.Count() && !used; ++i) used = Clients.At(i)->ConnectionID == id;
      if (!used) return id;
    }
  } catch (const std::exception& e) {
    WriteLog(lmtERROR, lmdAll, std::string("GetNewConnectionID Exception: ") + ExceptionClassName(e) + "." + e.what(),
             kCategory);
  }
  return id;
}

uint32_t TClients::GetNewPlayerID() {
  // After the largest id the count starts again at 1, skipping ids that players still hold.
  for (;;) {
    LastPlayerID = LastPlayerID >= kMaxPlayerId ? 1 : LastPlayerID + 1;
    if (!Clients.Contains(LastPlayerID)) return LastPlayerID;
  }
}

void TClients::Lock() {
  CriticalSection.lock();
  ++LockDepth;
}

void TClients::Unlock() {
  --LockDepth;
  CriticalSection.unlock();
}

void TClients::WriteLog(TLogMessageType type, TLogMessageDepth depth, const std::string& text,
                        const std::string& category) const {
  Log(type, depth, category.substr(0, 99), "SID: " + std::to_string(ServerID) + " " + text);
}

std::optional<TClientRow> TClients::DBValidLogin(const std::string& loginName, const std::string& password) {
  if (!Storage) return std::nullopt;
  return vx::DBValidLogin(*Storage, ServerID, loginName, password);
}

int TClients::DBAddUser(TClient* client) {
  if (!Storage) return rcLoginNameInUse;
  return vx::DBAddUser(*Storage, ServerID, client);
}

void TClients::DBSaveUser(TClient* client) {
  if (Storage) vx::DBSaveUser(*Storage, ServerID, client);
}

void TClients::DBDeleteUser(TClient* client) {
  if (Storage) vx::DBDeleteUser(*Storage, ServerID, client);
}

void TClients::_DBDeleteUser(int32_t accountId) {
  if (Storage) vx::_DBDeleteUser(*Storage, ServerID, accountId);
}

TClientPtr TClients::_DBLoadUser(int32_t accountId) {
  if (!Storage) return nullptr;
  return vx::_DBLoadUser(*Storage, ServerID, accountId);
}

}  // namespace vx
