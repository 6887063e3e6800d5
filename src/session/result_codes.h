// Result codes of the voice sessions: negative integers shared by the error
// reply to voice clients, the channel tree's refusals and the results of
// external commands, with their message texts.
//
// Pure data; safe to call from any thread.
#pragma once

#include <cstdint>
#include <string>

namespace vx {

// Named codes; the message of each is given by ResultCodeText.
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
  rcSubChannelTooDeep = -122,  // no text: a sub-channel below a sub-channel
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

// Sets text to the message of code and returns true; for a code without a
// message the text is left as the caller set it and the result is false.
bool ResultCodeText(int32_t code, std::string& text);

}  // namespace vx
