/*
 * Forks and execs the server program and follows it from outside until it ends. RunServerToEnd
 * collects both output streams in memory through pipes and blocks until the child is gone, while
 * Start sends them to files in Dir() and returns at once. For a started child, pid_ and exit_ hold
 * the state: exit_ stays empty until Running() reaps the child, and WaitForLog, WaitExit and Stop
 * learn of its end through that call. The constructor fills the directory as the options ask, so
 * the binary copy and server.ini are in place before Start.
 */
#include "harness/server_process.h"

#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

#include "platform/ini_file.h"

namespace vx::testing {

namespace fs = std::filesystem;

namespace {

// Folds a waitpid status into one number the way shells do: exit(3) gives 3, death by SIGTERM (15)
// gives 143, by SIGKILL (9) gives 137. A plain exit with 143 looks the same as the signal.
int DecodeStatus(int status) {
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
  return -1;
}

// Everything the child needs, prepared before fork: after it only
// async-signal-safe calls are allowed.
struct TExec {
  std::vector<std::string> args;
  // Points into the strings of args, so args must not change once this is filled, and the object
  // is passed by reference: a copy would still point into the original's strings.
  std::vector<char*> argv;
  explicit TExec(const std::string& binary, const std::vector<std::string>& rest) {
    args.push_back(binary);
    args.insert(args.end(), rest.begin(), rest.end());
    for (auto& a : args) argv.push_back(a.data());
    // execv finds the end of the argument list by this null pointer.
    argv.push_back(nullptr);
  }
};

// In the child: default signal handling, dies with the test, then exec.
[[noreturn]] void ExecChild(TExec& exec, const char* workDir, int outFd, int errFd) {
  // This setting survives execv, so the server itself is killed when its parent ends, even if no
  // destructor ran.
  prctl(PR_SET_PDEATHSIG, SIGKILL);
  // Blocked and ignored signals are inherited through execv. Without this reset, a SIGTERM blocked
  // or ignored in the test process would not end the server.
  sigset_t none;
  sigemptyset(&none);
  sigprocmask(SIG_SETMASK, &none, nullptr);
  for (int sig : {SIGPIPE, SIGINT, SIGTERM, SIGHUP}) signal(sig, SIG_DFL);
  // 126 marks a working directory that could not be entered, 127 below a program that could not be
  // executed. _exit skips the exit handlers and stdio buffers inherited from the test.
  if (chdir(workDir) != 0) _exit(126);
  int devnull = open("/dev/null", O_RDONLY);
  if (devnull >= 0) dup2(devnull, 0);
  // dup2 leaves close-on-exec off on the new descriptor, so 1 and 2 stay open in the server while
  // the original descriptors close at execv.
  dup2(outFd, 1);
  dup2(errFd, 2);
  execv(exec.args[0].c_str(), exec.argv.data());
  _exit(127);
}

}  // namespace

std::string ServerBinary() { return VX_SERVER_BINARY; }
std::string RuntimeDir() { return VX_RUNTIME_DIR; }

// Reads both pipes in one poll loop, because a child that fills one pipe while the parent waits on
// the other would block for good. The loop ends when both streams reach end of file or the
// deadline passes; then the child is reaped.
TRunResult RunServerToEnd(const std::vector<std::string>& args, const fs::path& workDir,
                          std::chrono::milliseconds timeout, const std::string& binary) {
  TRunResult result;
  int out[2], err[2];
  if (pipe2(out, O_CLOEXEC) != 0 || pipe2(err, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
  TExec exec(binary, args);
  std::string dir = workDir.string();
  pid_t pid = fork();
  if (pid < 0) throw std::runtime_error("fork failed");
  if (pid == 0) ExecChild(exec, dir.c_str(), out[1], err[1]);
  // The parent must give up its write ends, or the reads would never see end of file after the
  // child has ended.
  close(out[1]);
  close(err[1]);

  const auto deadline = std::chrono::steady_clock::now() + timeout;
  pollfd fds[2] = {{out[0], POLLIN, 0}, {err[0], POLLIN, 0}};
  std::string* sinks[2] = {&result.Stdout, &result.Stderr};
  int open = 2;
  bool timedOut = false;
  while (open > 0) {
    // Recomputed each round, so steady output cannot stretch the total time beyond the deadline.
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) {
      timedOut = true;
      break;
    }
    if (poll(fds, 2, int(left.count())) < 0 && errno != EINTR) break;
    for (int i = 0; i < 2; ++i) {
      // A closed stream has fd -1, which poll skips. POLLHUP counts too: a pipe closed with no
      // data left reports only that, and the read then returns 0.
      if (fds[i].fd < 0 || !(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
      char buf[4096];
      ssize_t n = read(fds[i].fd, buf, sizeof buf);
      if (n > 0) {
        sinks[i]->append(buf, size_t(n));
      } else if (n == 0 || errno != EINTR) {
        close(fds[i].fd);
        fds[i].fd = -1;
        --open;
      }
    }
  }
  for (auto& f : fds)
    if (f.fd >= 0) close(f.fd);
  // On time-out the kill has to come before waitpid, which would otherwise wait for a child that
  // may never end. The result is then -1, not the 137 that the signal would decode to.
  if (timedOut) kill(pid, SIGKILL);
  int status = 0;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  result.ExitCode = timedOut ? -1 : DecodeStatus(status);
  return result;
}

TServerProcess::TServerProcess() : TServerProcess(TOptions{}) {}

TServerProcess::TServerProcess(TOptions options) : options_(options) {
  binary_ = options_.Binary.empty() ? ServerBinary() : options_.Binary;
  if (options_.Layout == TLayout::Copied) {
    fs::path copy = Dir() / fs::path(binary_).filename();
    fs::copy_file(binary_, copy);
    binary_ = copy.string();
    // Links directories only; plain files beside the build are not brought into Dir().
    for (auto& entry : fs::directory_iterator(RuntimeDir()))
      if (entry.is_directory()) fs::create_directory_symlink(entry.path(), Dir() / entry.path().filename());
  }
  if (options_.SafeDefaults) {
    httpPort_ = FreeTcpPort();
    queryPort_ = FreeTcpPort();
    SetIni("Main Config", "BoundToIp1", "127.0.0.1");
    SetIni("Main Config", "ExternalIPDectection", "0");
    SetIni("Main Config", "HTTPServer Port", std::to_string(httpPort_));
    SetIni("Main Config", "TCPQueryPort", std::to_string(queryPort_));
    SetIni("WebPost", "Enabled", "0");
    // Every test client comes from 127.0.0.1: one address must not run out of login replies.
    SetIni("Spam", "login_replies", "100000");
  }
}

TServerProcess::~TServerProcess() {
  // Once exit_ is set the child has been reaped and its pid may belong to another process, so it
  // must not be signalled. The waitpid makes sure the server is gone before dir_ is destroyed,
  // which happens after this body.
  if (pid_ > 0 && !exit_) {
    kill(pid_, SIGKILL);
    int status;
    waitpid(pid_, &status, 0);
  }
}

void TServerProcess::SetIni(const std::string& section, const std::string& key, const std::string& value) {
  TIniFile ini(File("server.ini").string());
  ini.WriteString(section, key, value);
  if (!ini.UpdateFile()) throw std::runtime_error("cannot write server.ini");
}

std::vector<std::string> TServerProcess::LayoutArgs() const {
  if (options_.Layout == TLayout::Copied) return {};
  const std::string rt = RuntimeDir();
  return {"-INI=" + File("server.ini").string(),  "-DB=" + File("server.dbs").string(),
          "-LOG=" + File("server.log").string(),  "-BADNAMES=" + File("bad_names.txt").string(),
          "-SQL=" + rt + "/sqlite_sql/",          "-HTTPDOCS=" + rt + "/httpdocs",
          "-TCPQUERYDOCS=" + rt + "/tcpquerydocs"};
}

fs::path TServerProcess::LogPath() const { return File("server.log"); }

// A child counts as running until Running() has reaped it, so a restart needs Stop, WaitExit or
// Running first. Both output files are truncated, so they hold the output of the latest start
// only.
void TServerProcess::Start(const std::vector<std::string>& extraArgs) {
  if (pid_ > 0 && !exit_) throw std::logic_error("server already running");
  std::vector<std::string> args = LayoutArgs();
  args.insert(args.end(), extraArgs.begin(), extraArgs.end());
  TExec exec(binary_, args);
  std::string dir = Dir().string();
  int outFd = open(File("stdout.txt").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  int errFd = open(File("stderr.txt").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (outFd < 0 || errFd < 0) throw std::runtime_error("cannot create output files");
  // Cleared so that Running() asks about the new child instead of reporting the previous one's
  // end.
  exit_.reset();
  pid_ = fork();
  if (pid_ < 0) throw std::runtime_error("fork failed");
  if (pid_ == 0) ExecChild(exec, dir.c_str(), outFd, errFd);
  close(outFd);
  close(errFd);
}

// Leaves pid_ and exit_ alone; the output is in the returned result, not in stdout.txt and
// stderr.txt.
TRunResult TServerProcess::RunToEnd(const std::vector<std::string>& extraArgs, std::chrono::milliseconds timeout) {
  std::vector<std::string> args = LayoutArgs();
  args.insert(args.end(), extraArgs.begin(), extraArgs.end());
  return RunServerToEnd(args, Dir(), timeout, binary_);
}

bool TServerProcess::WaitForLog(const std::string& text, std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    if (Log().find(text) != std::string::npos) return true;
    // Reads the log once more, since the server may have written the text between the first read
    // and its end.
    if (!Running()) return Log().find(text) != std::string::npos;
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(20ms);
  }
}

bool TServerProcess::StartAndWaitReady(const std::vector<std::string>& extraArgs) {
  Start(extraArgs);
  return WaitForLog("Server init finished");
}

void TServerProcess::Signal(int sig) {
  if (pid_ > 0 && !exit_) kill(pid_, sig);
}

// Reaps the child without blocking: waitpid gives 0 while it runs and its pid once it has ended.
// The status can be fetched only once, so it is kept in exit_ for later callers.
bool TServerProcess::Running() {
  if (pid_ <= 0 || exit_) return false;
  int status = 0;
  pid_t r = waitpid(pid_, &status, WNOHANG);
  if (r == pid_) {
    exit_ = DecodeStatus(status);
    return false;
  }
  return r == 0;
}

// Empty on time-out, and also when no process was ever started, as exit_ is then unset.
std::optional<int> TServerProcess::WaitExit(std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (Running()) {
    if (std::chrono::steady_clock::now() >= deadline) return std::nullopt;
    std::this_thread::sleep_for(20ms);
  }
  return exit_;
}

int TServerProcess::Stop(int sig, std::chrono::milliseconds timeout) {
  if (sig != 0) Signal(sig);
  if (auto code = WaitExit(timeout)) return *code;
  kill(pid_, SIGKILL);
  // Reaps the killed child, so exit_ becomes 137 although the caller gets -1.
  WaitExit(60s);
  return -1;
}

}  // namespace vx::testing
