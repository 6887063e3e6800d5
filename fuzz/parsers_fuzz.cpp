// Fuzz target of the parsers of outside text: the external-address page, the
// server list's announcement host, and the MySQL backend's statement
// preparation (named ":param" markers to positional ones) and host name.
//
// Input: byte 0 picks the parser, the rest is its text. Oracles:
// - the external address is a valid IPv4 or IPv6 address, exactly the
//   trimmed value of the page's first line named IP;
// - an announcement host holds no colon, blank or control character;
// - every statement's positional markers, as the database server finds them
//   outside strings and comments, are exactly its parameters, and the
//   parameters are exactly the ":name" markers of the text outside strings
//   and comments, in order: no marker inside a string or comment is bound.
//   Texts hold no "?" of their own (statement files never do), so each "?"
//   the server sees comes from a marker.
#include <arpa/inet.h>
#include <netinet/in.h>

#include <cctype>
#include <cstdint>
#include <string>
#include <vector>

#include "fuzz_input.h"
#include "platform/text_utils.h"
#include "serverlist/web_check.h"
#include "serverlist/web_post.h"
#include "storage/mysql_storage.h"

namespace {

using namespace vx;
using namespace vx::fuzz;

[[noreturn]] void Fail(const std::string& what) { OracleFailure("parsers", what); }

bool Identifier(char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '_'; }

// The database server's reading of a statement text: the spans outside strings, quoted names and comments.
// A "-- " comment needs a blank or control character after the dashes.
struct TLexed {
  std::string Code;                // the text outside strings and comments, each of those replaced by a blank
  std::vector<size_t> Statements;  // where each ";" outside them is, in Code
};

TLexed Lex(const std::string& sql) {
  TLexed out;
  const size_t n = sql.size();
  for (size_t i = 0; i < n;) {
    const char c = sql[i];
    const char next = i + 1 < n ? sql[i + 1] : '\0';
    if (c == '\'' || c == '"' || c == '`') {
      size_t j = i + 1;
      while (j < n) {
        if (sql[j] == '\\' && c != '`') {
          j += 2;
        } else if (sql[j] == c && j + 1 < n && sql[j + 1] == c) {
          j += 2;
        } else if (sql[j] == c) {
          ++j;
          break;
        } else {
          ++j;
        }
      }
      out.Code += ' ';
      i = std::min(j, n);
    } else if (c == '#' || (c == '-' && next == '-' &&
                            (i + 2 >= n || std::isspace(static_cast<unsigned char>(sql[i + 2])) ||
                             std::iscntrl(static_cast<unsigned char>(sql[i + 2]))))) {
      const size_t eol = sql.find('\n', i);
      out.Code += ' ';
      i = eol == std::string::npos ? n : eol;
    } else if (c == '/' && next == '*') {
      const size_t close = sql.find("*/", i + 2);
      out.Code += ' ';
      i = close == std::string::npos ? n : close + 2;
    } else {
      if (c == ';') out.Statements.push_back(out.Code.size());
      out.Code += c;
      ++i;
    }
  }
  return out;
}

// The ":name" markers of code text, in order.
std::vector<std::string> Markers(const std::string& code) {
  std::vector<std::string> out;
  for (size_t i = 0; i + 1 < code.size(); ++i) {
    if (code[i] != ':' || !(std::isalpha(static_cast<unsigned char>(code[i + 1])) || code[i + 1] == '_')) continue;
    size_t j = i + 1;
    while (j < code.size() && Identifier(code[j])) ++j;
    out.push_back(code.substr(i, j - i));
    i = j - 1;
  }
  return out;
}

void CheckStatements(std::string sql) {
  for (char& c : sql)
    if (c == '?') c = '!';
  const std::vector<TMySQLStatement> statements = PrepareStatements(sql);
  std::vector<std::string> bound;
  for (const TMySQLStatement& s : statements) {
    const std::string code = Lex(s.Text).Code;
    const size_t markers = static_cast<size_t>(std::count(code.begin(), code.end(), '?'));
    if (markers != s.Parameters.size())
      Fail("the server finds " + std::to_string(markers) + " markers in \"" + s.Text + "\", which binds " +
           std::to_string(s.Parameters.size()) + " parameters");
    bound.insert(bound.end(), s.Parameters.begin(), s.Parameters.end());
  }
  // The markers of the statements that run: with a ";" anywhere, the text after the last one is not run.
  const TLexed lexed = Lex(sql);
  const std::string run = lexed.Statements.empty() ? lexed.Code : lexed.Code.substr(0, lexed.Statements.back());
  const std::vector<std::string> expected = Markers(run);
  if (bound != expected)
    Fail("the text holds " + std::to_string(expected.size()) + " markers outside strings and comments, and " +
         std::to_string(bound.size()) + " are bound: \"" + sql + "\"");
}

void CheckExternalAddress(const std::string& page) {
  const std::vector<std::string> lines = SplitPageLines(page);
  const std::optional<std::string> address = ExternalAddress(lines);
  if (!address) return;
  unsigned char buffer[sizeof(in6_addr)];
  // inet_pton reads up to a NUL: the whole text must be the address.
  if (address->find('\0') != std::string::npos ||
      (inet_pton(AF_INET, address->c_str(), buffer) != 1 && inet_pton(AF_INET6, address->c_str(), buffer) != 1))
    Fail("the external address \"" + *address + "\" is no address");
  for (const std::string& line : lines) {
    const size_t eq = line.find('=');
    if (eq == std::string::npos || !SameText(Trim(line.substr(0, eq)), "IP")) continue;
    if (Trim(line.substr(eq + 1)) != *address) Fail("the external address is not the first IP line's value");
    return;
  }
  Fail("the external address \"" + *address + "\" comes from no IP line");
}

void CheckAnnounceHost(const std::string& text) {
  const std::optional<TAnnounceTarget> target = ParseAnnounceHost(text);
  if (!target) return;
  if (target->Host.empty()) Fail("an empty announcement host");
  for (unsigned char c : target->Host)
    if (c == ':' || std::isspace(c) || std::iscntrl(c))
      Fail("the announcement host \"" + target->Host + "\" holds a colon, blank or control character");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  TInput in(data, size);
  const uint8_t which = in.U8();
  const std::string text = in.Text(size);
  switch (which % 3) {
    case 0:
      CheckExternalAddress(text);
      break;
    case 1:
      CheckAnnounceHost(text);
      break;
    default:
      CheckStatements(text);
      break;
  }
  return 0;
}
