// Fuzz target of the settings writer: a settings file with any prior
// content, then a series of values for the text and number settings, each
// followed by a save through SaveBasicSettings. After every save the file is
// read again and every saved key must read back as exactly the value it was
// given (a text as cut at its first control character, which the writer
// documents), never as another key's value, from another section, or not
// at all. A second file takes the same saves with every text already cut
// and must come out byte for byte the same: a line break that slipped
// through would add a key or a section only the first file has.
//
// Input: [prior length u8] [prior file text], then records
// [setting u8] [length u8] [value]; a number setting takes the value's first
// four bytes.
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "config/settings.h"
#include "fuzz_input.h"
#include "platform/ini_file.h"

namespace {

using namespace vx;
using namespace vx::fuzz;

struct TTextSetting {
  const char* Section;
  const char* Key;
  std::string& (*Get)(TSettings&);
};

#define VX_TEXT(section, key, member)                                   \
  TTextSetting {                                                        \
    section, key, [](TSettings& s) -> std::string& { return s.member; } \
  }
const TTextSetting kTexts[] = {
    VX_TEXT("Main Config", "DateTimeFormat", MainConfig.DateTimeFormat),
    VX_TEXT("Main Config", "HTTPServer CertFile", MainConfig.HTTPServerCertFile),
    VX_TEXT("Main Config", "HTTPServer KeyFile", MainConfig.HTTPServerKeyFile),
    VX_TEXT("Main Config", "AllowedClientNameChars", MainConfig.AllowedClientNameChars),
    VX_TEXT("Main Config", "DisAllowedClientNameChars", MainConfig.DisAllowedClientNameChars),
    VX_TEXT("Main Config", "ExternalIPCheckURL", MainConfig.ExternalIPCheckURL),
    VX_TEXT("WebPost", "AdminEmail", WebPost.AdminEmail),
    VX_TEXT("WebPost", "ISPLinkURL", WebPost.ISPLinkURL),
    VX_TEXT("WebPost", "ISPName", WebPost.ISPName),
    VX_TEXT("WebPost", "PostURL", WebPost.PostURL),
    VX_TEXT("WebPost", "UserAgent", WebPost.UserAgent),
    VX_TEXT("WebPost", "AnnounceHost", WebPost.AnnounceHost),
    VX_TEXT("Metrics", "AllowFrom", Metrics.AllowFrom),
    VX_TEXT("Metrics", "Token", Metrics.Token),
};
#undef VX_TEXT

struct TNumberSetting {
  const char* Section;
  const char* Key;
  int& (*Get)(TSettings&);
};
#define VX_NUMBER(section, key, member)                         \
  TNumberSetting {                                              \
    section, key, [](TSettings& s) -> int& { return s.member; } \
  }
const TNumberSetting kNumbers[] = {
    VX_NUMBER("Main Config", "TCPQueryPort", MainConfig.TCPQueryPort),
    VX_NUMBER("Main Config", "HTTPServer Port", MainConfig.HTTPServerPort),
    VX_NUMBER("WebPost", "PostInterval", WebPost.PostInterval),
    VX_NUMBER("Spam", "max_commands", Spam.max_commands),
};
#undef VX_NUMBER

// What the writer keeps of a text: up to its first control character other than tab.
std::string OneLine(const std::string& text) {
  for (size_t i = 0; i < text.size(); ++i) {
    const unsigned char c = static_cast<unsigned char>(text[i]);
    if ((c < 0x20 && c != '\t') || c == 0x7f) return text.substr(0, i);
  }
  return text;
}

std::string Shown(const std::string& text) {
  std::string out;
  static const char kHex[] = "0123456789abcdef";
  for (unsigned char c : text) {
    if (c >= 0x20 && c < 0x7f)
      out += static_cast<char>(c);
    else
      out += std::string("\\x") + kHex[c >> 4] + kHex[c & 15];
  }
  return out;
}

void Check(const std::string& path, const TSettings& running) {
  const TIniFile ini(path);
  TSettings s = running;
  for (const TTextSetting& t : kTexts) {
    const std::string expected = OneLine(t.Get(s));
    const std::string read = ini.ReadString(t.Section, t.Key, "\x01(missing)");
    if (read != expected)
      OracleFailure("ini", std::string("[") + t.Section + "] " + t.Key + " was saved as \"" + Shown(expected) +
                               "\" and reads back as \"" + Shown(read) + "\"");
  }
  for (const TNumberSetting& n : kNumbers) {
    const long long read = ini.ReadInteger(n.Section, n.Key, -1234567890123LL);
    if (read != n.Get(s))
      OracleFailure("ini", std::string("[") + n.Section + "] " + n.Key + " was saved as " + std::to_string(n.Get(s)) +
                               " and reads back as " + std::to_string(read));
  }
}

std::string FileText(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Saves the running settings with every text cut to one line into the twin file, and compares the files.
void CheckTwin(const std::string& path, const std::string& twin) {
  const TSettings running = GetSettings();
  ChangeSettings([](TSettings& s) {
    for (const TTextSetting& t : kTexts) t.Get(s) = OneLine(t.Get(s));
  });
  {
    TIniFile ini(twin);
    SaveBasicSettings(&ini);
  }
  ChangeSettings([&running](TSettings& s) { s = running; });
  const std::string written = FileText(path), cut = FileText(twin);
  if (written == cut) return;
  size_t at = 0;
  while (at < written.size() && at < cut.size() && written[at] == cut[at]) ++at;
  const size_t from = at > 40 ? at - 40 : 0;
  OracleFailure("ini", "the saved file differs from the one saved with every text cut to one line, at byte " +
                           std::to_string(at) + ": \"" + Shown(written.substr(from, 80)) + "\" against \"" +
                           Shown(cut.substr(from, 80)) + "\"");
}

struct TFiles {
  std::string Dir;
  TFiles() {
    // In memory where there is room: every save syncs the file, which on a disk costs most of an input.
    std::string pattern =
        std::filesystem::is_directory("/dev/shm") ? "/dev/shm/vxinifuzzXXXXXX" : "/tmp/vxinifuzzXXXXXX";
    if (!mkdtemp(pattern.data())) std::abort();
    Dir = pattern;
  }
  ~TFiles() {
    std::error_code ignored;
    std::filesystem::remove_all(Dir, ignored);
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static TFiles files;
  const std::string path = files.Dir + "/server.ini", twin = files.Dir + "/twin.ini";
  TInput in(data, size);
  const std::string prior = in.Text(in.U8());
  std::ofstream(path, std::ios::binary | std::ios::trunc) << prior;
  std::ofstream(twin, std::ios::binary | std::ios::trunc) << prior;
  ResetSettings();
  while (!in.Empty()) {
    const uint8_t which = in.U8();
    const std::string value = in.Text(in.U8());
    if (which % 2 == 0 || value.size() < 4) {
      const TTextSetting& t = kTexts[(which / 2) % std::size(kTexts)];
      ChangeSettings([&](TSettings& s) { t.Get(s) = value; });
    } else {
      const TNumberSetting& n = kNumbers[(which / 2) % std::size(kNumbers)];
      const int number = static_cast<int>(static_cast<uint8_t>(value[0]) | (static_cast<uint8_t>(value[1]) << 8) |
                                          (static_cast<uint8_t>(value[2]) << 16) |
                                          (static_cast<uint32_t>(static_cast<uint8_t>(value[3])) << 24));
      ChangeSettings([&](TSettings& s) { n.Get(s) = number; });
    }
    TIniFile ini(path);
    SaveBasicSettings(&ini);
    Check(path, GetSettings());
    CheckTwin(path, twin);
  }
  return 0;
}
