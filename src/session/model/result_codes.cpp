/*
 * Turns a result code into its message text through a constexpr table that is kept in strictly
 * descending order. ResultCodeText runs a binary search over that table and copies the text out
 * only on an exact match. SortedDescending checks the order while compiling, so an entry put in
 * the wrong place stops the build instead of making some lookups miss. The table never changes
 * after that, so lookups share no mutable state.
 */
#include "session/model/result_codes.h"

#include <algorithm>
#include <array>
#include <utility>

namespace vx {

namespace {

// Sorted by code, descending, so the lookup can binary-search.
constexpr std::array<std::pair<int32_t, const char*>, 67> kResultTexts{{
    {rcConnectionTimedOut, "Connection Timed out"},
    {rcNoReplyFromServer,
     "No reply from server\r\nMaybe the server is offline\r\nor maybe voxmere is not running on it"},
    {rcWrongServerPassword, "Wrong Password"},
    {rcServerFull, "Server is full"},
    {rcUnresolvableHost, "Unable to resolve hostname to ip number"},
    {rcPortClosed, "Port on the server is closed"},
    {rcBadServerResponse, "Got a bad response from the server"},
    {rcNoAnonymousLogin, "This server does not allow anonymous login's"},
    {rcClientVersionUnsupported, "Server does not support this client version"},
    {rcServerVersionUnsupported, "This Client does not support the server version"},
    {rcConnectionReset, "Connection reset by peer.\r\nMaybe there is no server running"},
    {rcBadLogin, "Bad Login (name and/or password wrong)"},
    {rcIpBanned, "Unable to login. Your IP has been banned."},
    {rcAlreadyLoggedIn, "This user is already logged in on the server"},
    {rcInternalError, "Undefined internal error"},
    {rcPlayerIdNotFound, "Playerid does not exist"},
    {rcLoginNameNotFound, "loginName does not exist"},
    {rcChannelIdNotFound, "ChannelId does not exist"},
    {rcParentChannelNotFound, "Parent channel does not exist"},
    {rcInvalidCodec, "Invalid Codec"},
    {rcCodecNotSupported, "Codec not supported"},
    {rcPlayerNotConnected, "Player is not connected"},
    {rcBadArgument, "Bad argument"},
    {rcCodecDisabled, "Codec is disabled"},
    {rcChannelNotEmpty, "Channel is not empty"},
    {rcChannelPasswordProtected, "Channel is password protected"},
    {rcWrongChannelPassword, "Wrong password"},
    {rcChannelCodecUnsupported, "Channel uses an unsupported codec"},
    {rcChannelFull, "Maximum players reached for this channel"},
    {rcChannelExists, "Channel already exists"},
    {rcChannelNotHierarchical, "Channel is not hierarchical"},
    {rcNicknameInUse, "Nickname already in use"},
    {rcDefaultChannelUndeletable, "Default channel cannot be deleted"},
    {rcSubChannelsPresent, "Cant remove flag, subchannels are still present"},
    {rcAlreadyChannelMember, "Allready member of channel"},
    {rcSubChannelPassword, "Subchannels cannot have a password"},
    {rcSubChannelLimit, "Subchannel limit reached"},
    {rcUnmoderatedChannel, "Command not valid in unmoderated channels"},
    {rcAlreadyHasPrivilege, "Already has this privilege"},
    {rcNotAllowedToRegister, "Not allowed to register"},
    {rcLoginNameInUse, "Loginname already in use"},
    {rcBadUserPassword, "Bad user password"},
    {rcAlreadyRegistered, "Already registered"},
    {rcNeedServerAdmin, "Need server admin rights to complete operation"},
    {rcNeedChannelAdmin, "Need Channel admin rights to complete operation"},
    {rcNeedRegistered, "Need to be a registered player to complete operation"},
    {rcNeedOperatorToGrantVoice, "Need to be a channel operator to grant voice"},
    {rcNeedOperatorToGrantOp, "Need to be a channel operator to grant op"},
    {rcNeedOperatorToDevoice, "Need to be a channel operator to devoice"},
    {rcNeedOperatorToDeop, "Need to be a channel operator to deop"},
    {rcNeedAdminOrOperator, "Need server admin, channel admin or channel operator rights to complete operation"},
    {rcNeedServerOrChannelAdmin, "Need server admin or channel admin rights to complete operation"},
    {rcInsufficientPermission, "Insufficient permission rights!"},
    {rcAlreadyServerAdmin, "Already server admin"},
    {rcAlreadyChannelAdmin, "Already channel admin"},
    {rcAlreadyChannelOperator, "Already channel operator"},
    {rcAlreadyChannelVoice, "Already channel voice"},
    {rcAlreadyAllowedToRegister, "Already is allowed to register"},
    {rcNotServerAdmin, "Not a server admin"},
    {rcNotChannelAdmin, "Not a channel admin"},
    {rcNotChannelOperator, "Not a channel operator"},
    {rcNoChannelVoice, "Hasn't got channel voice"},
    {rcNotAllowedToRegisterPrivilege, "Is not allowed to register"},
    {rcNotRegistered, "Is not registered"},
    {rcCantRevokeInherited, "Cant revoke inherited rights"},
    {rcMaxRecordCount, "Maximum Recordcount reached"},
    {rcServerBlacklisted, "Server is blacklisted (banned)"},
}};

// Compares each code with the one before it and wants a strict fall, so a duplicate fails as well
// as a wrong order. The array has a fixed size of 67: were a row removed without lowering that
// number, the last element would be {0, nullptr}, and a 0 after a negative code fails here too.
constexpr bool SortedDescending() {
  // Starts at 1 because each step looks back at i - 1.
  for (size_t i = 1; i < kResultTexts.size(); ++i)
    if (kResultTexts[i - 1].first <= kResultTexts[i].first) return false;
  return true;
}
// A new code must go in at its numeric place, for instance -105 between -104 and -106; appending
// it at the end breaks the build here.
static_assert(SortedDescending());

}  // namespace

// Finds the text in about seven comparisons for the 67 rows. The caller's string is written only
// after the code has matched.
bool ResultCodeText(int32_t code, std::string& text) {
  // The comparison is turned round to suit the descending order: it skips entries whose code is
  // greater than the wanted one and stops at the first that is equal or smaller. With -10 as the
  // first row, a search for -9 stops there at once, while -2001 is below every row and runs to the
  // end.
  auto it = std::lower_bound(kResultTexts.begin(), kResultTexts.end(), code,
                             [](const auto& entry, int32_t c) { return entry.first > c; });
  // The end test must come first, since the end iterator may not be dereferenced. The second test
  // rejects a mere neighbour: the search for -9 stopped at -10, which is not the code asked for.
  if (it == kResultTexts.end() || it->first != code) return false;
  text = it->second;
  return true;
}

}  // namespace vx
