// What must hold after every record of the session fuzz target, read from the
// registry, the channel tree and the transport under their locks (a lean view
// of what the administration snapshots show, taken twice per record):
// - no amplification: an address that has not completed a login is sent at
//   most kAmplification times the bytes it sent;
// - nobody but the player a record names is dropped or moved: the sender
//   himself, the player a kick, ban or move names, the players of a channel
//   being deleted, and on a clock step the players whose client has gone
//   quiet (everybody, once the world's clock steps no longer send pings);
// - the registry and the channel tree agree: every placed player is in
//   exactly one existing channel, and the channels' lists hold exactly the
//   players placed in them;
// - a command from a player without any right (a guest who is no channel
//   admin, operator or voice, and may not register himself) changes neither
//   the registered channels, nor anybody else's rights, nor the bans, nor
//   the database (a request for a registered channel's properties as they
//   stand is granted and stores the channel and its players' rights again:
//   rows written, nothing changed;
//   flag bits without a meaning to the server are nobody's to guard; and a
//   guest is not without rights where the guests' group grants one: by
//   default, switching a top-level channel's moderation);
// - every command the server acknowledged to a client has been handed to the
//   session handlers, unless its connection is closed, or was closing when
//   the command was sent (a closing connection acknowledges what still arrives
//   and drops it: its player leaves).
// A failure aborts the run with a message (OracleFailure).
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "session/server_admin.h"
#include "session_world.h"

namespace vx::fuzz {

// One record of an input, as far as the oracle needs to know it.
struct TRecord {
  enum TKind { Command, Voice, Raw, Login, Clock, External } Kind = Command;
  int Slot = 0;
  bool Stranger = false;         // a raw datagram of nobody's: from an address no client uses, without ids
  uint16_t Code = 0;             // the command code (Command, and Raw when it holds a command)
  std::vector<uint8_t> Payload;  // the command's payload, or the raw datagram
  int32_t Params[2] = {0, 0};    // an external command's parameters
};

class TSessionOracle {
 public:
  static constexpr uint64_t kAmplification = 3;

  explicit TSessionOracle(TSessionWorld& world) : world_(world) {}
  void Before(const TRecord& record);
  void After();

  // What the checks read of the server.
  struct TPlayer {
    int32_t Channel = 0;
    uint16_t PlayerPrivileges = 0;
    uint16_t ChannelPrivileges = 0;
    std::string IP;  // of his connection (empty without one)
    uint16_t Port = 0;
    bool LoggedIn = false;
    bool Leaving = false;    // his departure is under way: he may go with any record
    bool InChannel = false;  // his channel exists
  };
  struct TChannelView {
    int32_t Id = 0;
    int32_t ParentId = 0;
    std::vector<uint32_t> Members;
  };
  struct TView {
    std::map<uint32_t, TPlayer> Players;
    std::vector<TChannelView> Channels;
  };

 private:
  TView View();
  // What a player without rights must not change: the registered channels and their properties (as one
  // text), and the bans.
  struct TGuarded {
    std::string Channels;
    std::set<std::string> Bans;
  };
  TGuarded Guarded();
  void Allow(const TRecord& record);
  void CheckAgreement(const TView& view);
  void CheckTraffic(const std::map<uint32_t, TPlayer>& players);
  void CheckDelivery();
  struct TPropertyRequest {
    uint16_t Old = 0, Requested = 0;  // the known flag bits
    bool SameCodec = false;
    bool TopLevel = false;
  };
  std::optional<TPropertyRequest> PropertyRequest(const TRecord& record);
  void ExcusePropertyRequest(const TRecord& record);

  TSessionWorld& world_;
  std::string record_;  // what the current record is, for messages
  std::map<uint32_t, TPlayer> before_;
  std::vector<TChannelView> channels_;  // the tree as the last view saw it
  bool fresh_ = false;                  // no record has run since the last view: it still holds
  std::vector<uint32_t> allowed_;       // players the record may drop or move
  bool rightless_ = false;              // the sender holds no right
  bool clock_ = false;                  // the record moves the clock
  uint32_t sender_ = 0;
  // Where the sender's datagrams come from: his client's address, and the stranger's address of his slot for a
  // raw datagram with his ids, or once one came from there (a later command may have been reassembled from such
  // a fragment).
  std::set<std::string> senderIPs_;
  TGuarded guarded_;
  int64_t changes_ = 0;
  bool rewrites_ = false;  // the record stores rows as they stand (see above)
};

}  // namespace vx::fuzz
