// What a stranger on the internet can send to the voice port, against the running server: floods of bad
// account logins, forged and guessed ids, oversized whisper lists and texts, reply amplification, and a
// database read that fails. Forged sources are other loopback addresses (127.0.0.2, ...), which the
// server, bound to 127.0.0.1, hears like any other peer.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <random>
#include <thread>

#include "client/protocol.h"
#include "command_fixture.h"

namespace vx::testing {
namespace {

// A bare UDP socket on a loopback address of its own: it sends what it is given, CRC and all, and
// counts what comes back.
class TRawPeer {
 public:
  explicit TRawPeer(const std::string& address, uint16_t serverPort) {
    fd_ = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_in local{};
    local.sin_family = AF_INET;
    inet_pton(AF_INET, address.c_str(), &local.sin_addr);
    if (bind(fd_, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0) ADD_FAILURE() << "bind " << address;
    server_.sin_family = AF_INET;
    server_.sin_port = htons(serverPort);
    inet_pton(AF_INET, "127.0.0.1", &server_.sin_addr);
  }
  ~TRawPeer() { close(fd_); }
  void Send(TPacket& packet) {
    packet.UpdateCRC();
    sendto(fd_, packet.Memory(), static_cast<size_t>(packet.Size()), 0, reinterpret_cast<sockaddr*>(&server_),
           sizeof server_);
  }
  void SendBytes(const std::vector<uint8_t>& bytes) {
    sendto(fd_, bytes.data(), bytes.size(), 0, reinterpret_cast<sockaddr*>(&server_), sizeof server_);
  }
  // The first login reply that arrives within the wait.
  std::optional<TLoginReply> LoginReply(std::chrono::milliseconds wait) {
    uint8_t buffer[65536];
    pollfd p{fd_, POLLIN, 0};
    while (poll(&p, 1, static_cast<int>(wait.count())) > 0) {
      const ssize_t n = recv(fd_, buffer, sizeof buffer, 0);
      TLoginReply reply;
      if (n > 0 && client::ParseLoginReply(buffer, static_cast<size_t>(n), reply)) return reply;
    }
    return std::nullopt;
  }
  // Datagrams that arrive within the wait (counting stops once the socket stays quiet that long).
  int Received(std::chrono::milliseconds quiet) {
    int n = 0;
    uint8_t buffer[65536];
    pollfd p{fd_, POLLIN, 0};
    while (poll(&p, 1, static_cast<int>(quiet.count())) > 0) {
      if (recv(fd_, buffer, sizeof buffer, 0) >= 0) ++n;
    }
    return n;
  }

 private:
  int fd_ = -1;
  sockaddr_in server_{};
};

TPacketPtr AccountLogin(const std::string& name, const std::string& password, const std::string& nick) {
  TLoginRequest request;
  request.NickName = nick;
  request.LoginName = name;
  request.Password = password;
  request.Account = true;
  return client::BuildLoginRequest(request);
}

// Talks frames payloads at 20 ms and counts how many the listener heard.
size_t TalkAndCount(TTestClient& talker, TTestClient& listener, const std::string& tag, int frames) {
  for (int i = 0; i < frames; ++i) {
    talker.SendVoice(0, Bytes(tag));
    std::this_thread::sleep_for(20ms);
  }
  Eventually([&] { return Heard(listener, tag) >= static_cast<size_t>(frames); }, 5s);
  return Heard(listener, tag);
}

// A real client sends its login request again until it is answered: while a flood is still being worked
// off, the server drops the requests beyond those already waiting for its session thread. The first reply
// counts; a resend that the server also took is refused afterwards, and the client pays it no heed.
TLoginReply LoginUntilAnswered(TTestClient& client, const TLoginRequest& request) {
  for (int tries = 0; tries < 10; ++tries) {
    const std::optional<TLoginReply> reply = client.SendLogin(request, 1s);
    if (!reply) continue;
    if (reply->Result != 1) return *reply;
    client.SendJoin();
    if (!client.WaitLoggedIn()) throw std::runtime_error("the login did not end");
    return *reply;
  }
  throw std::runtime_error("no login reply from the server in ten tries");
}

TEST(Hostile, BadAccountLoginFloodLeavesVoiceAndLoginsFlowing) {
  TVoiceServer server;
  server.AddAccount("alice", "secret");
  PrepareServer(server);
  ASSERT_TRUE(server.Start()) << server.Log();
  auto talker = Join(server, {.NickName = "Talker"});
  auto listener = Join(server, {.NickName = "Listener"});

  // Four forged sources hammer an existing account with wrong passwords while a player talks.
  std::atomic<bool> done{false};
  std::thread flood([&] {
    std::vector<std::unique_ptr<TRawPeer>> peers;
    for (int i = 2; i <= 5; ++i)
      peers.push_back(std::make_unique<TRawPeer>("127.0.0." + std::to_string(i), server.Port()));
    for (int n = 0; !done && n < 200000; ++n) {
      auto login = AccountLogin("alice", "guess" + std::to_string(n), "Eve" + std::to_string(n));
      peers[n % peers.size()]->Send(*login);
      if (n % 50 == 49) std::this_thread::sleep_for(5ms);
    }
  });
  const size_t heard = TalkAndCount(*talker, *listener, "during-flood", 100);
  // A flooding address soon has its account logins refused without a hash.
  EXPECT_TRUE(server.Process().WaitForLog("account logins from 127.0.0.2 refused for 300 s: too many failed logins"));
  done = true;
  flood.join();
  // Voice kept flowing: the hashes run beside the session, not in it.
  EXPECT_GE(heard, 95u);
  // Real logins still work: a guest, and the account with its password (once the worker has it, even when the
  // first request waited for it longer than a try).
  TTestClient guest(server.Port());
  EXPECT_EQ(LoginUntilAnswered(guest, {.NickName = "Guest"}).Result, 1);
  TTestClient alice(server.Port());
  EXPECT_EQ(
      LoginUntilAnswered(alice, {.NickName = "Alice", .LoginName = "alice", .Password = "secret", .Account = true})
          .Result,
      1);
}

TEST(Hostile, LoginRepliesAreRationedPerAddress) {
  TVoiceServer server;
  server.Process().SetIni("Spam", "login_replies", "5");
  ASSERT_TRUE(server.Start()) << server.Log();
  // Every request of full size earns a 436-byte refusal (here: an unsupported version); a forged source
  // gets a handful at most.
  TRawPeer forged("127.0.0.2", server.Port());
  TLoginRequest refused;
  refused.Version = {1, 0, 0, 0};
  for (int i = 0; i < 200; ++i) forged.Send(*client::BuildLoginRequest(refused));
  const int replies = forged.Received(1500ms);
  EXPECT_GE(replies, 1);
  EXPECT_LE(replies, 10);
  EXPECT_TRUE(server.Process().WaitForLog("login requests from 127.0.0.2 ignored for 10 s: too many a second"));
  // Other addresses are not affected.
  EXPECT_EQ(TTestClient(server.Port()).Login({.NickName = "Real"}).Result, 1);
}

TEST(Hostile, ShortLoginRequestsEarnNoReply) {
  TVoiceServer server;
  ASSERT_TRUE(server.Start()) << server.Log();
  // The 436-byte refusal of a short request would send a forged source's victim many times what the
  // forger sent: below a third of the reply's size, nothing comes back.
  TRawPeer forged("127.0.0.2", server.Port());
  for (int32_t size : {20, 93, 145}) {
    TLoginRequest shortRequest;
    shortRequest.Size = size;
    forged.Send(*client::BuildLoginRequest(shortRequest));
    EXPECT_EQ(forged.Received(300ms), 0) << size << "-byte request";
  }
  // From a third of the reply's size on, the same address is answered again, within three times what
  // it sent: a short request is told "version not supported", a full one is checked.
  for (int32_t size : {146, kLoginRequestSize}) {
    TLoginRequest request;
    request.Size = size;
    request.Version = {1, 0, 0, 0};
    forged.Send(*client::BuildLoginRequest(request));
    const std::optional<TLoginReply> reply = forged.LoginReply(2s);
    ASSERT_TRUE(reply.has_value()) << size << "-byte request";
    EXPECT_NE(reply->Result, 1);
    EXPECT_LE(kLoginReplySize, 3 * size);
  }
}

TEST(Hostile, AnUnfinishedLoginIsToldNothingOfTheServersNews) {
  TVoiceServer server;
  server.AddAccount("boss", "bosspw", true);
  PrepareServer(server);
  ASSERT_TRUE(server.Start()) << server.Log();
  auto boss = JoinAccount(server, "Boss", "boss", "bosspw");
  auto maker = Join(server, {.NickName = "Maker"});
  // A forged source's login request earns its reply, and nothing after it: the news of a busy server
  // (here a new channel and a player joining) would otherwise reach the victim, and again with
  // every resend, until the login times out.
  TRawPeer forged("127.0.0.2", server.Port());
  forged.Send(*client::BuildLoginRequest({.NickName = "Forged"}));
  const std::optional<TLoginReply> reply = forged.LoginReply(2s);
  ASSERT_TRUE(reply.has_value());
  ASSERT_EQ(reply->Result, 1);
  // Nor can an administrator place it in a channel: it is no player yet.
  const int32_t lobby = maker->Channels().front().Id;
  EXPECT_EQ(Command(*boss, 330, TPayload().U32(reply->PlayerID).I32(lobby)), -100);
  ASSERT_GT(CreateChannel(*maker, "News", 0x01), 0);
  auto late = Join(server, {.NickName = "Late"});
  // The players who have joined hear all of it; the unfinished login nothing.
  EXPECT_TRUE(maker->WaitForEntered("Late"));
  EXPECT_EQ(forged.Received(1000ms), 0);
}

TEST(Hostile, ForgedDatagramsNeverRedirectAConnection) {
  TVoiceServer server;
  PrepareServer(server);
  ASSERT_TRUE(server.Start()) << server.Log();
  auto talker = Join(server, {.NickName = "Talker"});
  auto victim = Join(server, {.NickName = "Victim"});
  const uint32_t conn = victim->ConnectionID(), player = victim->PlayerID();

  // With the victim's ids, from a third address: an ACK, a ping, a command already delivered and one far
  // ahead of the window. None of them moves the victim's connection.
  TRawPeer third("127.0.0.2", server.Port());
  third.Send(*NewAckPacket(0, conn, player, 1));
  third.Send(*NewMaintenancePacket(mtPing, conn, player));
  for (uint32_t seq : {1u, 5000u}) {
    auto command = client::BuildCommand(405, conn, player);
    command->CommandHeader().SetSequenceNr(seq);
    third.Send(*command);
  }
  // A whisper naming the victim 255 times is one copy.
  std::vector<std::pair<uint8_t, int32_t>> targets(255, {1, static_cast<int32_t>(player)});
  talker->SendVoice(1, WhisperData(targets, "whisper"));
  Settle(*talker, *victim, {victim.get()});
  EXPECT_EQ(Heard(*victim, "whisper"), 1u);
  EXPECT_EQ(TalkAndCount(*talker, *victim, "still-mine", 10), 10u);
  EXPECT_EQ(third.Received(1000ms), 0);
  EXPECT_EQ(server.Log().find("connection of player"), std::string::npos);
}

TEST(Hostile, GuessingConnectionIdsGetsTheSourceIgnored) {
  TVoiceServer server;
  PrepareServer(server);
  ASSERT_TRUE(server.Start()) << server.Log();
  auto victim = Join(server, {.NickName = "Victim"});
  TRawPeer guesser("127.0.0.3", server.Port());
  std::mt19937 random(42);
  for (int i = 0; i < 300; ++i) {
    auto voice = client::BuildVoice(static_cast<uint32_t>(random()), victim->PlayerID(), 0,
                                    reinterpret_cast<const uint8_t*>("guess"), 5);
    guesser.Send(*voice);
  }
  EXPECT_TRUE(
      server.Process().WaitForLog("datagrams from 127.0.0.3 ignored for 60 s: too many with unknown connection ids"));
  // Cut off: not even a login request is answered; everybody else goes on.
  TLoginRequest login;
  login.NickName = "Guesser";
  guesser.Send(*client::BuildLoginRequest(login));
  EXPECT_EQ(guesser.Received(1000ms), 0);
  EXPECT_EQ(TTestClient(server.Port()).Login({.NickName = "Other"}).Result, 1);
  EXPECT_EQ(Heard(*victim, "guess"), 0u);
}

TEST(Hostile, BigTextsDropNobody) {
  TVoiceServer server;
  PrepareServer(server);
  ASSERT_TRUE(server.Start()) << server.Log();
  auto sender = Join(server, {.NickName = "Sender"});
  auto receiver = Join(server, {.NickName = "Receiver"});
  const std::string huge(100000, 'x');
  // Each would be some 190 fragments uncut: three of them used to push the receiver past the drop limit.
  TPayload text;
  text.U32(sender->PlayerID()).U8(2).I32(static_cast<int32_t>(receiver->PlayerID())).CString(huge);
  for (int i = 0; i < 4; ++i) sender->SendCommand(430, text);
  // A guest's channel with a huge description reaches every newcomer's login cut to size.
  const int32_t channel =
      CreateChannel(*sender, "Big", 0x01, -1, "", 5, 50, 0, huge.substr(0, 1000), huge.substr(0, 60000));
  ASSERT_GT(channel, 0);
  auto newcomer = Join(server, {.NickName = "Newcomer"});
  auto listed = newcomer->ChannelByName("Big");
  ASSERT_TRUE(listed.has_value());
  EXPECT_EQ(listed->Topic.size(), 256u);
  EXPECT_EQ(listed->Description.size(), 1024u);

  ASSERT_TRUE(WaitCount(*receiver, 130, 4));
  for (auto& t : receiver->Commands(130)) {
    size_t offset = 59;
    EXPECT_EQ(t.CString(offset).size(), 1024u);
  }
  RoundTrip(*receiver);
  EXPECT_FALSE(receiver->WaitForLeft(receiver->PlayerID(), 500ms).has_value());
  EXPECT_TRUE(receiver->LoggedIn());
}

TEST(Hostile, AFailedBanReadKeepsTheBans) {
  TVoiceServer server;
  server.AddAccount("boss", "pw", true);
  server.AddBan("127.0.0.2", 0);
  PrepareServer(server);
  // Statement files of the test's own, so that one can break while the server runs.
  const auto sql = server.Process().Dir() / "sql";
  std::filesystem::copy(SqlDirectory(), sql);
  ASSERT_TRUE(server.Start({"-SQL=" + sql.string() + "/"})) << server.Log();
  auto boss = JoinAccount(server, "Boss", "boss", "pw");

  std::ofstream(sql / "read_bans.sql") << "SELECT s_ban_ip FROM no_such_table;";
  // The new ban is stored; reading the list back fails, and the bans known so far stay in force.
  EXPECT_EQ(Command(*boss, 324, TPayload().U16(0).CString("10.0.0.1")), 0);
  EXPECT_TRUE(server.Process().WaitForLog("LoadBans Exception: "));
  TRawPeer banned("127.0.0.2", server.Port());
  TLoginRequest login;
  login.NickName = "Banned";
  banned.Send(*client::BuildLoginRequest(login));
  auto reply = banned.LoginReply(5s);
  ASSERT_TRUE(reply.has_value());
  EXPECT_EQ(reply->Result, -6);
}

}  // namespace
}  // namespace vx::testing
