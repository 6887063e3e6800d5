/*
 * Supplies the default welcome text, the codec bit mask and the server's constructor and
 * destructor.
 */
#include "session/model/session_server.h"

#include "common/packet_buffer.h"
#include "session/model/channels.h"
#include "session/model/clients.h"

namespace vx {

const char* const kDefaultWelcomeMessage = "[Welcome to this Voxmere server, www.voxmere.org]";

uint32_t TServerSettings::AllowedCodecBits() const {
  uint32_t bits = 0;
  // With only codecs 0 and 2 allowed the mask is 1 + 4 = 5.
  for (size_t c = 0; c < AllowCodec.size(); ++c)
    if (AllowCodec[c]) bits |= 1u << c;
  return bits;
}

TSessionServer::TSessionServer() = default;
// Defined here because deleting the unique_ptr members needs their complete classes.
TSessionServer::~TSessionServer() = default;

}  // namespace vx
