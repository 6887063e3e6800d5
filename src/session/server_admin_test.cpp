/*
 * Runs the administration view against a server in three states: not running, running with a
 * runtime built by hand and no threads, and really started and then stopped while a reader polls
 * it. The hand-built state allows exact expected values, because only the test changes the
 * registry and the channel tree. The test locks both itself while it fills them and lets go before
 * it calls the view, which takes the same locks.
 */
#include "session/server_admin.h"

#include <atomic>
#include <chrono>
#include <thread>

#include "common/packet_buffer.h"
#include "config/process_state.h"
#include "session/loop/channel_rows.h"
#include "session/model/accounts.h"
#include "session/model/channels.h"
#include "session/model/clients.h"
#include "support/session_fixtures.h"

namespace vx::testing {
namespace {

class ServerAdminTest : public ServerStorageTest {
 protected:
  // The runtime objects without any thread (as the session fuzz target builds them), so that nothing but
  // the test changes them; the destructor releases them.
  void BuildIdleRuntime() {
    server->StartTime = Now();
    server->Clients = std::make_unique<TClients>(kServerId, storage.get());
    server->Channels = std::make_unique<TChannels>(kServerId, Rows().TreeHooks());
    server->PacketBuffer = std::make_unique<TCustomPacketBuffer>(bsServer, ServerBufferFlags);
    TLockGuard tree(*server->Channels);
    // A failed ASSERT leaves only this helper, not the test that called it; Running then stays
    // false and the view gives no snapshots.
    ASSERT_TRUE(Rows().LoadChannels(*server->Channels));
    // Set last, since the view takes Running as leave to read the objects above; it also sends the
    // destructor through Stop.
    server->Running = true;
  }

