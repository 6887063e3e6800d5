#include "host/pid_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <fstream>

#include "platform/text_utils.h"

namespace vx {

bool WritePidFile(const std::string& path) {
  int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0644);
  if (fd < 0) return false;
  std::string text = std::to_string(getpid()) + "\n";
  bool ok = write(fd, text.data(), text.size()) == ssize_t(text.size());
  ok = close(fd) == 0 && ok;
  return ok;
}

void RemovePidFile(const std::string& path) {
  std::ifstream in(path);
  std::string line;
  long long pid = 0;
  if (!std::getline(in, line) || !TryStrToInt(line, pid) || pid != getpid()) return;
  in.close();
  unlink(path.c_str());
}

}  // namespace vx
