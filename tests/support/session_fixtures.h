// Shared by the session unit tests: a fresh SQLite database with every table
// in a temporary directory, the statement directory set, a virtual server
// object over it, and helpers that make channels and clients.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "config/process_state.h"
#include "session/model/channels.h"
#include "session/model/client_record.h"
#include "session/server_object.h"
#include "support/storage_fixtures.h"
#include "support/test_files.h"

namespace vx::testing {

class SessionStorageTest : public ::testing::Test {
 protected:
  static constexpr uint32_t kServerId = 7;

  void SetUp() override {
    storage = std::make_unique<TSQLiteStorage>(dir / "server.dbs");
    storage->StatementDir = kSqlDir;
    ASSERT_TRUE(CreateTables(storage.get(), kSqlDir));
  }

  // Rows of a table, counted with a statement of the test's own.
  int RowCount(const std::string& table, const std::string& where = "") {
    auto rows = storage->OpenSQL(
        TStatement::FromText("SELECT count(*) AS i_count FROM " + table + (where.empty() ? "" : " WHERE " + where)));
    return rows ? rows->CurrentRow().GetInteger("i_count") : -1;
  }

  TTempDir dir;
  LogCapture log;
  std::unique_ptr<TSQLiteStorage> storage;
};

// A virtual server object over the test database, not started, with this test's id and a loopback binding
// for the servers a test starts; every server is stopped afterwards.
class ServerStorageTest : public SessionStorageTest {
 protected:
  void SetUp() override {
    SessionStorageTest::SetUp();
    IniPath = dir / "server.ini";
    WriteFile(IniPath, "[Main Config]\nBoundToIp1=127.0.0.1\n");
    server = std::make_shared<TServerObject>();
    server->Storage = storage.get();
    server->ServerID = static_cast<int32_t>(kServerId);
  }
  void TearDown() override {
    ServerList.StopServer(0);
    server.reset();
  }

  TServerObjectPtr server;
};

inline TChannelPtr MakeChannel(const std::string& name, uint16_t flags, int32_t parentId = -1,
                               const std::string& password = "") {
  TChannelPtr c = TChannels::NewChannel();
  c->Name = name;
  c->Flags = flags;
  c->ParentId = parentId;
  c->Password = password;
  c->MaxUsers = 100;
  c->Codec = 5;
  return c;
}

inline TClientPtr MakeClient(uint32_t playerId, uint16_t playerPrivileges = 0, int32_t accountId = 0) {
  TClientPtr c = NewClient();
  c->PlayerID = playerId;
  c->PlayerPrivileges = playerPrivileges;
  c->AccountID = accountId;
  c->NickName = "player" + std::to_string(playerId);
  return c;
}

}  // namespace vx::testing
