/*
 * Builds request payloads, reaches into the server's database file, and turns the asynchronous
 * exchange between client and server into steps a test can run in sequence. Eventually is the
 * polling loop underneath: WaitCount polls through it, RoundTrip waits through WaitCount, and
 * Join, Command and Settle use RoundTrip as their barrier. Refused commands come back as error
 * codes, while a refused login or a missing reply throws std::runtime_error.
 */
#include "command_fixture.h"

#include <stdexcept>
#include <thread>

#include "storage/sqlite_storage.h"

namespace vx::testing {

TPayload& TPayload::U8(uint8_t v) {
  bytes_.push_back(v);
  return *this;
}

TPayload& TPayload::U16(uint16_t v) {
  bytes_.push_back(static_cast<uint8_t>(v));
  bytes_.push_back(static_cast<uint8_t>(v >> 8));
  return *this;
}

TPayload& TPayload::U32(uint32_t v) {
  for (int i = 0; i < 4; ++i) bytes_.push_back(static_cast<uint8_t>(v >> (8 * i)));
  return *this;
}

// Always appends capacity + 1 bytes, so later fields keep their offsets: "gold" with capacity 29
// becomes 4, the four letters and 25 zeros. Longer text is cut. The length is one byte, so
// capacity must not exceed 255.
TPayload& TPayload::Short(const std::string& text, size_t capacity) {
  const size_t length = std::min(text.size(), capacity);
  bytes_.push_back(static_cast<uint8_t>(length));
  bytes_.insert(bytes_.end(), text.begin(), text.begin() + static_cast<std::ptrdiff_t>(length));
  bytes_.insert(bytes_.end(), capacity - length, 0);
  return *this;
}

TPayload& TPayload::CString(const std::string& text) {
  bytes_.insert(bytes_.end(), text.begin(), text.end());
  bytes_.push_back(0);
  return *this;
}

TPayload& TPayload::Raw(const std::string& bytes) {
  bytes_.insert(bytes_.end(), bytes.begin(), bytes.end());
  return *this;
}

std::vector<uint8_t> Bytes(const std::string& text) { return {text.begin(), text.end()}; }

void DbExec(TVoiceServer& server, const std::string& sql) {
  TSQLiteStorage storage(server.Process().File("server.dbs").string());
  if (!storage.ExecSQL(TStatement::FromText(sql))) throw std::runtime_error("statement failed: " + sql);
}

int DbInt(TVoiceServer& server, const std::string& sql) {
  TSQLiteStorage storage(server.Process().File("server.dbs").string());
  auto rows = storage.OpenSQL(TStatement::FromText(sql));
  // The query has to name its column, as in SELECT COUNT(*) AS i_n. A stored -1 looks the same as
  // no row.
  return rows ? rows->CurrentRow().GetInteger("i_n") : -1;
}

void SeedChannels(TVoiceServer& server, const std::vector<std::string>& names) {
  server.SeedChannel({.Name = "Default", .Default = true, .Hierarchical = false});
  for (auto& name : names) server.SeedChannel({.Name = name});
}

void PrepareServer(TVoiceServer& server) {
  server.Process().SetIni("Spam", "max_commands", "100000");
  for (const char* key : {"access_r", "access_u", "channel_registerred", "channel_unregisterred", "sa", "chat",
                          "kick_server", "kick_channel"})
    server.Process().SetIni("log", key, "1");
}

std::unique_ptr<TTestClient> Join(TVoiceServer& server, const TLoginRequest& login, const TJoinRequest& join) {
  auto client = std::make_unique<TTestClient>(server.Port());
  TLoginReply reply = client->Login(login, join);
  if (reply.Result != 1) throw std::runtime_error("login refused: " + std::to_string(reply.Result));
  RoundTrip(*client);
  return client;
}

std::unique_ptr<TTestClient> JoinAccount(TVoiceServer& server, const std::string& nickName, const std::string& name,
                                         const std::string& password, const TJoinRequest& join) {
  return Join(server, {.NickName = nickName, .LoginName = name, .Password = password, .Account = true}, join);
}

// The condition is tested before the clock, so even a zero timeout checks once, and a condition
// that turns true during the last sleep still counts.
bool Eventually(const std::function<bool()>& condition, std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (!condition()) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(5ms);
  }
  return true;
}

