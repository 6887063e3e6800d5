// The channel record, its flags, codecs and per-player attribute records.
//
// A channel is created by NewChannel and owned by whoever holds its
// TChannelPtr: the channel tree (channels.h) once AddChannel accepted it.
// Every field of a channel in the tree is guarded by the tree's lock.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "common/hash_list.h"
#include "common/wire_format.h"
#include "platform/date_time.h"
#include "session/model/short_string.h"

namespace vx {

struct TClient;

// The channel flags (TChannelFlag) travel in datagrams and are defined with them in common/wire_format.h.

// Codec ids 0..12; each has a per-server allow flag.
enum TCodec : int16_t {
  codecCelp51 = 0,
  codecCelp63 = 1,
  codecGsm148 = 2,
  codecGsm164 = 3,
  codecWindowsCelp52 = 4,
  codecSpeex2150 = 5,
  codecSpeex3950 = 6,
  codecSpeex5950 = 7,
  codecSpeex8000 = 8,
  codecSpeex11000 = 9,
  codecSpeex15000 = 10,
  codecSpeex18200 = 11,
  codecSpeex24600 = 12,
};
constexpr int kCodecCount = 13;

// Texts of a channel are cut to these lengths whether they come from a player or from the database: a
// longer password could never be typed at a join, and long texts would flood every login's channel list.
constexpr size_t kChannelNameLength = kShortStringCapacity;
constexpr size_t kChannelPasswordLength = kShortStringCapacity;
constexpr size_t kMaxTopicLength = 256;
constexpr size_t kMaxDescriptionLength = 1024;
// "celp51", ..., "speex24600" as the configuration keys name them; "" outside 0..12.
const char* CodecName(int codec);

// One player's attributes in one channel (cpChannelAdmin ... cpAutoVoice).
struct TChannelAttrib {
  uint16_t Flags = 0;
  int32_t PlayerId = 0;
};

// A player in a channel: a reference to a record that the registry owns.
struct TChannelMember {
  TClient* Client = nullptr;
};

struct TChannel {
  static constexpr int64_t kAttribBuckets = 512;
  static constexpr int64_t kClientBuckets = 32;

  int32_t Id = 0;  // run-time id, assigned by the tree
  uint16_t Flags = 0;
  int16_t Codec = 0;
  int32_t ParentId = 0;  // -1 for a top-level channel
  int16_t Order = 0;
  uint16_t MaxUsers = 0;
  std::string Name;  // at most kChannelNameLength where the tree or a command cuts it
  std::string Topic;
  std::string Description;
  TShortString29 Password;  // empty: none
  TDateTime Created = 0;
  int32_t DBId = 0;                                    // row id; 0 while not stored
  int32_t DBParentId = 0;                              // DBId of the parent; -1 for a top-level channel
  TMultiList<TChannelAttrib> Attribs{kAttribBuckets};  // by player id; owned
  TMultiList<TChannelMember> Clients{kClientBuckets};  // players now in it, by player id

  bool IsTopLevel() const { return ParentId == -1; }
  bool IsRegistered() const { return !(Flags & cfUnregistered); }
  bool IsModerated() const { return Flags & cfModerated; }
  bool IsDefault() const { return Flags & cfDefault; }
};

using TChannelPtr = std::unique_ptr<TChannel>;

}  // namespace vx
