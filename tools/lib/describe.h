// What the tools print about the voice protocol: one-line texts for login
// refusals, result codes and the server's notifications, and the book of
// channel and player names that keeps those texts readable. The protocol
// itself (requests and readers) is the shared client/protocol.h.
//
// Pure functions over byte buffers; safe from any thread.
#pragma once

#include <cstdint>
#include <string>
#include <unordered_map>
#include <vector>

#include "client/protocol.h"

namespace vx::tools {

// The tools are voice clients: the shared protocol's names are theirs.
using namespace client;

// The reason of a refused login (the login result of the reply) in the words of the result code table,
// followed by the server's own explanation when it sent one. One line.
std::string LoginRefusalText(int32_t result, const std::string& serverText);
// The message of a result code on one line (line breaks become blanks); "error <code>" without a message.
std::string ResultText(int32_t code);

// What the tools know about the session, for describing notifications by name.
struct TNameBook {
  std::vector<TChannelEntry> Channels;
  std::vector<TPlayerEntry> Players;          // in the order they became known; grown only by Apply
  std::string ChannelName(int32_t id) const;  // "#<id>" when unknown
  std::string PlayerName(uint32_t id) const;  // "#<id>" when unknown
  // The player's entry, or null when unknown.
  const TPlayerEntry* FindPlayer(uint32_t id) const;
  // Keeps the book current with a command (players entering, leaving, switching; channels created, removed).
  void Apply(const TCommand& command);

 private:
  TPlayerEntry* Find(uint32_t id);
  // Players by id: a load tool's client hears of a thousand players, each of them once per login.
  std::unordered_map<uint32_t, size_t> playerIndex_;
};

// Whether the command is the notice that the player left (101 about him): for himself, the end of his
// session.
bool IsLeftNoticeAbout(const TCommand& command, uint32_t playerId);

// One line describing a command from the server (notifications, text, error replies); empty for the
// commands of the login itself (codes 6 to 8), which the tools print as lists.
std::string DescribeCommand(const TCommand& command, const TNameBook& names);

}  // namespace vx::tools
