/*
 * Turns a numeric result code into its message text. The texts sit in one constant table running
 * from -10 down to -2000, and its order is proved while compiling, so a lookup needs no setup at
 * run time. The search finds the nearest row and then compares the code, because the numbers have
 * gaps. Nothing here changes after compilation, so calls share no mutable state.
 */
#include "session/result_codes.h"

#include <algorithm>
#include <array>
#include <utility>

namespace vx {

namespace {

// Sorted by code, descending, so the lookup can binary-search.
constexpr std::array<std::pair<int32_t, const char*>, 67> kResultTexts{{
    {-10, "Connection Timed out"},
    {-11, "No reply from server\r\nMaybe the server is offline\r\nor maybe voxmere is not running on it"},
    {-12, "Wrong Password"},
    {-13, "Server is full"},
    {-14, "Unable to resolve hostname to ip number"},
    {-15, "Port on the server is closed"},
    {-16, "Got a bad response from the server"},
    {-17, "This server does not allow anonymous login's"},
    {-18, "Server does not support this client version"},
    {-19, "This Client does not support the server version"},
    {-20, "Connection reset by peer.\r\nMaybe there is no server running"},
    {-21, "Bad Login (name and/or password wrong)"},
    {-22, "Unable to login. Your IP has been banned."},
    {-23, "This user is already logged in on the server"},
    {-50, "Undefined internal error"},
    {-100, "Playerid does not exist"},
    {-101, "loginName does not exist"},
    {-102, "ChannelId does not exist"},
    {-103, "Parent channel does not exist"},
    {-104, "Invalid Codec"},
    {-105, "Codec not supported"},
    {-106, "Player is not connected"},
    {-107, "Bad argument"},
    {-108, "Codec is disabled"},
    {-109, "Channel is not empty"},
    {-110, "Channel is password protected"},
    {-111, "Wrong password"},
    {-112, "Channel uses an unsupported codec"},
    {-113, "Maximum players reached for this channel"},
    {-114, "Channel already exists"},
    {-115, "Channel is not hierarchical"},
    {-116, "Nickname already in use"},
    {-117, "Default channel cannot be deleted"},
    {-118, "Cant remove flag, subchannels are still present"},
    {-119, "Allready member of channel"},
    {-120, "Subchannels cannot have a password"},
    {-121, "Subchannel limit reached"},
    {-130, "Command not valid in unmoderated channels"},
    {-131, "Already has this privilege"},
    {-140, "Not allowed to register"},
    {-141, "Loginname already in use"},
    {-142, "Bad user password"},
    {-143, "Already registered"},
    {-1000, "Need server admin rights to complete operation"},
    {-1001, "Need Channel admin rights to complete operation"},
    {-1002, "Need to be a registered player to complete operation"},
    {-1003, "Need to be a channel operator to grant voice"},
    {-1004, "Need to be a channel operator to grant op"},
    {-1005, "Need to be a channel operator to devoice"},
    {-1006, "Need to be a channel operator to deop"},
    {-1007, "Need server admin, channel admin or channel operator rights to complete operation"},
    {-1008, "Need server admin or channel admin rights to complete operation"},
    {-1009, "Insufficient permission rights!"},
    {-1020, "Already server admin"},
    {-1021, "Already channel admin"},
    {-1022, "Already channel operator"},
    {-1023, "Already channel voice"},
    {-1024, "Already is allowed to register"},
    {-1030, "Not a server admin"},
    {-1031, "Not a channel admin"},
    {-1032, "Not a channel operator"},
    {-1033, "Hasn't got channel voice"},
    {-1034, "Is not allowed to register"},
    {-1035, "Is not registered"},
    {-1036, "Cant revoke inherited rights"},
    {-1900, "Maximum Recordcount reached"},
    {-2000, "Server is blacklisted (banned)"},
}};

// Compares each row with the one before it. Equal neighbours fail as well, so a code cannot appear
// twice. An array size larger than the number of rows also fails: the spare rows would be
// zero-filled, and 0 after -2000 breaks the descent.
constexpr bool SortedDescending() {
  for (size_t i = 1; i < kResultTexts.size(); ++i)
    if (kResultTexts[i - 1].first <= kResultTexts[i].first) return false;
  return true;
}
// A row inserted out of order stops the build here; otherwise the binary search could miss codes
// that are in the table.
static_assert(SortedDescending());

}  // namespace

bool ResultCodeText(int32_t code, std::string& text) {
  // The comparison is reversed to match the descending order: rows with a greater code are
  // skipped, so the search stops at the first equal or lower one. For -122 it passes -121 and
  // stops at -130.
  auto it = std::lower_bound(kResultTexts.begin(), kResultTexts.end(), code,
                             [](const auto& entry, int32_t c) { return entry.first > c; });
  // Codes below -2000 give end(), which must be ruled out before the row is read. A code in a gap
  // lands on a neighbour, such as 0 on -10, and fails the comparison.
  if (it == kResultTexts.end() || it->first != code) return false;
  text = it->second;
  return true;
}

}  // namespace vx