  TChannelRows Rows() const { return TChannelRows(kServerId, storage.get()); }
};

TEST_F(ServerAdminTest, AServerThatDoesNotRunGivesNothingAndNeverWaits) {
  const TServerAdmin admin(*server);
  const auto start = std::chrono::steady_clock::now();
  EXPECT_FALSE(admin.Status());
  EXPECT_FALSE(admin.Status(false));
  EXPECT_FALSE(admin.Players());
  EXPECT_FALSE(admin.ChannelList());
  const TPlayerLookup lookup = admin.FindPlayer(1, true);
  EXPECT_FALSE(lookup.Running);
  EXPECT_FALSE(lookup.Player);
  EXPECT_FALSE(admin.SendTextToAll("admin", "hello"));
  EXPECT_FALSE(admin.SendTextTo(1, "admin", "hello"));
  const uint8_t byte = 0;
  EXPECT_FALSE(admin.SendFromVoicePort("127.0.0.1", 9, &byte, 1));
  // -10 is rcConnectionTimedOut, returned at once because Running is false, before a command
  // reaches the slot.
  EXPECT_EQ(admin.KickPlayer(1, "", "admin"), -10);
  EXPECT_FALSE(admin.CheckServerOK());
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(1));
}

TEST_F(ServerAdminTest, SnapshotsCopyPlayersChannelsAndStoredRightsWithoutKeepingThem) {
  BuildIdleRuntime();
  TClientPtr account = NewClient();
  account->LoginName = "boss";
  account->Password = "pw";
  ASSERT_EQ(DBAddUser(*storage, kServerId, account.get()), 0);

  TClients& clients = *server->Clients;
  TChannels& channels = *server->Channels;
  int32_t fallbackId = 0, clubId = 0, emptyId = 0;
  uint32_t playerId = 0;
  {
    // Registry before tree, the order the session uses; the reverse could deadlock with a thread
    // that already holds the registry.
    TLockGuard registry(clients);
    TLockGuard tree(channels);
    TChannel* fallback = channels.GetDefaultChannelAsPointer();
    ASSERT_NE(fallback, nullptr);
    fallbackId = fallback->Id;
    clubId = channels.AddChannel(MakeChannel("Club", cfUnregistered, -1, "secret"));
    emptyId = Rows().AddChannel(channels, MakeChannel("Empty", 0));
    ASSERT_GT(clubId, 0);
    ASSERT_GT(emptyId, 0);
    playerId = clients.GetNewPlayerID();
    TClientPtr p = MakeClient(playerId, spRegistered | spSticky, account->AccountID);
    p->NickName = "Boss";
    p->LoginName = "boss";
    p->ClientVersion = {2, 0, 32, 60};
    p->LoggedIn = true;
    // Stored rights in the registered default channel, then forgotten in memory: only the row knows them.
    p->ChannelPrivileges = cpChannelAdmin | cpAutoOperator;
    // The rights are taken from p->ChannelPrivileges, so the field is reloaded before each use:
    // admin and auto-operator for the default channel, voice for Club, and last cpOperator as what
    // he holds where he is.
    Rows().SetChannelAttribs(channels, fallback, p.get());
    channels.ClearChannelAttribs(playerId);
    // A record in memory only, in the unregistered channel.
    p->ChannelPrivileges = cpVoice;
    channels.SetChannelAttribs(channels.GetChannelByID(clubId), p.get());
    p->ChannelPrivileges = cpOperator;
    p->ChannelID = fallbackId;
    channels.ClientJoinedChannel(fallback, p.get());
    // Whatever needs p comes before this line, because the move hands the record over and p must
    // not be used afterwards.
    ASSERT_NE(clients.AddClient(std::move(p)), nullptr);
  }
  const TServerAdmin admin(*server);

  const std::optional<std::vector<TPlayerSnapshot>> players = admin.Players();
  ASSERT_TRUE(players);
  ASSERT_EQ(players->size(), 1u);
  const TPlayerSnapshot& p = players->front();
  EXPECT_EQ(p.PlayerID, playerId);
  EXPECT_EQ(p.AccountID, account->AccountID);
  EXPECT_EQ(p.NickName, "Boss");
  EXPECT_EQ(p.LoginName, "boss");
  EXPECT_EQ(p.ChannelID, fallbackId);
  EXPECT_TRUE(p.InChannel && p.ChannelRegistered);
  EXPECT_EQ(p.ChannelPrivileges, cpOperator);
  EXPECT_TRUE(p.IsRegistered() && p.IsSticky() && !p.IsServerAdmin());
  EXPECT_EQ(p.ClientVersion, (std::array<uint16_t, 4>{2, 0, 32, 60}));
  EXPECT_EQ(p.IP, "");  // no transport connection

  const TPlayerLookup found = admin.FindPlayer(static_cast<int32_t>(playerId), true);
  ASSERT_TRUE(found.Running && found.Player);
  // Two entries for three channels: the default one from its stored row, Club from its record in
  // memory; Empty has neither and is left out.
  ASSERT_EQ(found.Rights.size(), 2u);
  EXPECT_EQ(found.Rights[0].ChannelID, fallbackId);
  EXPECT_EQ(found.Rights[0].ChannelName, "Default");
  EXPECT_EQ(found.Rights[0].Flags, cpChannelAdmin | cpAutoOperator | cpOperator);  // auto-operator implies operator
  EXPECT_EQ(found.Rights[1].ChannelID, clubId);
  EXPECT_EQ(found.Rights[1].Flags, cpVoice);
  {
    // What the database said was not kept: the session reads it itself when it needs it.
    TLockGuard registry(clients);
    TLockGuard tree(channels);
    EXPECT_EQ(channels.GetChannelByID(fallbackId)->Attribs.Get(playerId), nullptr);
  }
  // Rights stay empty unless asked for, though he has two entries.
  EXPECT_TRUE(admin.FindPlayer(static_cast<int32_t>(playerId)).Rights.empty());
  // An id nobody has still reports Running, so a caller can tell a missing player from a stopped
  // server.
  EXPECT_TRUE(admin.FindPlayer(4711).Running);
  EXPECT_FALSE(admin.FindPlayer(4711).Player);
  EXPECT_FALSE(admin.FindPlayer(0).Player);

  const std::optional<std::vector<TChannelSnapshot>> list = admin.ChannelList();
  ASSERT_TRUE(list);
  ASSERT_EQ(list->size(), 3u);
  EXPECT_EQ((*list)[0].Id, fallbackId);
  ASSERT_EQ((*list)[0].Members.size(), 1u);
  EXPECT_EQ((*list)[0].Members[0].PlayerID, playerId);
  EXPECT_EQ((*list)[0].Members[0].NickName, "Boss");
  EXPECT_EQ((*list)[0].Members[0].ChannelPrivileges, cpOperator);
  EXPECT_GT((*list)[0].DBId, 0);
  EXPECT_EQ((*list)[1].Name, "Club");
  EXPECT_TRUE((*list)[1].HasPassword);
  EXPECT_EQ((*list)[1].Flags & cfUnregistered, cfUnregistered);
  EXPECT_TRUE((*list)[2].Members.empty());
  EXPECT_FALSE((*list)[2].HasPassword);

  const std::optional<TServerStatus> exact = admin.Status();
  ASSERT_TRUE(exact);
  EXPECT_EQ(exact->ServerID, static_cast<int32_t>(kServerId));
  EXPECT_EQ(exact->PlayerCount, 1u);
  EXPECT_EQ(exact->PlayersLoggedIn, 1);
  EXPECT_EQ(exact->ChannelCount, 3u);
  EXPECT_EQ(exact->StartTime, server->StartTime);
  const std::optional<TServerStatus> quick = admin.Status(false);
  ASSERT_TRUE(quick);
  // The quick status does not take the registry lock, so PlayerCount stays 0 although one player
  // is present.
  EXPECT_EQ(quick->PlayerCount, 0u);
  EXPECT_EQ(quick->PlayersLoggedIn, 1);
  EXPECT_EQ(quick->ChannelCount, 3u);
}

TEST_F(ServerAdminTest, SnapshotsDuringAStopEndAsNotRunning) {
  ASSERT_TRUE(server->Start(0, FreeUdpPort()));
  std::atomic<bool> done{false};
  std::atomic<int> reads{0}, stopped{0};
  // The lambda uses the test's locals by reference, so join must come before they go. No ASSERT
  // may stand between here and join: it would return with the thread still joinable, and the
  // destructor of std::thread would then end the process.
  std::thread reader([&] {
    const TServerAdmin admin(*server);
    while (!done) {
      const bool running = admin.Status().has_value();
      admin.Players();
      admin.ChannelList();
      admin.FindPlayer(1, true);
      ++(running ? reads : stopped);
    }
  });
  while (reads == 0) std::this_thread::yield();
  server->Stop();
  // Taken after Stop has returned, since reads during the stop may already have counted; a higher
  // value then proves that a further read ended as not running.
  const int before = stopped;
  while (stopped == before) std::this_thread::yield();
  done = true;
  reader.join();
  EXPECT_GT(reads, 0);
  EXPECT_FALSE(TServerAdmin(*server).Status());
  EXPECT_FALSE(TServerAdmin(*server).Players());
}

}  // namespace
}  // namespace vx::testing
