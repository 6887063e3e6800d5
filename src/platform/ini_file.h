// INI file reading and writing.
//
// Sections and keys compare without regard to ASCII case; unknown sections,
// keys, comments and their order are kept; the whole file is rewritten on
// UpdateFile. A TIniFile is used by one thread at a time; writers of the same
// path are serialised through a process-wide lock (IniWriteLock).
#pragma once

#include <mutex>
#include <string>
#include <vector>

namespace vx {

// Serialises every read-modify-write cycle on configuration files.
std::recursive_mutex& IniWriteLock();

class TIniFile {
 public:
  // Reads the file when it exists; a missing file is an empty INI.
  explicit TIniFile(std::string path);

  // True when the file existed and was read, or did not exist yet.
  // False when it exists but cannot be read.
  bool Loaded() const { return loaded_; }
  const std::string& FileName() const { return path_; }

  std::string ReadString(const std::string& section, const std::string& key, const std::string& def) const;
  // A value that is not a whole number keeps the default.
  long long ReadInteger(const std::string& section, const std::string& key, long long def) const;
  // Read as integer: any value but 0 is true.
  bool ReadBool(const std::string& section, const std::string& key, bool def) const;
  bool ValueExists(const std::string& section, const std::string& key) const;
  bool SectionExists(const std::string& section) const;
  std::vector<std::string> ReadSection(const std::string& section) const;  // key names in order

  // Section, key and value are each cut at their first control character other than tab, so that no
  // written text can start a line (and with it a key or section) of its own.
  void WriteString(const std::string& section, const std::string& key, const std::string& value);
  void WriteInteger(const std::string& section, const std::string& key, long long value);
  void WriteBool(const std::string& section, const std::string& key, bool value);
  void DeleteKey(const std::string& section, const std::string& key);

  // Writes the whole file; returns false when it cannot be written.
  bool UpdateFile();

 private:
  struct Line {
    std::string raw;  // kept verbatim for comments and blank lines
    std::string key;  // empty for non key lines
    std::string value;
  };
  struct Section {
    std::string name;
    std::vector<Line> lines;
    bool added = false;  // created by WriteString, not read from the file
  };
  Section* FindSection(const std::string& name);
  const Section* FindSection(const std::string& name) const;
  const Line* FindKey(const std::string& section, const std::string& key) const;

  std::string path_;
  bool loaded_ = true;
  std::vector<Section> sections_;  // sections_[0] holds lines before the first header (name "")
};

}  // namespace vx
