// The process log: one TLogFile (LogFile) written by every thread.
//
// TLogObject holds the type/depth filter and argument substitution; TLogFile
// appends lines to a text file. Each line is written and flushed under the
// log's own lock, so lines never interleave. The filter is set by Configure
// before other threads start and only read afterwards.
#pragma once

#include <cstdint>
#include <cstdio>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace vx {

enum TLogMessageType : uint8_t { lmtDEBUG = 0, lmtWARNING = 1, lmtERROR = 2, lmtALL = 3 };
enum TLogMessageDepth : uint8_t {
  lmdImportant = 0,
  lmdAll = 1,
  lmdUsefull = 2,
  lmdProcedureInfo = 3,
  lmdCommands = 4,
  lmdInfo = 5
};

// One argument of the ...Fmt operations: a text or an integer.
struct TLogArg {
  std::string text;
  TLogArg(std::string s) : text(std::move(s)) {}
  TLogArg(const char* s) : text(s) {}
  TLogArg(std::string_view s) : text(s) {}
  template <typename T, typename = std::enable_if_t<std::is_integral_v<T>>>
  TLogArg(T v) : text(std::to_string(v)) {}
};
using TLogArgs = std::vector<TLogArg>;

// Replaces "%1", "%2", ... (every occurrence, ascending, ASCII case-insensitive) by the arguments.
std::string FormatArgs(std::string_view format, const TLogArgs& args);

class TLogObject {
 public:
  virtual ~TLogObject() = default;

  virtual void WriteEntry(const std::string& message, const std::string& category, TLogMessageType type,
                          TLogMessageDepth depth) = 0;
  virtual void Close() {}
  virtual void Open() = 0;
  void Log(TLogMessageType type, TLogMessageDepth depth, const std::string& category, const std::string& message);
  void LogFmt(TLogMessageType type, TLogMessageDepth depth, const std::string& category, std::string_view format,
              const TLogArgs& args);
  virtual void LogMemory(TLogMessageType type, TLogMessageDepth depth, const std::string& category, const void* data,
                         size_t size) = 0;
  virtual void LogEntered(TLogMessageType type, TLogMessageDepth depth, const std::string& category,
                          const std::string& name) = 0;
  virtual void LogEnteredFmt(TLogMessageType type, TLogMessageDepth depth, const std::string& category,
                             std::string_view format, const TLogArgs& args) = 0;
  virtual void LogLeft(TLogMessageType type, TLogMessageDepth depth, const std::string& category,
                       const std::string& name) = 0;
  virtual void LogLeftFmt(TLogMessageType type, TLogMessageDepth depth, const std::string& category,
                          std::string_view format, const TLogArgs& args) = 0;

  // Reads "MessageTypes"/"MessageDepths" of the section, writing LMTALL/LMDALL when empty.
  void Configure(const std::string& iniPath, const std::string& section);
  bool IsEnabled(TLogMessageType type, TLogMessageDepth depth) const;

  uint8_t TypeFilter = 0x08;   // bit 3: every type
  uint8_t DepthFilter = 0x02;  // bit 1: every depth
  std::string FileName;
};

class TLogFile : public TLogObject {
 public:
  explicit TLogFile(std::string fileName);
  ~TLogFile() override;

  void WriteEntry(const std::string& message, const std::string& category, TLogMessageType type,
                  TLogMessageDepth depth) override;
  void Close() override;
  void Open() override;
  void LogMemory(TLogMessageType type, TLogMessageDepth depth, const std::string& category, const void* data,
                 size_t size) override;
  void LogEntered(TLogMessageType type, TLogMessageDepth depth, const std::string& category,
                  const std::string& name) override;
  void LogEnteredFmt(TLogMessageType type, TLogMessageDepth depth, const std::string& category, std::string_view format,
                     const TLogArgs& args) override;
  void LogLeft(TLogMessageType type, TLogMessageDepth depth, const std::string& category,
               const std::string& name) override;
  void LogLeftFmt(TLogMessageType type, TLogMessageDepth depth, const std::string& category, std::string_view format,
                  const TLogArgs& args) override;
  bool OpenFile();
  // Closes and reopens the file (SIGHUP, after logrotate moved it).
  void Reopen();
  bool IsOpen() const;

 private:
  void WriteRaw(const std::string& line);  // caller holds lock_
  bool OpenFileLocked();

  mutable std::mutex lock_;  // guards text_ and open_
  FILE* text_ = nullptr;
  bool open_ = false;
};

// The process log; null before Start_Server opens it and after shutdown. Set and
// cleared on the main thread only, while no other thread runs.
extern std::unique_ptr<TLogFile> LogFile;

// A log on logPath, filtered by section "debug" of iniPath, opened (start banner written).
std::unique_ptr<TLogFile> CreateLogFile(const std::string& iniPath, const std::string& logPath);

// Write to LogFile when it exists; never fail.
void Log(TLogMessageType type, TLogMessageDepth depth, const std::string& category, const std::string& message);
void LogFmt(TLogMessageType type, TLogMessageDepth depth, const std::string& category, std::string_view format,
            const TLogArgs& args);
// A budget for log lines that strangers can cause (refused requests, failed logins): at most Lines lines
// per Seconds; the lines beyond are only counted, and the next line written says how many were left out.
// Any thread.
class TLogRateLimit {
 public:
  TLogRateLimit(int lines, int seconds) : lines_(lines), windowMs_(seconds * 1000LL) {}
  // True when a line may be written now (then `note` holds " (n more lines not logged)" or nothing);
  // false when it is only counted.
  bool Allow(std::string& note);

 private:
  const int lines_;
  const long long windowMs_;
  std::mutex lock_;
  long long windowStartMs_ = 0;        // guarded by lock_
  int written_ = 0;                    // guarded by lock_
  unsigned long long suppressed_ = 0;  // guarded by lock_
};

// "<operation> Exception: <class>.<message>" as ERROR/All, the form every Part uses for caught errors.
void LogException(const std::string& category, const std::string& operation, const std::exception& e);
// The class name reported for an exception: the E... name of our own exception classes.
std::string ExceptionClassName(const std::exception& e);

// Base of the system's named exception classes (EPacket, ECustomPacketBuffer, ...).
class ENamedError : public std::runtime_error {
 public:
  ENamedError(std::string className, const std::string& message)
      : std::runtime_error(message), className_(std::move(className)) {}
  const std::string& ClassName() const { return className_; }

 private:
  std::string className_;
};

}  // namespace vx
