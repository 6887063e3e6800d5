#include "platform/ini_file.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "platform/text_utils.h"

namespace vx {

std::recursive_mutex& IniWriteLock() {
  static std::recursive_mutex lock;
  return lock;
}

TIniFile::TIniFile(std::string path) : path_(std::move(path)) {
  sections_.push_back({"", {}});
  std::error_code ec;
  std::ifstream in(path_, std::ios::binary);
  if (!in || std::filesystem::is_directory(path_, ec)) {
    // A file that exists but cannot be opened is an error; a missing one is empty.
    loaded_ = !in && !std::filesystem::exists(path_, ec) && !ec;
    return;
  }
  std::stringstream ss;
  ss << in.rdbuf();
  if (in.bad()) {
    loaded_ = false;
    return;
  }
  for (auto& raw : SplitLines(ss.str())) {
    std::string t = Trim(raw);
    if (t.size() >= 2 && t.front() == '[' && t.back() == ']') {
      sections_.push_back({t.substr(1, t.size() - 2), {}});
      continue;
    }
    Line line{raw, "", ""};
    size_t eq = raw.find('=');
    if (!t.empty() && t[0] != ';' && t[0] != '#' && eq != std::string::npos) {
      line.key = Trim(raw.substr(0, eq));
      line.value = raw.substr(eq + 1);
    }
    sections_.back().lines.push_back(std::move(line));
  }
}

TIniFile::Section* TIniFile::FindSection(const std::string& name) {
  for (size_t i = 1; i < sections_.size(); ++i)
    if (SameText(sections_[i].name, name)) return &sections_[i];
  return nullptr;
}

const TIniFile::Section* TIniFile::FindSection(const std::string& name) const {
  return const_cast<TIniFile*>(this)->FindSection(name);
}

const TIniFile::Line* TIniFile::FindKey(const std::string& section, const std::string& key) const {
  const Section* s = FindSection(section);
  if (!s) return nullptr;
  for (auto& l : s->lines)
    if (!l.key.empty() && SameText(l.key, key)) return &l;
  return nullptr;
}

std::string TIniFile::ReadString(const std::string& section, const std::string& key, const std::string& def) const {
  const Line* l = FindKey(section, key);
  return l ? l->value : def;
}

long long TIniFile::ReadInteger(const std::string& section, const std::string& key, long long def) const {
  const Line* l = FindKey(section, key);
  long long v;
  if (l && TryStrToInt(l->value, v)) return v;
  return def;
}

bool TIniFile::ReadBool(const std::string& section, const std::string& key, bool def) const {
  return ReadInteger(section, key, def ? 1 : 0) != 0;
}

bool TIniFile::ValueExists(const std::string& section, const std::string& key) const {
  return FindKey(section, key) != nullptr;
}

bool TIniFile::SectionExists(const std::string& section) const { return FindSection(section) != nullptr; }

std::vector<std::string> TIniFile::ReadSection(const std::string& section) const {
  std::vector<std::string> keys;
  if (const Section* s = FindSection(section))
    for (auto& l : s->lines)
      if (!l.key.empty()) keys.push_back(l.key);
  return keys;
}

namespace {

// The text up to its first control character other than tab. The reader ends a line at LF (and drops a
// CR before it), other programs also at a lone CR; cutting at every control character keeps each written
// name and value on its one line, whatever reads the file.
std::string OneLine(const std::string& text) {
  for (size_t i = 0; i < text.size(); ++i) {
    unsigned char c = static_cast<unsigned char>(text[i]);
    if ((c < 0x20 && c != '\t') || c == 0x7f) return text.substr(0, i);
  }
  return text;
}

}  // namespace

void TIniFile::WriteString(const std::string& sectionIn, const std::string& keyIn, const std::string& valueIn) {
  const std::string section = OneLine(sectionIn), key = OneLine(keyIn), value = OneLine(valueIn);
  Section* s = FindSection(section);
  if (!s) {
    sections_.push_back({section, {}, true});
    s = &sections_.back();
  }
  for (auto& l : s->lines) {
    if (!l.key.empty() && SameText(l.key, key)) {
      l.value = value;
      l.raw.clear();
      return;
    }
  }
  // New keys go after the section's last key, before trailing blank lines.
  size_t pos = s->lines.size();
  while (pos > 0 && s->lines[pos - 1].key.empty() && Trim(s->lines[pos - 1].raw).empty()) --pos;
  s->lines.insert(s->lines.begin() + pos, Line{"", key, value});
}

void TIniFile::WriteInteger(const std::string& section, const std::string& key, long long value) {
  WriteString(section, key, std::to_string(value));
}

void TIniFile::WriteBool(const std::string& section, const std::string& key, bool value) {
  WriteString(section, key, value ? "1" : "0");
}

void TIniFile::DeleteKey(const std::string& section, const std::string& key) {
  Section* s = FindSection(section);
  if (!s) return;
  std::erase_if(s->lines, [&](const Line& l) { return !l.key.empty() && SameText(l.key, key); });
}

bool TIniFile::UpdateFile() {
  std::string out;
  for (size_t i = 0; i < sections_.size(); ++i) {
    const Section& s = sections_[i];
    if (i > 0) {
      // Sections added by this program are set apart by a blank line; read ones keep their layout.
      if (s.added && !out.empty() && !out.ends_with("\n\n")) out += "\n";
      out += "[" + s.name + "]\n";
    }
    for (auto& l : s.lines) {
      if (!l.key.empty() && l.raw.empty())
        out += l.key + "=" + l.value + "\n";
      else
        out += (l.raw.empty() ? "" : l.raw) + "\n";
    }
  }
  std::lock_guard guard(IniWriteLock());
  // A file that could not be read must not be replaced by what little we hold of it.
  if (!loaded_) return false;
  // Write through a symbolic link to the file it names, and keep that file's
  // mode and owner: the file may hold database credentials.
  std::error_code ec;
  std::filesystem::path target = std::filesystem::weakly_canonical(path_, ec);
  if (ec) target = path_;
  struct stat old {};
  const bool existed = stat(target.c_str(), &old) == 0;
  const std::string tmp = target.string() + ".tmp";
  int fd = open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, existed ? (old.st_mode & 0777) : 0600);
  if (fd < 0) return false;
  if (existed) {
    // Only root may give the file back to another owner; otherwise it stays ours.
    [[maybe_unused]] int r = fchown(fd, old.st_uid, old.st_gid);
    fchmod(fd, old.st_mode & 07777);
  }
  bool ok = true;
  for (size_t done = 0; ok && done < out.size();) {
    ssize_t n = write(fd, out.data() + done, out.size() - done);
    if (n < 0 && errno == EINTR) continue;
    ok = n > 0;
    if (ok) done += size_t(n);
  }
  ok = ok && fsync(fd) == 0;
  ok = close(fd) == 0 && ok;
  // Rename keeps the old file intact if the write was cut short.
  if (ok) ok = std::rename(tmp.c_str(), target.c_str()) == 0;
  if (!ok) unlink(tmp.c_str());
  return ok;
}

}  // namespace vx
