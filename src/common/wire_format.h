// The voice protocol's datagrams, described once: the packet classes and
// their headers, the command and notification codes, the result codes, the
// capacities of the fixed text fields and where each field of each payload
// sits. The server (src/session, src/common) and the client side (src/client,
// the tools, the test client) read and write datagram fields through these
// names only.
//
// A field is a typed offset from the first byte of the datagram: TField<T> a
// little-endian integer of T's size, TArrayField a row of them,
// TBytesField raw bytes, TShortStringField a length byte and Capacity bytes,
// TCStringField a zero-terminated text (whose length decides where what
// follows it sits). Each payload starts after its class's header, and each
// field is declared as following the one before it (End()), so that a layout
// reads in wire order and no gap or overlap can hide; the fixed sizes are
// checked below. Entries of lists (players, channels, whisper targets) count
// from the entry's first byte; At(base) places such a field in a datagram.
//
// Constants only; safe from any thread.
#pragma once

#include <cstdint>
#include <cstring>
#include <type_traits>

#include "platform/text_utils.h"

namespace vx {

// ------------------------------------------------------------------ field kinds

template <typename T>
struct TField {
  static_assert(std::is_integral_v<T>, "a field is a little-endian integer");
  int32_t Offset;

  constexpr int32_t End() const { return Offset + static_cast<int32_t>(sizeof(T)); }
  constexpr TField At(int32_t base) const { return {base + Offset}; }
  // In place in a buffer that holds the field (the caller guarantees the range).
  T Get(const uint8_t* datagram) const {
    T value;
    std::memcpy(&value, datagram + Offset, sizeof value);
    return value;
  }
  void Put(uint8_t* datagram, T value) const { std::memcpy(datagram + Offset, &value, sizeof value); }
};

template <typename T, int32_t Count>
struct TArrayField {
  int32_t Offset;

  constexpr int32_t End() const { return Offset + Count * static_cast<int32_t>(sizeof(T)); }
  constexpr TField<T> operator[](int32_t i) const { return {Offset + i * static_cast<int32_t>(sizeof(T))}; }
  static constexpr int32_t Length = Count;
};

struct TBytesField {
  int32_t Offset;
  int32_t Size;

  constexpr int32_t End() const { return Offset + Size; }
};

struct TShortStringField {
  int32_t Offset;
  int32_t Capacity;

  constexpr int32_t End() const { return Offset + 1 + Capacity; }
  constexpr TShortStringField At(int32_t base) const { return {base + Offset, Capacity}; }
};

struct TCStringField {
  int32_t Offset;

