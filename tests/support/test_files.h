// For tests: a temporary directory removed with its contents, whole-file reads and writes, and ports of
// 127.0.0.1 that nobody uses at the moment of the call. Any thread; no shared state.
#pragma once

#include <filesystem>
#include <string>

namespace vx::testing {

// A directory under /tmp, removed with its content at destruction (kept when the environment variable
// VX_KEEP_TEST_DIRS is set, to look at what a failed test left).
class TTempDir {
 public:
  TTempDir();  // throws std::runtime_error when no directory can be made
  ~TTempDir();
  TTempDir(const TTempDir&) = delete;
  TTempDir& operator=(const TTempDir&) = delete;

  const std::filesystem::path& Path() const { return path_; }
  // A name inside the directory, as text (what the storage and INI classes take).
  std::string operator/(const std::string& name) const { return (path_ / name).string(); }

 private:
  std::filesystem::path path_;
};

std::string ReadFile(const std::filesystem::path& path);  // empty when missing
// Replaces the file's content; throws std::runtime_error when it cannot be written.
void WriteFile(const std::filesystem::path& path, const std::string& text);

// A free port on 127.0.0.1 at the moment of the call (the kernel's choice); throws when none is given.
int FreeTcpPort();
int FreeUdpPort();

}  // namespace vx::testing
