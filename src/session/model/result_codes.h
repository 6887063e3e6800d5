// The message texts of the result codes of the voice sessions: negative
// integers shared by the error reply to voice clients, the channel tree's
// refusals and the results of external commands.
//
// Pure data; safe to call from any thread.
#pragma once

#include <cstdint>
#include <string>

#include "common/wire_format.h"

namespace vx {

// The named codes (TResultCode) travel in datagrams and are defined with them in common/wire_format.h.

// Sets text to the message of code and returns true; for a code without a
// message the text is left as the caller set it and the result is false.
bool ResultCodeText(int32_t code, std::string& text);

}  // namespace vx
