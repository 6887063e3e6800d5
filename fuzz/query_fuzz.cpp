// Fuzz target of the query port: lines for the query's line handler, run in
// process on a connection without TCP (admin_world.h), each line checked by
// the oracle (query_oracle.h). The world is put back to its starting state
// before each input.
//
// Input: a series of records, each an operation byte and its fields. The low
// two bits of the operation byte choose:
//   0  a fresh connection from address (op >> 2) % 4
//   1  a prepared line, (op >> 2) % 8: slogin root, slogin with a wrong
//      password, login boss, login boss wrong, login plain, login plain wrong,
//      sel of the world's server, login of an unknown name
//   2  a command of the table: [index u8] [length u8] [parameter text]
//   3  a raw line: [length u8] [text]
// Texts are cut at a line break, and never hold the passwords' mark (so that
// a reply holding it can only have leaked it). An input is at most
// kMaxRecords records; the rest of it is ignored.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <iterator>
#include <string>

#include "admin_world.h"
#include "fuzz_input.h"
#include "platform/text_utils.h"
#include "query_oracle.h"

namespace {

using namespace vx;
using namespace vx::fuzz;

// A lockout takes three failed logins and a command's effect a line or two: longer inputs mostly repeat
// one-byte records (a mutation inserts hundreds of them, each a login of 50 us or more), which made a
// few inputs of the corpus cost as much as all the others.
constexpr int kMaxRecords = 32;

// VX_FUZZ_TRACE=1 prints every line and its reply (replaying an input).
bool Tracing() {
  static const bool on = std::getenv("VX_FUZZ_TRACE") != nullptr;
  return on;
}

std::string Clean(std::string text) {
  text = text.substr(0, text.find_first_of("\r\n"));
  for (size_t at; (at = text.find(kPasswordMark)) != std::string::npos;) text[at + 1] = 'x';
  return text;
}

std::string Prepared(TAdminWorld& world, int which) {
  switch (which) {
    case 0:
      return std::string("slogin root ") + kRootPassword;
    case 1:
      return "slogin root wrong";
    case 2:
      return std::string("login boss ") + kBossPassword;
    case 3:
      return "login boss wrong";
    case 4:
      return std::string("login plain ") + kPlainPassword;
    case 5:
      return "login plain wrong";
    case 6:
      return "sel " + std::to_string(world.VoicePort());
    default:
      return "login nobody wrong";
  }
}

// Starting, stopping or adding a server costs 1.5 to 3 ms under the sanitizers (threads, a socket, the group
// rows, and a start again at Reset for the world's own server), ten times an ordinary line: a superadmin runs
// one of them per input, and the next ones are left out (everybody else's are refused at once, and are run).
// One is enough to reach what follows a start or a stop; the world gives them a network of their own
// (admin_world.h).
bool ServerLifecycle(TAdminWorld& world, const std::string& line) {
  if (!world.Session().IsSuperAdmin()) return false;
  const std::string word = LowerCase(line.substr(0, line.find(' ')));
  return word == "serverstart" || word == "serverstop" || word == "serveradd";
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static TAdminWorld world;
  TQueryOracle oracle(world);
  world.Reset();
  world.Connect(kQueryAddresses[0]);
  TInput in(data, size);
  bool lifecycleRun = false;
  for (int record = 0; record < kMaxRecords && !in.Empty(); ++record) {
    const uint8_t op = in.U8();
    std::string line;
    switch (op & 3) {
      case 0:
        world.Connect(kQueryAddresses[(op >> 2) % std::size(kQueryAddresses)]);
        continue;
      case 1:
        line = Prepared(world, (op >> 2) % 8);
        break;
      case 2: {
        const auto& table = QueryCommands();
        line = table[in.U8() % table.size()].Word;
        const std::string params = Clean(in.Text(in.U8() % 64));
        if (!params.empty()) line += " " + params;
        break;
      }
      default:
        line = Clean(in.Text(in.U8()));
        break;
    }
    if (world.Closed()) continue;
    if (ServerLifecycle(world, line)) {
      if (lifecycleRun || !world.OwnNetwork()) continue;
      lifecycleRun = true;
    }
    oracle.Before(line);
    const std::string reply = world.RunLine(line);
    if (Tracing()) std::fprintf(stderr, "> %s\n%s", line.c_str(), reply.c_str());
    oracle.After(line, reply);
  }
  return 0;
}
