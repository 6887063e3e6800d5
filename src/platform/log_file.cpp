#include "platform/log_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <ctime>

#include "platform/date_time.h"
#include "platform/ini_file.h"
#include "platform/text_utils.h"

namespace vx {

std::unique_ptr<TLogFile> LogFile;

namespace {
const char* const kTypeNames[] = {"DEBUG", "WARNING", "ERROR", "ALL"};
const char* const kDepthNames[] = {"Important", "All", "Usefull", "ProcedureInfo", "Commands", "Info"};
const std::string kDashes(63, '-');
}  // namespace

std::string FormatArgs(std::string_view format, const TLogArgs& args) {
  std::string out(format);
  for (size_t i = 0; i < args.size(); ++i) {
    std::string ph = "%";  // appended rather than "%" + ...: GCC 12 warns falsely (-Wrestrict) on the latter
    ph += std::to_string(i + 1);
    const std::string& value = args[i].text;
    std::string next;
    size_t pos = 0;
    while (true) {
      size_t hit = std::string::npos;
      for (size_t p = pos; p + ph.size() <= out.size(); ++p)
        if (SameText(std::string_view(out).substr(p, ph.size()), ph)) {
          hit = p;
          break;
        }
      if (hit == std::string::npos) break;
      next.append(out, pos, hit - pos);
      next += value;
      pos = hit + ph.size();
    }
    next.append(out, pos, std::string::npos);
    out = std::move(next);
  }
  return out;
}

void TLogObject::Log(TLogMessageType type, TLogMessageDepth depth, const std::string& category,
                     const std::string& message) {
  if (IsEnabled(type, depth)) WriteEntry(message, category, type, depth);
}

void TLogObject::LogFmt(TLogMessageType type, TLogMessageDepth depth, const std::string& category,
                        std::string_view format, const TLogArgs& args) {
  if (IsEnabled(type, depth)) WriteEntry(FormatArgs(format, args), category, type, depth);
}

void TLogObject::Configure(const std::string& iniPath, const std::string& section) {
  std::lock_guard guard(IniWriteLock());
  TIniFile ini(iniPath);
  if (ini.ReadString(section, "MessageTypes", "").empty()) {
    ini.WriteString(section, "MessageTypes", "LMTALL");
    ini.WriteString(section, "MessageDepths", "LMDALL");
    ini.UpdateFile();
  }
  std::string types = UpperCase(ini.ReadString(section, "MessageTypes", ""));
  std::string depths = UpperCase(ini.ReadString(section, "MessageDepths", ""));
  auto has = [](const std::string& v, const char* w) { return v.find(w) != std::string::npos; };
  TypeFilter = 0;
  if (has(types, "LMTALL")) TypeFilter |= 1 << lmtALL;
  if (has(types, "LMTDEBUG")) TypeFilter |= 1 << lmtDEBUG;
  if (has(types, "LMTWARNING")) TypeFilter |= 1 << lmtWARNING;
  if (has(types, "LMTERROR")) TypeFilter |= 1 << lmtERROR;
  DepthFilter = 0;
  if (has(depths, "LMDALL")) DepthFilter |= 1 << lmdAll;
  if (has(depths, "LMDIMPORTANT")) DepthFilter |= 1 << lmdImportant;
  if (has(depths, "LMDUSEFULL")) DepthFilter |= 1 << lmdUsefull;
  if (has(depths, "LMDPROCEDUREINFO")) DepthFilter |= 1 << lmdProcedureInfo;
  if (has(depths, "LMDCOMMANDS")) DepthFilter |= 1 << lmdCommands;
  if (has(depths, "LMDINFO")) DepthFilter |= 1 << lmdInfo;
}

bool TLogObject::IsEnabled(TLogMessageType type, TLogMessageDepth depth) const {
  bool typeOk = (type <= 7 && (TypeFilter & (1u << type))) || (TypeFilter & (1u << lmtALL));
  bool depthOk = (DepthFilter & (1u << lmdAll)) || (depth <= 7 && (DepthFilter & (1u << depth)));
  return typeOk && depthOk;
}

namespace {
// Control characters in logged texts (names, messages from the network) are written as escapes, so that
// no text can end a log line early and forge the next one.
void AppendEscaped(std::string& line, std::string_view text) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  for (char c : text) {
    const auto u = static_cast<unsigned char>(c);
    if (c == '\n') {
      line += "\\n";
    } else if (c == '\r') {
      line += "\\r";
    } else if ((u < 0x20 && c != '\t') || u == 0x7F) {
      line += "\\x";
      line += kHex[u >> 4];
      line += kHex[u & 15];
    } else {
      line += c;
    }
  }
}
}  // namespace

TLogFile::TLogFile(std::string fileName) { FileName = std::move(fileName); }

TLogFile::~TLogFile() { Close(); }

