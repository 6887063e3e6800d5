// The -PID= file: the process id written at start, removed at exit, so that
// service managers and scripts can find the running server.
#pragma once

#include <string>

namespace vx {

// Writes the process id and a line feed to path (created or truncated; a
// symbolic link at path is refused). Returns false on any error.
bool WritePidFile(const std::string& path);
// Removes path when it still holds this process's id.
void RemovePidFile(const std::string& path);

}  // namespace vx
