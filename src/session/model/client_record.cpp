#include "session/model/client_record.h"

#include "platform/log_file.h"

namespace vx {

namespace {
constexpr const char* kCategory = "CLIENT";
constexpr int64_t kMuteListBuckets = 8;
}  // namespace

TClientPtr NewClient() {
  try {
    auto client = std::make_unique<TClient>();
    client->MuteList = std::make_unique<TMultiList<TMuteEntry>>(kMuteListBuckets);
    return client;
  } catch (const std::exception& e) {
    LogException(kCategory, "NewClient", e);
    return nullptr;
  }
}

void FreeAndClearClient(TClientPtr& client) {
  if (!client) return;
  try {
    client->MuteList.reset();
  } catch (const std::exception& e) {
    LogException(kCategory, "FreeAndClearClient -1-", e);
  }
  try {
    client.reset();
  } catch (const std::exception& e) {
    LogException(kCategory, "FreeAndClearClient", e);
  }
  client = nullptr;
}

bool AddToPlayerMuteList(TClient* client, uint32_t playerId) {
  try {
    if (!client || !client->MuteList || client->MuteList->Contains(playerId)) return false;
    client->MuteList->Add(std::make_unique<TMuteEntry>(), playerId);
    return true;
  } catch (const std::exception& e) {
    LogException(kCategory, "AddToPlayerMuteList", e);
    return false;
  }
}

bool RemoveFromPlayerMuteList(TClient* client, uint32_t playerId) {
  try {
    if (!client || !client->MuteList || !client->MuteList->Contains(playerId)) return true;
    client->MuteList->Remove(playerId);
    return false;
  } catch (const std::exception& e) {
    LogException(kCategory, "RemoveFromPlayerMuteList", e);
    return true;
  }
}

bool IsMuted(const TClient* client, uint32_t playerId) {
  return client && client->MuteList && client->MuteList->Contains(playerId);
}

}  // namespace vx
