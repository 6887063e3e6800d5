// Shared by the integration tests of the in-session commands: request
// payloads, a server with the flood limit raised (the tests send commands in
// bursts), logins that wait until the server treats the connection as
// connected, commands that wait until the server handled them, and the voice
// probes that prove a datagram was relayed before a test looks for what did
// not arrive.
//
// Every wait polls with a generous time-out; nothing assumes speed.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "harness/voice_server.h"
#include "test_client.h"

namespace vx::testing {

// A request payload (the bytes after the 24-byte command header), little-endian.
class TPayload {
 public:
  TPayload& U8(uint8_t v);
  TPayload& U16(uint16_t v);
  TPayload& U32(uint32_t v);
  TPayload& I32(int32_t v) { return U32(static_cast<uint32_t>(v)); }
  // A length byte and `capacity` bytes of text.
  TPayload& Short(const std::string& text, size_t capacity = 29);
  // The text and a zero byte.
  TPayload& CString(const std::string& text);
  TPayload& Raw(const std::string& bytes);
  operator const std::vector<uint8_t>&() const { return bytes_; }
  const std::vector<uint8_t>& Bytes() const { return bytes_; }

 private:
  std::vector<uint8_t> bytes_;
};

std::vector<uint8_t> Bytes(const std::string& text);

// Stored channels are seeded before the start (TVoiceServer::SeedChannel). A server whose database holds
// channels but no default channel drops every login, so tests that seed channels seed "Default" too.
// "Default" and the given hierarchical channels.
void SeedChannels(TVoiceServer& server, const std::vector<std::string>& names);

// Runs a statement of the test's own on the server's database file (also while the server runs).
void DbExec(TVoiceServer& server, const std::string& sql);
// The integer of the first row's column "i_n" of a query, or -1 without a row.
int DbInt(TVoiceServer& server, const std::string& sql);

// The server seeded for command tests: flood limit raised, every user-action log switch on.
void PrepareServer(TVoiceServer& server);

// Logs in (and joins), then makes sure the server has seen the acknowledgement of the end of the login,
// so that voice reaches the player.
std::unique_ptr<TTestClient> Join(TVoiceServer& server, const TLoginRequest& login, const TJoinRequest& join = {});
// Logs in with an account.
std::unique_ptr<TTestClient> JoinAccount(TVoiceServer& server, const std::string& nickName, const std::string& name,
                                         const std::string& password, const TJoinRequest& join = {});

// Polls until the condition holds (false on time-out).
bool Eventually(const std::function<bool()>& condition, std::chrono::milliseconds timeout = 10s);
// Waits until the client holds at least n commands of that code.
bool WaitCount(TTestClient& client, int16_t code, size_t n, std::chrono::milliseconds timeout = 10s);
// A server-information round trip (405, 406): everything the server queued for the client before is in.
void RoundTrip(TTestClient& client);
// Sends a command and waits until the server handled it: the error code replied for it, 0 for none.
int32_t Command(TTestClient& client, uint16_t code, const std::vector<uint8_t>& payload = {});
// The error replies naming this command code.
std::vector<TReceivedCommand> ErrorsFor(TTestClient& client, uint16_t code);

// Creates a channel (201) and returns its id from the creation notice, or the refusal code.
int32_t CreateChannel(TTestClient& client, const std::string& name, uint16_t flags, int32_t parentId = -1,
                      const std::string& password = "", uint16_t codec = 5, uint16_t maxUsers = 50, int16_t order = 0,
                      const std::string& topic = "topic", const std::string& description = "description");
// A switch (303) and a check that it went through.
int32_t Switch(TTestClient& client, int32_t channelId, const std::string& password = "");

// --- voice ---
// The whisper data (after the 16-byte header): count, entries (kind, id), payload.
std::vector<uint8_t> WhisperData(const std::vector<std::pair<uint8_t, int32_t>>& targets, const std::string& payload);
// How often the client heard exactly this payload.
size_t Heard(const TTestClient& client, const std::string& payload);
// The frames of this payload the client heard.
std::vector<TReceivedVoice> Frames(const TTestClient& client, const std::string& payload);
// Proves that every frame the speaker sent so far has been relayed and delivered: the speaker whispers
// to the observer and waits for it, then every listed client makes a round trip.
void Settle(TTestClient& speaker, TTestClient& observer, const std::vector<TTestClient*>& everybody);

}  // namespace vx::testing
