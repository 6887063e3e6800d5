#include "session_oracle.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <iterator>
#include <set>
#include <sstream>

#include "common/packet_buffer.h"
#include "common/single_connection.h"
#include "common/wire_format.h"
#include "fuzz_input.h"
#include "session/handlers/external_commands.h"
#include "session/model/channel.h"
#include "session/model/channels.h"
#include "session/model/client_record.h"
#include "session/model/clients.h"
#include "session/model/permissions.h"
#include "session/server_admin.h"
#include "session/server_object.h"
#include "storage/sqlite_storage.h"

namespace vx::fuzz {

namespace {

[[noreturn]] void Fail(const std::string& what) { OracleFailure("session", what); }

// The commands that act on a player or a channel they name by id.
bool NamesPlayers(uint16_t code) {
  return code == ccPlayerKick || code == ccPlayerKickFromChannel || code == ccPlayerMovePlayer ||
         code == ccPlayerBanIpPlayer || code == ccChannelDestroy;
}

// Every 32-bit value the bytes hold at any offset, sorted: the ids a command may name, wherever its fields are.
std::vector<uint32_t> Words(const std::vector<uint8_t>& bytes) {
  std::vector<uint32_t> out;
  out.reserve(bytes.size());
  for (size_t i = 0; i + 4 <= bytes.size(); ++i)
    out.push_back(static_cast<uint32_t>(bytes[i] | (bytes[i + 1] << 8) | (bytes[i + 2] << 16) |
                                        (static_cast<uint32_t>(bytes[i + 3]) << 24)));
  std::sort(out.begin(), out.end());
  return out;
}

// The runs of printable characters: the address patterns an IP ban may carry.
std::vector<std::string> Texts(const std::vector<uint8_t>& bytes) {
  std::vector<std::string> out;
  std::string run;
  for (uint8_t b : bytes) {
    if (std::isprint(b)) {
      run += static_cast<char>(b);
      continue;
    }
    if (!run.empty()) out.push_back(run);
    run.clear();
  }
  // A run that reaches the end of the bytes has no unprintable byte after it to close it, so it is
  // added here.
  if (!run.empty()) out.push_back(run);
  return out;
}

std::string Kind(const TRecord& r) {
  static const char* const names[] = {"command", "voice", "raw datagram", "login", "clock", "external command"};
  std::string text = std::string(names[r.Kind]) + " from slot " + std::to_string(r.Slot);
  if (r.Kind == TRecord::Command || r.Kind == TRecord::Raw) text += " code " + std::to_string(r.Code);
  return text;
}

// The bits of a channel's flags that mean something to the server; the others are kept and relayed unread
// (as a player's are), and nobody's rights guard them. A registered channel's row stores none of them.
constexpr uint16_t kKnownChannelFlags = cfUnregistered | cfModerated | cfPassword | cfHierarchical | cfDefault;

// The cast is unchecked: it relies on the server's storage being the SQLite one.
int64_t TotalChanges(TServerObject& server) { return static_cast<TSQLiteStorage*>(server.Storage)->TotalChanges(); }

}  // namespace

TSessionOracle::TView TSessionOracle::View() NO_THREAD_SAFETY_ANALYSIS {
  TServerObject& server = world_.Server();
  if (!server.Clients || !server.Channels || !server.PacketBuffer) Fail("the server has no players or channels");
  TView view;
  // The session's lock order: registry, tree, transport.
  TLockGuard registry(*server.Clients);
  TLockGuard tree(*server.Channels);
  TLockGuard transport(server.PacketBuffer->TransportLock());
  const TChannels& channels = *server.Channels;
  for (size_t i = 0; i < server.Clients->Count(); ++i) {
    const TClient& c = *server.Clients->ClientAt(i);
    TPlayer& p = view.Players[c.PlayerID];
    p.Channel = c.ChannelID;
    p.PlayerPrivileges = c.PlayerPrivileges;
    p.ChannelPrivileges = c.ChannelPrivileges;
    p.LoggedIn = c.LoggedIn;
    p.Leaving = c.Leaving;
    p.InChannel = channels.GetChannelByID(c.ChannelID) != nullptr;
    if (const TSingleConnection* connection = server.PacketBuffer->FindConnection(c.PlayerID)) {
      p.IP = connection->PeerIP;
      p.Port = connection->PeerPort;
    }
  }
  view.Channels.reserve(channels.Count());
  for (size_t i = 0; i < channels.Count(); ++i) {
    const TChannel& c = *channels.ChannelAt(i);
    TChannelView& v = view.Channels.emplace_back();
    v.Id = c.Id;
    v.ParentId = c.ParentId;
    for (size_t m = 0; m < c.Clients.Count(); ++m)
      if (const TClient* p = c.Clients.At(m)->Client) v.Members.push_back(p->PlayerID);
  }
  return view;
}

TSessionOracle::TGuarded TSessionOracle::Guarded() {
  TGuarded guarded;
  std::ostringstream o;
  const std::optional<std::vector<TChannelSnapshot>> channels = TServerAdmin(world_.Server()).ChannelList();
  if (!channels) Fail("the server does not answer for its channels");
  for (const TChannelSnapshot& c : *channels) {
    if (c.Flags & cfUnregistered) continue;
    o << c.Id << '/' << c.ParentId << '/' << c.DBId << ' ' << (c.Flags & kKnownChannelFlags) << ' ' << c.Codec << ' '
      << c.Order << ' ' << c.MaxUsers << ' ' << c.Name << '|' << c.Topic << '|' << c.Description << '|' << c.HasPassword
      << '\n';
  }
  guarded.Channels = o.str();
  for (const TBanEntry& ban : world_.Server().BanList())
    guarded.Bans.insert(ban.IP + " for " + std::to_string(ban.Minutes) + " min");
  return guarded;
}

void TSessionOracle::Allow(const TRecord& r) {
  allowed_.clear();
  if (sender_) allowed_.push_back(sender_);
  std::vector<uint32_t> words;
  if ((r.Kind == TRecord::Command || r.Kind == TRecord::Raw) && NamesPlayers(r.Code)) words = Words(r.Payload);
  if (r.Kind == TRecord::External)
    words = {std::min(static_cast<uint32_t>(r.Params[0]), static_cast<uint32_t>(r.Params[1])),
             std::max(static_cast<uint32_t>(r.Params[0]), static_cast<uint32_t>(r.Params[1]))};
  const auto named = [&](auto id) { return std::binary_search(words.begin(), words.end(), static_cast<uint32_t>(id)); };
  const bool ipBan = (r.Kind == TRecord::Command || r.Kind == TRecord::Raw) && r.Code == ccPlayerBanIp;
  const std::vector<std::string> patterns = ipBan ? Texts(r.Payload) : std::vector<std::string>();
  // A deleted channel takes its sub-channels with it.
  std::set<int32_t> channels;
  for (const TChannelView& c : channels_)
    if (named(c.Id) || named(c.ParentId)) channels.insert(c.Id);
  for (const auto& [id, p] : before_) {
    bool allowed = p.Leaving || named(id) || channels.count(p.Channel);
    for (const std::string& pattern : patterns) allowed = allowed || BanMatches(pattern, p.IP);
    if (r.Kind == TRecord::Clock) {
      // Time-outs: players whose client has gone, turned deaf or is still logging in, or whose connection a
      // forged datagram has moved away from it (what the server sends him then reaches no client of his).
      const TSimClient* client = nullptr;
      for (int slot = 0; slot < kSlots; ++slot)
        if (TSimClient* c = world_.Client(slot); c && c->Key == id && c->IP == p.IP && c->Port == p.Port) client = c;
      allowed = allowed || !client || client->Deaf || !client->LoggedIn;
    }
    if (allowed) allowed_.push_back(id);
  }
}

void TSessionOracle::Before(const TRecord& r) {
  record_ = Kind(r);
  // Replaying an input with VX_FUZZ_TRACE=1 shows each record among the datagrams it brings about.
  static const bool tracing = std::getenv("VX_FUZZ_TRACE") != nullptr;
  if (tracing) std::fprintf(stderr, "record: %s\n", record_.c_str());
  clock_ = r.Kind == TRecord::Clock;
  // Nothing moves between one record's After and the next one's Before: its view still holds.
  if (!fresh_) {
    TView view = View();
    before_ = std::move(view.Players);
    channels_ = std::move(view.Channels);
  }
  fresh_ = false;
  const TSimClient* client = world_.Client(r.Slot);
  sender_ = client && !r.Stranger ? client->Key : 0;
  senderIPs_.clear();
  if (sender_) senderIPs_.insert(client->IP);
  if (sender_ && (client->Forged || r.Kind == TRecord::Raw)) senderIPs_.insert(TSessionWorld::StrangerIP(r.Slot));
  Allow(r);
  const auto it = before_.find(sender_);
  const bool acts = r.Kind == TRecord::Command || (r.Kind == TRecord::Raw && !r.Stranger);
  rightless_ = acts && it != before_.end() && it->second.LoggedIn &&
               !(it->second.PlayerPrivileges & (spRegistered | spServerAdmin | spAllowRegister)) &&
               it->second.ChannelPrivileges == 0;
  rewrites_ = false;
  if (rightless_) ExcusePropertyRequest(r);
  if (rightless_) {
    guarded_ = Guarded();
    changes_ = TotalChanges(world_.Server());
  }
}

// What a channel property request asks against what the channel holds, read as the handler reads it (its
// fields complete, the known flag bits, a default channel kept registered); nothing for other records.
std::optional<TSessionOracle::TPropertyRequest> TSessionOracle::PropertyRequest(const TRecord& r) {
  namespace f = wire::channel_change_properties;
  const size_t fields = static_cast<size_t>(f::Codec.End() - CommandHeaderSize);
  if (r.Code != ccChannelChangeProperties || r.Payload.size() < fields) return std::nullopt;
  // The fields' offsets count the header, which the payload lacks.
  std::vector<uint8_t> bytes(CommandHeaderSize, 0);
  bytes.insert(bytes.end(), r.Payload.begin(), r.Payload.begin() + static_cast<std::ptrdiff_t>(fields));
  const uint8_t* datagram = bytes.data();
  const int32_t id = static_cast<int32_t>(f::ChannelID.Get(datagram));
  const std::optional<std::vector<TChannelSnapshot>> channels = TServerAdmin(world_.Server()).ChannelList();
  if (!channels) return std::nullopt;
  TPropertyRequest p;
  p.Requested = f::Flags.Get(datagram) & kKnownChannelFlags;
  if (p.Requested & cfDefault) p.Requested &= static_cast<uint16_t>(~cfUnregistered);
  for (const TChannelSnapshot& c : *channels) {
    if (c.Id != id) continue;
    p.Old = c.Flags & kKnownChannelFlags;
    p.SameCodec = c.Codec == f::Codec.Get(datagram);
    p.TopLevel = c.ParentId == -1;
    return p;
  }
  return std::nullopt;
}

void TSessionOracle::ExcusePropertyRequest(const TRecord& r) {
  const std::optional<TPropertyRequest> p = PropertyRequest(r);
  if (!p || !p->SameCodec) return;
  // Granted as it stands: the channel and its players' rights are stored again, unchanged.
  if (!(p->Old & cfUnregistered) && p->Requested == p->Old) rewrites_ = true;
  // The guests' group may hold the right to switch a top-level channel's moderation (it does by default): then
  // the sender is no player without rights for this request.
  const TPermissionSet guests = world_.Server().GetSettings().GroupPrivileges[ugAnonymous];
  if (p->TopLevel && p->Requested == (p->Old ^ cfModerated) && TestPermission(guests, upChannelCreateModerated))
    rightless_ = false;
}

void TSessionOracle::After() {
  // One view for every check below, and for the next record's Before.
  TView view = View();
  const std::map<uint32_t, TPlayer>& after = view.Players;
  // Past the world's budget of clock steps nobody pings any more: every player may have timed out.
  const bool anyTimeOut = clock_ && !world_.KeepsAlive();
  for (const auto& [id, p] : before_) {
    if (!p.LoggedIn || anyTimeOut || std::find(allowed_.begin(), allowed_.end(), id) != allowed_.end()) continue;
    const auto now = after.find(id);
    // Sent off counts as dropped: the record goes with the quit notices, a later record.
    if (now == after.end() || (now->second.Leaving && !p.Leaving))
      Fail("player " + std::to_string(id) + " was dropped by a " + record_ + " that does not name him");
    if (now->second.Channel != p.Channel)
      Fail("player " + std::to_string(id) + " was moved from channel " + std::to_string(p.Channel) + " to " +
           std::to_string(now->second.Channel) + " by a " + record_ + " that does not name him");
  }
  if (rightless_) {
    const TGuarded now = Guarded();
    if (now.Channels != guarded_.Channels)
      Fail("a " + record_ + " from a player without rights changed the registered channels:\n--- before\n" +
           guarded_.Channels + "--- after\n" + now.Channels);
    // The one change such a player may bring about is the server's own: the flood check drops him and
    // bans the address his commands came from for five minutes (one row).
    std::set<std::string> added;
    std::set_difference(now.Bans.begin(), now.Bans.end(), guarded_.Bans.begin(), guarded_.Bans.end(),
                        std::inserter(added, added.end()));
    const auto sender = after.find(sender_);
    const bool dropped = sender == after.end() || sender->second.Leaving;
    const bool floodBan = dropped && added.size() == 1 &&
                          std::any_of(senderIPs_.begin(), senderIPs_.end(),
                                      [&](const std::string& ip) { return added.count(ip + " for 5 min"); }) &&
                          std::includes(now.Bans.begin(), now.Bans.end(), guarded_.Bans.begin(), guarded_.Bans.end());
    if (now.Bans != guarded_.Bans && !floodBan) {
      std::string text;
      for (const std::string& ban : guarded_.Bans) text += "\n  before: " + ban;
      for (const std::string& ban : now.Bans) text += "\n  after: " + ban;
      Fail("a " + record_ + " from a player without rights changed the bans" + text);
    }
    if (!rewrites_ && TotalChanges(world_.Server()) != changes_ + (floodBan ? 1 : 0))
      Fail("a " + record_ + " from a player without rights changed the database");
    for (const auto& [id, p] : before_) {
      const auto now = after.find(id);
      if (id == sender_ || now == after.end() || now->second.Channel != p.Channel) continue;
      if (now->second.PlayerPrivileges != p.PlayerPrivileges || now->second.ChannelPrivileges != p.ChannelPrivileges)
        Fail("a " + record_ + " from a player without rights changed the rights of player " + std::to_string(id));
    }
  }
  CheckAgreement(view);
  CheckTraffic(after);
  CheckDelivery();
  before_ = std::move(view.Players);
  channels_ = std::move(view.Channels);
  fresh_ = true;
}

// The registry and the tree as the view shows them, for a message.
std::string Dump(const std::map<uint32_t, TSessionOracle::TPlayer>& players,
                 const std::vector<TSessionOracle::TChannelView>& channels) {
  std::ostringstream o;
  o << "\n  players:";
  for (const auto& [id, p] : players)
    o << ' ' << id << "@" << p.Channel << (p.LoggedIn ? "" : "(login)") << (p.Leaving ? "(leaving)" : "");
  o << "\n  channels:";
  for (const TSessionOracle::TChannelView& c : channels) {
    o << ' ' << c.Id << "[";
    for (uint32_t m : c.Members) o << ' ' << m;
    o << " ]";
  }
  return o.str();
}

void TSessionOracle::CheckAgreement(const TView& view) {
  const auto Fail = [&](const std::string& what) { fuzz::Fail(what + Dump(view.Players, view.Channels)); };
  std::map<uint32_t, int> listed;  // player -> the channel whose list holds him
  for (const TChannelView& c : view.Channels)
    for (uint32_t m : c.Members) {
      const auto [it, fresh] = listed.emplace(m, c.Id);
      if (!fresh)
        Fail("after a " + record_ + " player " + std::to_string(m) + " is listed in channels " +
             std::to_string(it->second) + " and " + std::to_string(c.Id));
    }
  for (const auto& [id, p] : view.Players) {
    const auto it = listed.find(id);
    // A departure under way has taken him out of his channel's list already; the record goes after the
    // quit notices.
    if (p.Leaving && (it == listed.end() || it->second == p.Channel)) {
      if (it != listed.end()) listed.erase(it);
      continue;
    }
    if (p.Channel == -1) {
      if (it != listed.end())
        Fail("after a " + record_ + " player " + std::to_string(id) + " is not placed but listed in channel " +
             std::to_string(it->second));
      continue;
    }
    if (!p.InChannel)
      Fail("after a " + record_ + " player " + std::to_string(id) + " is in channel " + std::to_string(p.Channel) +
           ", which does not exist");
    if (it == listed.end() || it->second != p.Channel)
      Fail("after a " + record_ + " player " + std::to_string(id) + " is in channel " + std::to_string(p.Channel) +
           " but that channel's list does not hold him");
    listed.erase(it);
  }
  if (!listed.empty())
    Fail("after a " + record_ + " channel " + std::to_string(listed.begin()->second) + " lists player " +
         std::to_string(listed.begin()->first) + ", who is not in the registry");
}

void TSessionOracle::CheckTraffic(const std::map<uint32_t, TPlayer>& players) {
  auto& traffic = world_.Traffic();
  for (const auto& [id, p] : players)
    if (p.LoggedIn) traffic[{p.IP, p.Port}].LoggedIn = true;
  for (const auto& [address, t] : traffic)
    if (!t.LoggedIn && t.Sent > kAmplification * t.Received)
      Fail("the server sent " + std::to_string(t.Sent) + " bytes to " +
           TSessionWorld::Address(address.first, address.second) + ", which sent " + std::to_string(t.Received) +
           " and has not logged in (after a " + record_ + ")");
}

void TSessionOracle::CheckDelivery() {
  for (int slot = 0; slot < kSlots; ++slot) {
    const TSimClient* c = world_.Client(slot);
    // Forged clients are left out because injected datagrams may have used up their sequence
    // numbers; a highest acknowledgement of 0 means there is nothing to compare.
    if (!c || c->Key == 0 || c->Forged || c->MaxAckedSeq == 0) continue;
    uint32_t connectionId = 0, nextCommandIn = 0;
    // A differing connection id means the server's sequence counter belongs to another connection
    // than this client's.
    if (!world_.ServerConnection(c->Key, connectionId, nextCommandIn) || connectionId != c->ConnectionID) continue;
    // If the server expects command 5 next, it has handed on up to 4, so an acknowledgement of 4
    // is fine and one of 5 fails.
    if (c->MaxAckedSeq >= nextCommandIn)
      Fail("the server acknowledged command " + std::to_string(c->MaxAckedSeq) + " of slot " + std::to_string(slot) +
           " but expects " + std::to_string(nextCommandIn) + " next: acknowledged and not handed on (after a " +
           record_ + ")");
  }
}

}  // namespace vx::fuzz