  constexpr TCStringField At(int32_t base) const { return {base + Offset}; }
};

// ------------------------------------------------------------- classes, codes

// First word of every datagram.
enum TPacketClass : uint16_t {
  pcCommand = 0xBEF0,
  pcAck = 0xBEF1,
  pcVoiceC2S = 0xBEF2,
  pcVoiceS2C = 0xBEF3,
  pcMaintenance = 0xBEF4,
};

// PacketType of a MAINTENANCE datagram.
enum TMaintenanceType : uint16_t { mtPing = 1, mtPong = 2, mtLoginRequest = 3, mtLoginReply = 4 };

// PacketType of the COMMAND datagrams of the login.
constexpr int16_t kLoginStep3Code = 5;
constexpr uint16_t kLoginStep4Code = 6;  // the channel list
constexpr uint16_t kLoginStep5Code = 7;  // the player list
constexpr uint16_t kLoginStep6Code = 8;  // the end of the login
constexpr uint16_t kPlayerQuitCode = 300;

// Notifications about players, sent by the server.
enum TNotificationCode : uint16_t {
  ncPlayerEnteredScope = 100,
  ncPlayerLeftScope = 101,
  ncPlayerKickedFromChannel = 102,
  ncPlayerSwitchedChannel = 103,
  ncPlayerFlagsChanged = 104,
  ncPlayerRequestedVoice = 105,
  ncPlayerChannelPrivilegeChanged = 106,
  ncPlayerPrivilegesChanged = 107,
  ncPlayersInSwitchedChannel = 108,
  ncPlayerMovedToChannel = 109,
  ncChannelDestroyed = 115,
  ncTextMessage = 130,
};

enum TChannelCommandCode : uint16_t {
  ccChannelCreate = 201,
  ccChannelChangePassword = 203,
  ccChannelPasswordChanged = 204,  // reply to the requester
  ccChannelChangeProperties = 205,
  ccChannelChangeName = 206,
  ccChannelChangeTopic = 207,
  ccChannelChangeDescription = 208,
  ccChannelDestroy = 209,
  ccChannelChangeMaxUsers = 210,
  ccChannelChangeOrder = 212,
};

enum TChannelNotificationCode : uint16_t {
  ncChannelCreated = 110,
  ncChannelNameChanged = 111,
  ncChannelTopicChanged = 112,
  ncChannelPropertiesChanged = 113,
  ncChannelDescriptionChanged = 114,
  ncChannelMaxUsersChanged = 116,
  ncChannelOrderChanged = 117,
};

enum TPlayerCommandCode : uint16_t {
  ccPlayerKickFromChannel = 302,
  ccPlayerChannelSwitch = 303,
  ccPlayerFlagsChanged = 304,
  ccPlayerRequestVoice = 305,
  ccPlayerChangeChannelPrivilege = 306,
  ccPlayerChangePrivilege = 307,
  ccPlayerRegister = 308,
  ccPlayerAdminRegister = 310,
  ccPlayerAdminRegisteredOK = 311,  // reply
  ccPlayerMutePlayer = 320,
  ccPlayerMutePlayerReply = 321,  // reply
  ccPlayerMovePlayer = 330,
  ccPlayerSetUploadBandwidth = 340,
};

enum TKickBanCommandCode : uint16_t {
  ccPlayerKick = 301,
  ccPlayerBanIp = 324,
  ccPlayerBanIpPlayer = 325,
  ccPlayerUnbanIp = 326,
  ccInfoRequestBanIpList = 410,
  ccInfoReplyBanIpList = 411,
};

enum TVoiceCommandCode : uint16_t {
  ccInfoRequestPlayerConnectionInfo = 400,
  ccInfoReplyPlayerConnectionInfo = 404,
  ccInfoRequestServerInfo = 405,
  ccInfoReplyServerInfo = 406,
  ccInfoSendText = 430,
};

constexpr uint16_t ncServerPropertiesChanged = 140;

// ------------------------------------------------------------- field values

// Login kinds of the login request.
constexpr uint8_t kAnonymousLogin = 1;
constexpr uint8_t kAccountLogin = 2;
// LoginStep3's flag that asks the server to drop the player instead of placing him.
constexpr uint8_t kDropAtJoin = 1;

// Login results (the login reply's Result).
enum TLoginResult : int32_t {
  lrAccepted = 1,
  lrBadLogin = -1,
  lrServerFull = -2,
  lrNickNameInUse = -4,
  lrVersionNotSupported = -5,
  lrBanned = -6,
  lrLoginNameInUse = -7,
  lrBadAccount = -21,
};

// Channel flags, as they travel in every datagram that carries them.
enum TChannelFlag : uint16_t {
  cfUnregistered = 0x01,  // never stored
  cfModerated = 0x02,
  cfPassword = 0x04,  // derived: set exactly when Password is not empty
  cfHierarchical = 0x08,
  cfDefault = 0x10,
};

// ServerType bits (login reply, ncServerPropertiesChanged).
enum TServerTypeFlag : uint16_t {
  stClanServer = 0x01,
  stPublicServer = 0x02,
  stFreeware = 0x04,
};

// Server privileges (PlayerPrivileges); bit numbers 0..4 are the privilege
// numbers of the privilege commands and notifications.
enum TServerPrivilege : uint16_t {
  spServerAdmin = 0x01,
  spAllowRegister = 0x02,
  spRegistered = 0x04,  // logged in with an account
  spSuperAdmin = 0x08,  // administration sessions of a superadmin only
  spSticky = 0x10,      // may neither leave his channel nor create channels, unless server admin
};

// Channel privileges (ChannelPrivileges), the same bits as a channel attribute record.
enum TChannelPrivilege : uint16_t {
  cpChannelAdmin = 0x01,
  cpOperator = 0x02,
  cpVoice = 0x04,
  cpAutoOperator = 0x08,
  cpAutoVoice = 0x10,
};

// Player flags the client sets about itself (PlayerFlags), as far as the server reads them.
enum TPlayerFlag : uint16_t {
  pfChannelCommander = 0x01,
  pfVoiceRequested = 0x02,
};

// Reasons of ncPlayerLeftScope.
constexpr uint16_t kLeftNormally = 1;     // quit, time-out, removal by an administrator
constexpr uint16_t kLeftKicked = 2;       // kicked or banned
constexpr uint16_t kLeftServerStops = 4;  // to each player about himself
constexpr uint16_t kLeftOutOfView = 6;    // left the receiver's channel tree on a public server

// Actions of ncPlayerChannelPrivilegeChanged and ncPlayerPrivilegesChanged.
constexpr uint8_t kPrivilegeGranted = 0;
constexpr uint8_t kPrivilegeGrantedByServer = 1;
constexpr uint8_t kPrivilegeRevoked = 2;
constexpr uint8_t kPrivilegeRevokedByServer = 3;

// Target kinds of a text (ccInfoSendText, ncTextMessage) and of a whisper target.
constexpr uint8_t kTextToAll = 0;
constexpr uint8_t kTextToChannel = 1;
constexpr uint8_t kTextToPlayer = 2;
constexpr uint8_t kWhisperToChannel = 0;
constexpr uint8_t kWhisperToPlayer = 1;

constexpr uint32_t kServerSenderId = 255;

// Bits of the server-list announcement's Flags.
constexpr uint8_t kAnnounceListPublic = 0x01;
constexpr uint8_t kAnnounceClanServer = 0x02;
constexpr uint8_t kAnnounceFreeware = 0x04;
constexpr uint8_t kAnnounceHasPassword = 0x08;  // sender id of texts the server or an administrator sends

// The group permission table of the login reply and of ncServerPropertiesChanged: six groups of eleven
// bytes.
constexpr int32_t kGroupPrivilegesSize = 66;

// ----------------------------------------------------------------- result codes

// Negative integers shared by the error reply to voice clients, the channel tree's refusals and the
// results of external commands; their message texts are in session/result_codes.h.
enum TResultCode : int32_t {
  rcConnectionTimedOut = -10,
  rcNoReplyFromServer = -11,
  rcWrongServerPassword = -12,
  rcServerFull = -13,
  rcUnresolvableHost = -14,
  rcPortClosed = -15,
  rcBadServerResponse = -16,
  rcNoAnonymousLogin = -17,
  rcClientVersionUnsupported = -18,
  rcServerVersionUnsupported = -19,
  rcConnectionReset = -20,
  rcBadLogin = -21,
  rcIpBanned = -22,
  rcAlreadyLoggedIn = -23,
  rcInternalError = -50,
  rcPlayerIdNotFound = -100,
  rcLoginNameNotFound = -101,
  rcChannelIdNotFound = -102,
  rcParentChannelNotFound = -103,
  rcInvalidCodec = -104,
  rcCodecNotSupported = -105,
  rcPlayerNotConnected = -106,
  rcBadArgument = -107,
  rcCodecDisabled = -108,
  rcChannelNotEmpty = -109,
  rcChannelPasswordProtected = -110,
  rcWrongChannelPassword = -111,
  rcChannelCodecUnsupported = -112,
  rcChannelFull = -113,
  rcChannelExists = -114,
  rcChannelNotHierarchical = -115,
  rcNicknameInUse = -116,
  rcDefaultChannelUndeletable = -117,
  rcSubChannelsPresent = -118,
  rcAlreadyChannelMember = -119,
  rcSubChannelPassword = -120,
  rcSubChannelLimit = -121,
  rcSubChannelTooDeep = -122,     // no text: a sub-channel below a sub-channel
  rcSubChannelFlagsFixed = -123,  // no text: a flag change on a sub-channel
  rcUnmoderatedChannel = -130,
  rcAlreadyHasPrivilege = -131,
  rcNotAllowedToRegister = -140,
  rcLoginNameInUse = -141,
  rcBadUserPassword = -142,
  rcAlreadyRegistered = -143,
  rcNeedServerAdmin = -1000,
  rcNeedChannelAdmin = -1001,
  rcNeedRegistered = -1002,
  rcNeedOperatorToGrantVoice = -1003,
  rcNeedOperatorToGrantOp = -1004,
  rcNeedOperatorToDevoice = -1005,
  rcNeedOperatorToDeop = -1006,
  rcNeedAdminOrOperator = -1007,
  rcNeedServerOrChannelAdmin = -1008,
  rcInsufficientPermission = -1009,  // the general refusal for a missing permission
  rcAlreadyServerAdmin = -1020,
  rcAlreadyChannelAdmin = -1021,
  rcAlreadyChannelOperator = -1022,
  rcAlreadyChannelVoice = -1023,
  rcAlreadyAllowedToRegister = -1024,
  rcNotServerAdmin = -1030,
  rcNotChannelAdmin = -1031,
  rcNotChannelOperator = -1032,
  rcNoChannelVoice = -1033,
  rcNotAllowedToRegisterPrivilege = -1034,
  rcNotRegistered = -1035,
  rcCantRevokeInherited = -1036,
  rcMaxRecordCount = -1900,
  rcServerBlacklisted = -2000,
};

// ---------------------------------------------------------------------- layouts

namespace wire {

// --- headers ---

// What every class shares: its first word, and the connection's ids at the same places.
namespace any_header {
inline constexpr TField<uint16_t> PacketClass{0};
inline constexpr TField<uint32_t> ConnectionID{4};
inline constexpr TField<uint32_t> PlayerID{8};
}  // namespace any_header

namespace command_header {
inline constexpr TField<uint16_t> PacketClass{0};
inline constexpr TField<uint16_t> PacketType{PacketClass.End()};
inline constexpr TField<uint32_t> ConnectionID{PacketType.End()};
inline constexpr TField<uint32_t> PlayerID{ConnectionID.End()};
inline constexpr TField<uint32_t> SequenceNr{PlayerID.End()};
inline constexpr TField<uint16_t> ResendCount{SequenceNr.End()};
inline constexpr TField<uint8_t> FragmentsLeft{ResendCount.End()};
inline constexpr TField<uint8_t> Reserved{FragmentsLeft.End()};
inline constexpr TField<uint32_t> CRC{Reserved.End()};
inline constexpr int32_t Size = CRC.End();
}  // namespace command_header

namespace ack_header {
inline constexpr TField<uint16_t> PacketClass{0};
inline constexpr TField<uint16_t> PacketType{PacketClass.End()};  // the acknowledged copy's ResendCount
inline constexpr TField<uint32_t> ConnectionID{PacketType.End()};
inline constexpr TField<uint32_t> PlayerID{ConnectionID.End()};
inline constexpr TField<uint32_t> SequenceNr{PlayerID.End()};
inline constexpr int32_t Size = SequenceNr.End();
}  // namespace ack_header

namespace voice_c2s_header {
inline constexpr TField<uint16_t> PacketClass{0};
inline constexpr TField<uint8_t> VoiceTarget{PacketClass.End()};
inline constexpr TField<uint8_t> VoiceAttr{VoiceTarget.End()};
inline constexpr TField<uint32_t> ConnectionID{VoiceAttr.End()};
inline constexpr TField<uint32_t> PlayerID{ConnectionID.End()};
inline constexpr TField<uint16_t> VoiceCounter{PlayerID.End()};
inline constexpr TField<uint16_t> VoiceExtra{VoiceCounter.End()};
inline constexpr int32_t Size = VoiceExtra.End();
}  // namespace voice_c2s_header

// The relayed copy: the client's voice header followed by the speaker's id and counter.
namespace voice_s2c_header {
using voice_c2s_header::ConnectionID;
using voice_c2s_header::PacketClass;
using voice_c2s_header::PlayerID;
using voice_c2s_header::VoiceAttr;
using voice_c2s_header::VoiceCounter;
using voice_c2s_header::VoiceExtra;
using voice_c2s_header::VoiceTarget;
inline constexpr TField<uint32_t> SpeakerID{voice_c2s_header::Size};
inline constexpr TField<uint16_t> SpeakerCounter{SpeakerID.End()};
inline constexpr int32_t Size = SpeakerCounter.End();
}  // namespace voice_s2c_header

namespace maintenance_header {
inline constexpr TField<uint16_t> PacketClass{0};
inline constexpr TField<uint16_t> PacketType{PacketClass.End()};
inline constexpr TField<uint32_t> ConnectionID{PacketType.End()};
inline constexpr TField<uint32_t> PlayerID{ConnectionID.End()};
inline constexpr TField<uint32_t> SequenceNr{PlayerID.End()};
inline constexpr TField<uint32_t> CRC{SequenceNr.End()};
inline constexpr int32_t Size = CRC.End();
}  // namespace maintenance_header

// --- transport ---

// mtPong: the answered ping's SequenceNr after the header.
namespace pong {
inline constexpr TField<uint32_t> PingSequenceNr{maintenance_header::Size};
inline constexpr int32_t Size = PingSequenceNr.End();
}  // namespace pong

// Voice to VoiceTarget 1 (a whisper): the targets (TargetCount entries of whisper_target), then the voice data.
namespace whisper {
inline constexpr TField<uint8_t> TargetCount{voice_c2s_header::Size};
inline constexpr int32_t Targets = TargetCount.End();
}  // namespace whisper

namespace whisper_target {
inline constexpr TField<uint8_t> Kind{0};  // kWhisperToChannel or kWhisperToPlayer
inline constexpr TField<uint32_t> ID{Kind.End()};
inline constexpr int32_t Size = ID.End();
}  // namespace whisper_target

// --- login ---

// mtLoginRequest.
namespace login_request {
inline constexpr TShortStringField ClientInfo1{maintenance_header::Size, kShortStringCapacity};
inline constexpr TShortStringField ClientInfo2{ClientInfo1.End(), kShortStringCapacity};
inline constexpr TArrayField<uint16_t, 4> ClientVersion{ClientInfo2.End()};
inline constexpr TField<uint8_t> GuestName{ClientVersion.End()};  // not 0: the server picks a free nickname
inline constexpr TField<uint8_t> LoginKind{GuestName.End()};      // kAnonymousLogin or kAccountLogin
inline constexpr TShortStringField LoginName{LoginKind.End(), kShortStringCapacity};
inline constexpr TShortStringField Password{LoginName.End(), kShortStringCapacity};  // the account's or the server's
inline constexpr TShortStringField NickName{Password.End(), kShortStringCapacity};
inline constexpr int32_t Size = NickName.End();
}  // namespace login_request

// mtLoginReply, always of full size; a refusal carries only Result, the ids and Text.
namespace login_reply {
inline constexpr TShortStringField ServerName{maintenance_header::Size, kShortStringCapacity};
inline constexpr TShortStringField Platform{ServerName.End(), kShortStringCapacity};
inline constexpr TArrayField<uint16_t, 4> ServerVersion{Platform.End()};
inline constexpr TField<int32_t> Result{ServerVersion.End()};  // TLoginResult
inline constexpr TField<uint32_t> AllowedCodecs{Result.End()};
inline constexpr TField<uint32_t> Reserved{AllowedCodecs.End()};
inline constexpr TField<uint16_t> ServerType{Reserved.End()};
inline constexpr TBytesField GroupPrivileges{ServerType.End(), kGroupPrivilegesSize};
inline constexpr TField<uint32_t> MaxUsers{GroupPrivileges.End()};
inline constexpr TField<uint32_t> ConnectionID{MaxUsers.End()};
inline constexpr TField<uint32_t> PlayerID{ConnectionID.End()};
inline constexpr TShortStringField Text{PlayerID.End(), kLongTextCapacity};  // welcome message or refusal
inline constexpr int32_t Size = Text.End();
}  // namespace login_reply

// kLoginStep3Code: where the player wants to go.
namespace login_step3 {
inline constexpr TField<uint8_t> Reserved{command_header::Size};
inline constexpr TField<uint8_t> Flag{Reserved.End()};  // kDropAtJoin
inline constexpr TShortStringField Channel{Flag.End(), kShortStringCapacity};
inline constexpr TShortStringField SubChannel{Channel.End(), kShortStringCapacity};
inline constexpr TShortStringField Password{SubChannel.End(), kShortStringCapacity};
inline constexpr TField<int32_t> Bandwidth{Password.End()};  // 0: no send limit
inline constexpr int32_t Size = Bandwidth.End();
}  // namespace login_step3

// One channel: the fixed part, then Name, Topic and Description, each zero-terminated.
namespace channel_entry {
inline constexpr TField<int32_t> ID{0};
inline constexpr TField<uint16_t> Flags{ID.End()};
inline constexpr TField<int16_t> Codec{Flags.End()};
inline constexpr TField<int32_t> ParentID{Codec.End()};  // -1: a top-level channel
inline constexpr TField<int16_t> Order{ParentID.End()};
inline constexpr TField<uint16_t> MaxUsers{Order.End()};
inline constexpr TCStringField Name{MaxUsers.End()};
inline constexpr int32_t FixedSize = Name.Offset;
}  // namespace channel_entry

// kLoginStep4Code, the channel list: Count channel entries, one after the other.
namespace channel_list {
inline constexpr TField<uint32_t> Count{command_header::Size};
inline constexpr int32_t Entries = Count.End();
}  // namespace channel_list

// One player.
namespace player_entry {
inline constexpr TField<uint32_t> PlayerID{0};
inline constexpr TField<int32_t> ChannelID{PlayerID.End()};
inline constexpr TField<uint16_t> ChannelPrivileges{ChannelID.End()};
inline constexpr TField<uint16_t> PlayerPrivileges{ChannelPrivileges.End()};
inline constexpr TField<uint16_t> PlayerFlags{PlayerPrivileges.End()};
inline constexpr TShortStringField NickName{PlayerFlags.End(), kShortStringCapacity};
inline constexpr int32_t Size = NickName.End();
}  // namespace player_entry

// kLoginStep5Code and ncPlayersInSwitchedChannel: Count of the Slots player entries are used; always of
// full size.
namespace player_list {
inline constexpr TField<uint32_t> Count{command_header::Size};
inline constexpr int32_t Entries = Count.End();
inline constexpr int32_t Slots = 10;
inline constexpr int32_t Size = Entries + Slots * player_entry::Size;
}  // namespace player_list

// kLoginStep6Code: the provider's picture and, when the server has one, his link.
namespace login_step6 {
inline constexpr TShortStringField GfxURL{command_header::Size, kLongTextCapacity};
inline constexpr TCStringField ISPLinkURL{GfxURL.End()};
}  // namespace login_step6

// --- replies ---

// A refusal: PacketType is the negative result code; the refused command's PacketType and SequenceNr.
namespace error_reply {
inline constexpr TField<uint16_t> FailedCommand{command_header::Size};
inline constexpr TField<uint32_t> FailedSequenceNr{FailedCommand.End()};
inline constexpr int32_t Size = FailedSequenceNr.End();
}  // namespace error_reply

// The refusal rcWrongChannelPassword of a channel switch names the channel too.
namespace wrong_channel_password {
inline constexpr TField<int32_t> ChannelID{error_reply::Size};
}  // namespace wrong_channel_password

// --- notifications about players ---

// ncPlayerEnteredScope: the entry of the player who came into view.
namespace player_entered {
inline constexpr int32_t Entry = command_header::Size;
}  // namespace player_entered

// ncPlayerLeftScope.
namespace player_left {
inline constexpr TField<uint32_t> PlayerID{command_header::Size};
inline constexpr TField<uint16_t> Reason{PlayerID.End()};  // kLeft...
inline constexpr TField<uint32_t> Value{Reason.End()};     // who kicked him, or 0
inline constexpr TShortStringField Text{Value.End(), kShortStringCapacity};
inline constexpr int32_t Size = Text.End();
}  // namespace player_left

// ncPlayerKickedFromChannel: back in the default channel.
namespace player_kicked_from_channel {
inline constexpr TField<uint32_t> PlayerID{command_header::Size};
inline constexpr TField<int32_t> OldChannelID{PlayerID.End()};
inline constexpr TField<int32_t> NewChannelID{OldChannelID.End()};
inline constexpr TField<uint16_t> ChannelPrivileges{NewChannelID.End()};
inline constexpr TShortStringField Reason{ChannelPrivileges.End(), kShortStringCapacity};
inline constexpr int32_t Size = Reason.End();
}  // namespace player_kicked_from_channel

// ncPlayerSwitchedChannel.
namespace player_switched_channel {
inline constexpr TField<uint32_t> PlayerID{command_header::Size};
inline constexpr TField<int32_t> OldChannelID{PlayerID.End()};
inline constexpr TField<int32_t> NewChannelID{OldChannelID.End()};
inline constexpr TField<uint16_t> ChannelPrivileges{NewChannelID.End()};
}  // namespace player_switched_channel

// ncPlayerFlagsChanged.
namespace player_flags_changed {
inline constexpr TField<uint32_t> PlayerID{command_header::Size};
inline constexpr TField<uint16_t> PlayerFlags{PlayerID.End()};
}  // namespace player_flags_changed

// ncPlayerRequestedVoice.
namespace player_requested_voice {
inline constexpr TField<uint32_t> PlayerID{command_header::Size};
inline constexpr TShortStringField Text{PlayerID.End(), kShortStringCapacity};
inline constexpr int32_t Size = Text.End();
}  // namespace player_requested_voice

// ncPlayerChannelPrivilegeChanged and ncPlayerPrivilegesChanged.
namespace privilege_changed {
inline constexpr TField<uint32_t> PlayerID{command_header::Size};
inline constexpr TField<uint8_t> Action{PlayerID.End()};  // kPrivilege...
inline constexpr TField<uint8_t> Number{Action.End()};    // bit number of the privilege
inline constexpr TField<uint32_t> By{Number.End()};
}  // namespace privilege_changed

// ncPlayerMovedToChannel.
namespace player_moved {
inline constexpr TField<uint32_t> PlayerID{command_header::Size};
inline constexpr TField<int32_t> OldChannelID{PlayerID.End()};
inline constexpr TField<int32_t> NewChannelID{OldChannelID.End()};
inline constexpr TField<uint32_t> By{NewChannelID.End()};
inline constexpr TField<uint16_t> ChannelPrivileges{By.End()};
}  // namespace player_moved

// ncTextMessage: the sender and how he addressed the text, then the text.
namespace text_message {
inline constexpr TField<uint32_t> SenderID{command_header::Size};
inline constexpr TField<uint8_t> Kind{SenderID.End()};  // kTextTo...
inline constexpr TShortStringField SenderName{Kind.End(), kShortStringCapacity};
inline constexpr TCStringField Text{SenderName.End()};
inline constexpr int32_t HeadSize = Text.Offset;
}  // namespace text_message

// ncServerPropertiesChanged: the server's properties, as the login reply gives them.
namespace server_properties {
inline constexpr TField<uint32_t> AllowedCodecs{command_header::Size};
inline constexpr TField<uint32_t> Reserved{AllowedCodecs.End()};
inline constexpr TField<uint16_t> ServerType{Reserved.End()};
inline constexpr TBytesField GroupPrivileges{ServerType.End(), kGroupPrivilegesSize};
inline constexpr TField<uint32_t> MaxUsers{GroupPrivileges.End()};
inline constexpr TShortStringField WelcomeMessage{MaxUsers.End(), kLongTextCapacity};
inline constexpr TShortStringField ServerName{WelcomeMessage.End(), kShortStringCapacity};
inline constexpr int32_t Size = ServerName.End();
}  // namespace server_properties

// --- notifications about channels ---

// ncChannelCreated: who created it, then its entry.
namespace channel_created {
inline constexpr TField<uint32_t> By{command_header::Size};
inline constexpr int32_t Entry = By.End();
}  // namespace channel_created

// ncChannelNameChanged, ncChannelTopicChanged, ncChannelDescriptionChanged.
namespace channel_text_changed {
inline constexpr TField<int32_t> ChannelID{command_header::Size};
inline constexpr TField<uint32_t> By{ChannelID.End()};
inline constexpr TCStringField Text{By.End()};
}  // namespace channel_text_changed

// ncChannelPropertiesChanged.
namespace channel_properties_changed {
inline constexpr TField<int32_t> ChannelID{command_header::Size};
inline constexpr TField<uint16_t> Flags{ChannelID.End()};
inline constexpr TField<int16_t> Codec{Flags.End()};
inline constexpr TField<uint32_t> By{Codec.End()};
}  // namespace channel_properties_changed

// ncChannelDestroyed: the id in 16 bits.
namespace channel_destroyed {
inline constexpr TField<uint16_t> ChannelID{command_header::Size};
inline constexpr TField<uint32_t> By{ChannelID.End()};
}  // namespace channel_destroyed

// ncChannelMaxUsersChanged and ncChannelOrderChanged.
namespace channel_value_changed {
inline constexpr TField<int32_t> ChannelID{command_header::Size};
inline constexpr TField<uint16_t> Value{ChannelID.End()};
inline constexpr TField<uint32_t> By{Value.End()};
}  // namespace channel_value_changed

// --- channel commands ---

// ccChannelCreate: a channel entry (its ID unused), followed by the password, zero-terminated.
namespace channel_create {
inline constexpr int32_t Entry = command_header::Size;
}  // namespace channel_create

// The channel commands name the channel first; ccChannelDestroy nothing else.
namespace channel_command {
inline constexpr TField<int32_t> ChannelID{command_header::Size};
}  // namespace channel_command

// ccChannelChangePassword; the reply ccChannelPasswordChanged names the channel alone.
namespace channel_change_password {
using channel_command::ChannelID;
inline constexpr TShortStringField Password{ChannelID.End(), kShortStringCapacity};
}  // namespace channel_change_password

// ccChannelChangeProperties.
namespace channel_change_properties {
using channel_command::ChannelID;
inline constexpr TField<uint16_t> Flags{ChannelID.End()};
inline constexpr TField<int16_t> Codec{Flags.End()};
}  // namespace channel_change_properties

// ccChannelChangeName, ccChannelChangeTopic, ccChannelChangeDescription.
namespace channel_change_text {
using channel_command::ChannelID;
inline constexpr TCStringField Text{ChannelID.End()};
}  // namespace channel_change_text

// ccChannelChangeMaxUsers.
namespace channel_change_max_users {
using channel_command::ChannelID;
inline constexpr TField<uint16_t> MaxUsers{ChannelID.End()};
}  // namespace channel_change_max_users

// ccChannelChangeOrder.
namespace channel_change_order {
using channel_command::ChannelID;
inline constexpr TField<int16_t> Order{ChannelID.End()};
}  // namespace channel_change_order

// --- player commands ---

// ccPlayerKick (from the server) and ccPlayerKickFromChannel.
namespace player_kick {
inline constexpr TField<uint32_t> PlayerID{command_header::Size};
inline constexpr TShortStringField Reason{PlayerID.End(), kShortStringCapacity};
}  // namespace player_kick

// ccPlayerChannelSwitch.
namespace player_channel_switch {
inline constexpr TField<int32_t> ChannelID{command_header::Size};
inline constexpr TShortStringField Password{ChannelID.End(), kShortStringCapacity};
}  // namespace player_channel_switch

// ccPlayerFlagsChanged.
namespace player_set_flags {
inline constexpr TField<uint16_t> PlayerFlags{command_header::Size};
}  // namespace player_set_flags

// ccPlayerRequestVoice.
namespace player_request_voice {
inline constexpr TShortStringField Text{command_header::Size, kShortStringCapacity};
}  // namespace player_request_voice

// ccPlayerChangeChannelPrivilege and ccPlayerChangePrivilege (a server privilege).
namespace player_change_privilege {
inline constexpr TField<uint32_t> PlayerID{command_header::Size};
inline constexpr TField<uint8_t> Action{PlayerID.End()};  // kPrivilegeGranted or kPrivilegeRevoked
inline constexpr TField<uint8_t> Number{Action.End()};
}  // namespace player_change_privilege

// ccPlayerRegister (his own account) and ccPlayerAdminRegister (an account for somebody else).
namespace player_register {
inline constexpr TShortStringField LoginName{command_header::Size, kShortStringCapacity};
inline constexpr TShortStringField Password{LoginName.End(), kShortStringCapacity};
inline constexpr TField<uint8_t> ServerAdmin{Password.End()};  // ccPlayerAdminRegister only
}  // namespace player_register

// ccPlayerMutePlayer; the reply ccPlayerMutePlayerReply has the same fields, Mute then being the result.
namespace player_mute {
inline constexpr TField<uint32_t> PlayerID{command_header::Size};
inline constexpr TField<uint8_t> Mute{PlayerID.End()};
}  // namespace player_mute

// ccPlayerMovePlayer.
namespace player_move {
inline constexpr TField<uint32_t> PlayerID{command_header::Size};
inline constexpr TField<int32_t> ChannelID{PlayerID.End()};
}  // namespace player_move

// ccPlayerSetUploadBandwidth.
namespace player_set_bandwidth {
inline constexpr TField<int32_t> Bandwidth{command_header::Size};
}  // namespace player_set_bandwidth

// --- kicks and bans ---

// ccPlayerBanIp.
namespace ban_ip {
inline constexpr TField<uint16_t> Minutes{command_header::Size};  // 0: for good
inline constexpr TCStringField Address{Minutes.End()};
}  // namespace ban_ip

// ccPlayerBanIpPlayer.
namespace ban_ip_player {
inline constexpr TField<uint32_t> PlayerID{command_header::Size};
inline constexpr TField<uint16_t> Minutes{PlayerID.End()};
inline constexpr TShortStringField Reason{Minutes.End(), kShortStringCapacity};
}  // namespace ban_ip_player

// ccPlayerUnbanIp.
namespace unban_ip {
inline constexpr TCStringField Address{command_header::Size};
}  // namespace unban_ip

// ccInfoReplyBanIpList: Count bans, each its address, its minutes (u16) and who set it, the texts zero-terminated.
namespace ban_list {
inline constexpr TField<uint32_t> Count{command_header::Size};
inline constexpr int32_t Entries = Count.End();
}  // namespace ban_list

// --- information and text ---

// ccInfoRequestPlayerConnectionInfo.
namespace connection_info_request {
inline constexpr TField<uint32_t> PlayerID{command_header::Size};
}  // namespace connection_info_request

// ccInfoReplyPlayerConnectionInfo: the address fields are empty for whoever is not a server admin.
namespace connection_info_reply {
inline constexpr TField<uint32_t> PlayerID{command_header::Size};
inline constexpr TField<uint32_t> OnlineSeconds{PlayerID.End()};
inline constexpr TField<uint16_t> PacketLoss{OnlineSeconds.End()};
inline constexpr TField<uint16_t> Ping{PacketLoss.End()};
inline constexpr TField<uint32_t> IdleSeconds{Ping.End()};
inline constexpr TArrayField<uint16_t, 4> ClientVersion{IdleSeconds.End()};
inline constexpr TField<uint32_t> PacketsSent{ClientVersion.End()};
inline constexpr TField<uint32_t> BytesSent{PacketsSent.End()};
inline constexpr TField<uint32_t> PacketsReceived{BytesSent.End()};
inline constexpr TField<uint32_t> BytesReceived{PacketsReceived.End()};
inline constexpr TShortStringField Address{BytesReceived.End(), kShortStringCapacity};
inline constexpr TField<uint16_t> Port{Address.End()};
inline constexpr TShortStringField LoginName{Port.End(), kShortStringCapacity};
inline constexpr TField<int32_t> ChannelID{LoginName.End()};
inline constexpr TField<uint16_t> ChannelPrivileges{ChannelID.End()};
inline constexpr TField<uint16_t> PlayerPrivileges{ChannelPrivileges.End()};
inline constexpr TShortStringField ClientInfo2{PlayerPrivileges.End(), kShortStringCapacity};
inline constexpr int32_t Size = ClientInfo2.End();
}  // namespace connection_info_reply

// ccInfoReplyServerInfo.
namespace server_info_reply {
inline constexpr TField<uint64_t> UptimeSeconds{command_header::Size};
inline constexpr TArrayField<uint16_t, 4> ServerVersion{UptimeSeconds.End()};
inline constexpr TField<uint32_t> Players{ServerVersion.End()};
inline constexpr TField<uint64_t> PacketsSent{Players.End()};
inline constexpr TField<uint64_t> BytesSent{PacketsSent.End()};
inline constexpr TField<uint64_t> PacketsReceived{BytesSent.End()};
inline constexpr TField<uint64_t> BytesReceived{PacketsReceived.End()};
inline constexpr TField<uint32_t> ReceiveRateSecond{BytesReceived.End()};
inline constexpr TField<uint32_t> SendRateSecond{ReceiveRateSecond.End()};
inline constexpr TField<uint32_t> ReceiveRateMinute{SendRateSecond.End()};
inline constexpr TField<uint32_t> SendRateMinute{ReceiveRateMinute.End()};
inline constexpr TField<uint32_t> Logins{SendRateMinute.End()};
inline constexpr TField<uint32_t> Reserved{Logins.End()};
inline constexpr int32_t Size = Reserved.End();
}  // namespace server_info_reply

// ccInfoSendText: the sender's id (not trusted: the notification names the real sender), the target, the text.
namespace send_text {
inline constexpr TField<uint32_t> SenderID{command_header::Size};
inline constexpr TField<uint8_t> Kind{SenderID.End()};  // kTextTo...
inline constexpr TField<int32_t> TargetID{Kind.End()};  // a channel or a player; unused for kTextToAll
inline constexpr TCStringField Text{TargetID.End()};
}  // namespace send_text

// --- server list ---

// The record a server announces itself with to the server list, a datagram of its own: the texts cut to
// fit, the bits of kAnnounce... and the counts of the moment.
namespace announcement {
inline constexpr TShortStringField ISPName{0, kShortStringCapacity};
inline constexpr TShortStringField ISPLinkURL{ISPName.End(), kLongTextCapacity};
inline constexpr TShortStringField AdminEmail{ISPLinkURL.End(), kShortStringCapacity};
inline constexpr TShortStringField ServerName{AdminEmail.End(), kShortStringCapacity};
inline constexpr TShortStringField Platform{ServerName.End(), kShortStringCapacity};
inline constexpr TField<uint8_t> Flags{Platform.End()};
inline constexpr TField<uint16_t> UDPPort{Flags.End()};
inline constexpr TField<int16_t> ISPCountry{UDPPort.End()};
inline constexpr TField<uint16_t> MaxUsers{ISPCountry.End()};
inline constexpr TField<uint16_t> Players{MaxUsers.End()};
inline constexpr TField<uint16_t> Channels{Players.End()};
inline constexpr TField<uint32_t> UptimeSeconds{Channels.End()};
inline constexpr TField<int64_t> TrafficPerSecond{UptimeSeconds.End()};  // bytes in plus out
inline constexpr TArrayField<uint8_t, 4> ServerVersion{TrafficPerSecond.End()};
inline constexpr int32_t Size = ServerVersion.End();
}  // namespace announcement

// The sizes that clients and servers of the protocol have always used.
static_assert(command_header::Size == 24 && ack_header::Size == 16 && voice_c2s_header::Size == 16 &&
              voice_s2c_header::Size == 22 && maintenance_header::Size == 20 && pong::Size == 24);
static_assert(command_header::ConnectionID.Offset == any_header::ConnectionID.Offset &&
              ack_header::ConnectionID.Offset == any_header::ConnectionID.Offset &&
              voice_c2s_header::ConnectionID.Offset == any_header::ConnectionID.Offset &&
              maintenance_header::ConnectionID.Offset == any_header::ConnectionID.Offset);
static_assert(command_header::PlayerID.Offset == any_header::PlayerID.Offset &&
              ack_header::PlayerID.Offset == any_header::PlayerID.Offset &&
              voice_c2s_header::PlayerID.Offset == any_header::PlayerID.Offset &&
              maintenance_header::PlayerID.Offset == any_header::PlayerID.Offset);
static_assert(login_request::Size == 180 && login_reply::Size == 436 && login_step3::Size == 120);
static_assert(player_entry::Size == 44 && player_list::Size == 468 && channel_entry::FixedSize == 16);
static_assert(error_reply::Size == 30 && player_left::Size == 64 && player_kicked_from_channel::Size == 68 &&
              player_requested_voice::Size == 58 && text_message::HeadSize == 59 && server_properties::Size == 390);
static_assert(connection_info_reply::Size == 164 && server_info_reply::Size == 100);
static_assert(announcement::Size == 403);

}  // namespace wire

// Header sizes, which are also the minimum datagram lengths of the classes.
constexpr int32_t CommandHeaderSize = wire::command_header::Size;
constexpr int32_t AckHeaderSize = wire::ack_header::Size;
constexpr int32_t VoiceC2SHeaderSize = wire::voice_c2s_header::Size;
constexpr int32_t VoiceS2CHeaderSize = wire::voice_s2c_header::Size;
constexpr int32_t MaintenanceHeaderSize = wire::maintenance_header::Size;
constexpr int32_t PongSize = wire::pong::Size;

// Sizes of the fixed-size datagrams, by the names the handlers and tests know.
constexpr int32_t kLoginRequestSize = wire::login_request::Size;
constexpr int32_t kLoginReplySize = wire::login_reply::Size;
constexpr int32_t kLoginStep3Size = wire::login_step3::Size;
constexpr int32_t ErrorPacketSize = wire::error_reply::Size;
constexpr int32_t kPlayerEntrySize = wire::player_entry::Size;
constexpr int32_t kPlayerListSlots = wire::player_list::Slots;
constexpr int32_t kPlayerListPacketSize = wire::player_list::Size;
constexpr int32_t kTextMessageHeadSize = wire::text_message::HeadSize;
constexpr int32_t kServerPropertiesNoticeSize = wire::server_properties::Size;
constexpr int32_t kConnectionInfoReplySize = wire::connection_info_reply::Size;
constexpr int32_t kServerInfoReplySize = wire::server_info_reply::Size;

}  // namespace vx