bool WaitCount(TTestClient& client, int16_t code, size_t n, std::chrono::milliseconds timeout) {
  return Eventually([&] { return client.Commands(code).size() >= n; }, timeout);
}

void RoundTrip(TTestClient& client) {
  // Counted before sending: replies accumulate, so with two 406 held this waits for a third.
  // Counting afterwards could include a quick reply and then time out.
  const size_t before = client.Commands(406).size();
  client.SendCommand(405);
  if (!WaitCount(client, 406, before + 1)) throw std::runtime_error("no server information reply");
}

std::vector<TReceivedCommand> ErrorsFor(TTestClient& client, uint16_t code) {
  std::vector<TReceivedCommand> errors;
  // The size test comes before the read at offset 24, so short packets are skipped.
  for (auto& c : client.Commands())
    if (c.Code < 0 && c.Bytes.size() >= 30 && c.U16(24) == code) errors.push_back(c);
  return errors;
}

// Compares the number of matching errors before and after the round trip, so an old refusal of the
// same code is not reported again. If several new ones arrive, the last wins.
int32_t Command(TTestClient& client, uint16_t code, const std::vector<uint8_t>& payload) {
  const size_t before = ErrorsFor(client, code).size();
  client.SendCommand(code, payload);
  RoundTrip(client);
  auto errors = ErrorsFor(client, code);
  return errors.size() > before ? errors.back().Code : 0;
}

int32_t CreateChannel(TTestClient& client, const std::string& name, uint16_t flags, int32_t parentId,
                      const std::string& password, uint16_t codec, uint16_t maxUsers, int16_t order,
                      const std::string& topic, const std::string& description) {
  TPayload p;
  p.U32(0).U16(flags).U16(codec).I32(parentId).U16(static_cast<uint16_t>(order)).U16(maxUsers);
  p.CString(name).CString(topic).CString(description).CString(password);
  const int32_t result = Command(client, 201, p);
  if (result != 0) return result;
  // Scans from the oldest notice held, so reusing a name returns the earlier channel's id. Names
  // match on their first 29 characters; without a match the result is 0.
  for (auto& c : client.Commands(110)) {
    size_t offset = 44;
    if (c.CString(offset) == name.substr(0, 29)) return c.I32(28);
  }
  return 0;
}

int32_t Switch(TTestClient& client, int32_t channelId, const std::string& password) {
  return Command(client, 303, TPayload().I32(channelId).Short(password));
}

std::vector<uint8_t> WhisperData(const std::vector<std::pair<uint8_t, int32_t>>& targets, const std::string& payload) {
  TPayload p;
  // The count is one byte, so at most 255 targets fit; 256 would be written as 0.
  p.U8(static_cast<uint8_t>(targets.size()));
  for (auto& [kind, id] : targets) p.U8(kind).I32(id);
  p.Raw(payload);
  return p.Bytes();
}

std::vector<TReceivedVoice> Frames(const TTestClient& client, const std::string& payload) {
  std::vector<TReceivedVoice> frames;
  for (auto& v : client.Voice())
    if (std::string(v.Data.begin(), v.Data.end()) == payload) frames.push_back(v);
  return frames;
}

size_t Heard(const TTestClient& client, const std::string& payload) { return Frames(client, payload).size(); }

void Settle(TTestClient& speaker, TTestClient& observer, const std::vector<TTestClient*>& everybody) {
  // Numbers each probe, so an earlier one cannot satisfy this wait. The counter is unsynchronized:
  // call from one thread.
  static int probes = 0;
  const std::string probe = "probe-" + std::to_string(++probes);
  speaker.SendVoice(1, WhisperData({{1, static_cast<int32_t>(observer.PlayerID())}}, probe));
  if (!Eventually([&] { return Heard(observer, probe) > 0; }))
    throw std::runtime_error("the observer never heard the probe");
  // Only clients listed here get the barrier; finding no frame at an unlisted one proves nothing.
  for (TTestClient* c : everybody) RoundTrip(*c);
}

}  // namespace vx::testing