bool TLogFile::OpenFileLocked() {
  open_ = false;
  if (text_) std::fclose(text_);
  // The log names players and addresses: readable by the owner's group, not by every local user. An
  // existing file keeps the mode the operator gave it.
  const int fd = ::open(FileName.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0640);
  if (fd < 0) return false;
  text_ = ::fdopen(fd, "a");
  if (!text_) {
    ::close(fd);
    return false;
  }
  open_ = true;
  return true;
}

bool TLogFile::OpenFile() {
  std::lock_guard guard(lock_);
  return OpenFileLocked();
}

bool TLogFile::IsOpen() const {
  std::lock_guard guard(lock_);
  return open_;
}

void TLogFile::Reopen() {
  std::lock_guard guard(lock_);
  OpenFileLocked();
}

void TLogFile::WriteRaw(const std::string& line) {
  if (!open_ && !OpenFileLocked()) return;
  std::fwrite(line.data(), 1, line.size(), text_);
  std::fputc('\n', text_);
  std::fflush(text_);
}

void TLogFile::WriteEntry(const std::string& message, const std::string& category, TLogMessageType type,
                          TLogMessageDepth depth) {
  std::string line = FormatDateTime("dd-mm-yy hh:nn:ss", Now());
  line += ',';
  line += type < 4 ? kTypeNames[type] : "";
  line += ',';
  line += depth < 6 ? kDepthNames[depth] : "";
  line += ',';
  AppendEscaped(line, category);
  line += ",\t";
  AppendEscaped(line, message);
  std::lock_guard guard(lock_);
  WriteRaw(line);
}

void TLogFile::Open() {
  std::lock_guard guard(lock_);
  if (!open_ && !OpenFileLocked()) return;
  std::string now = FormatDateTime("dd-mm-yy hh:nn", Now());
  WriteRaw(kDashes);
  WriteRaw("-------------- log started at " + now + " -------------");
  WriteRaw(kDashes);
}

void TLogFile::Close() {
  std::lock_guard guard(lock_);
  if (!open_ && !OpenFileLocked()) return;
  std::string now = FormatDateTime("dd-mm-yy hh:nn", Now());
  WriteRaw(kDashes);
  WriteRaw("--------------- log ended at " + now + " --------------");
  WriteRaw(kDashes);
  std::fclose(text_);
  text_ = nullptr;
  open_ = false;
}

void TLogFile::LogMemory(TLogMessageType type, TLogMessageDepth depth, const std::string& category, const void*,
                         size_t) {
  WriteEntry(" !!! LogMemory not supported yet !!!", category, type, depth);
}

void TLogFile::LogEntered(TLogMessageType type, TLogMessageDepth depth, const std::string& category,
                          const std::string& name) {
  if (IsEnabled(type, depth)) WriteEntry(" Entered " + name, category, type, depth);
}

void TLogFile::LogEnteredFmt(TLogMessageType type, TLogMessageDepth depth, const std::string& category,
                             std::string_view format, const TLogArgs& args) {
  if (IsEnabled(type, depth)) WriteEntry(" Entered " + FormatArgs(format, args), category, type, depth);
}

void TLogFile::LogLeft(TLogMessageType type, TLogMessageDepth depth, const std::string& category,
                       const std::string& name) {
  if (IsEnabled(type, depth)) WriteEntry(" Left " + name, category, type, depth);
}

void TLogFile::LogLeftFmt(TLogMessageType type, TLogMessageDepth depth, const std::string& category,
                          std::string_view format, const TLogArgs& args) {
  if (IsEnabled(type, depth)) WriteEntry(" Left " + FormatArgs(format, args), category, type, depth);
}

std::unique_ptr<TLogFile> CreateLogFile(const std::string& iniPath, const std::string& logPath) {
  auto log = std::make_unique<TLogFile>(logPath);
  log->Configure(iniPath, "debug");
  log->Open();
  return log;
}

void Log(TLogMessageType type, TLogMessageDepth depth, const std::string& category, const std::string& message) {
  if (LogFile) LogFile->Log(type, depth, category, message);
}

void LogFmt(TLogMessageType type, TLogMessageDepth depth, const std::string& category, std::string_view format,
            const TLogArgs& args) {
  if (LogFile) LogFile->LogFmt(type, depth, category, format, args);
}

std::string ExceptionClassName(const std::exception& e) {
  if (auto* named = dynamic_cast<const ENamedError*>(&e)) return named->ClassName();
  return "Exception";
}

void LogException(const std::string& category, const std::string& operation, const std::exception& e) {
  Log(lmtERROR, lmdAll, category, operation + " Exception: " + ExceptionClassName(e) + "." + e.what());
}

bool TLogRateLimit::Allow(std::string& note) {
  const long long now =
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
          .count();
  std::lock_guard guard(lock_);
  if (written_ == 0 || now - windowStartMs_ >= windowMs_) {
    windowStartMs_ = now;
    written_ = 0;
  }
  if (written_ >= lines_) {
    ++suppressed_;
    return false;
  }
  ++written_;
  note.clear();
  if (suppressed_) note.append(" (").append(std::to_string(suppressed_)).append(" more lines not logged)");
  suppressed_ = 0;
  return true;
}

}  // namespace vx
