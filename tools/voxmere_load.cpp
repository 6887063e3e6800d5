// voxmere-load: logs in N players spread over C channels of a running voice
// server on this machine, makes T of them talk at 50 frames a second, and
// reports logins per second, voice frames expected, delivered and lost per
// listener, one-way latency, output datagrams per second and, for a given
// server process, its CPU time per relayed datagram and resident memory per
// player. With --reference it drives the reference relay instead
// (bench/reference_relay.cpp), under the same load.
//
// One thread drives every player: their sockets are watched with epoll and
// their transports are serviced in turn. Every run is bounded (players,
// phases, seconds, a total time limit) and only loopback targets are accepted.
#include <sys/epoll.h>
#include <sys/resource.h>
#include <sys/time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <functional>
#include <iostream>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "measure.h"
#include "options.h"
#include "reference_protocol.h"
#include "session/model/result_codes.h"
#include "voice_session.h"

using namespace vx;
using namespace vx::tools;
using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

namespace {

constexpr uint16_t kDefaultPort = 8767;
// The values match the exit statuses listed in kHelp, which scripts rely on; change both together.
constexpr int kExitUsage = 1, kExitNoServer = 2, kExitRefused = 3, kExitFailed = 4;
constexpr int64_t kMaxPlayers = 1000;
constexpr int kFramesPerSecond = 50;
// 20,000,000 ns, the 20 ms between two frames of one talker.
constexpr int64_t kFrameNs = 1000000000 / kFramesPerSecond;
constexpr size_t kVoicePrefix = VoiceS2CHeaderSize;  // our payload sits after the relayed header
// Upper bound on logins that have been started but are not yet Ready; LogIn starts another player
// each time one of them finishes.
constexpr int kLoginsInFlight = 16;
constexpr uint16_t kChannelLimit = 5000;

// The handler does nothing but set this flag, which is all a signal handler may portably do. Pump
// looks at it every round, and Run clears it before the players leave.
volatile std::sig_atomic_t interrupted = 0;
void OnSignal(int) { interrupted = 1; }

const char kHelp[] =
    R"(Usage: voxmere-load [options]

Logs in N players spread over C channels of a voice server running on this
machine, makes T of them talk (50 voice frames a second each, every frame
stamped with its sending time) and reports:
  - logins per second, and the server's resident memory per player;
  - per phase: voice frames expected, delivered and lost per listener, one-way
    latency p50/p99/max, output datagrams per second, and the server's CPU
    time per relayed datagram (with --server-pid).
A progress line runs on standard error. Only loopback targets (127.0.0.0/8)
are accepted, and every run is bounded in players, phases and time.

Options:
  --server=HOST:PORT    the server (default 127.0.0.1:8767)
  --reference           the target is the reference relay, not a voice server
  --password=PASSWORD   the server password, if it has one
  --players=N           players to log in (default 20, at most 1000)
  --channels=C          channels to spread them over (default 2); they are
                        named "vxload-1" ... and created (unregistered) when
                        missing
  --talkers=T[,T...]    talkers per phase; a list runs one phase per value
                        (default 2)
  --payload=BYTES       voice payload per frame (default 60, 24 to 1200)
  --seconds=S           talking time per phase (default 5, at most 120)
  --stop-below=PERCENT  end the sweep after a phase delivering less than this
  --overload=FACTOR     after the phase that ended the sweep, one more phase
                        with FACTOR times its talkers (at most --players):
                        how the target copes with more than it can carry
  --late-ms=MS          a frame arriving later than this after it was sent
                        counts as lost, being useless for playback (250)
  --server-pid=PID      read CPU time and memory of this process from /proc
  --login-timeout=S     time allowed for each login (default 20)
  --max-seconds=S       hard limit of the whole run (default 900)
  --per-listener        print every listener's figures
  --help                this text

Each phase ends with a line for scripts:
  RESULT talkers=.. sent=.. expected=.. delivered=.. late=.. delivery_pct=.. out_dps=..
         p50_us=.. p99_us=.. max_us=.. cpu_us_per_dgram=.. cpu_pct=.. load_cpu_pct=.. overload=0|1
(load_cpu_pct: this tool's own CPU time in percent of one core, so a reader
can tell whether the tool rather than the target was the limit), and the run
has the lines
  LOGINS players=.. seconds=.. per_second=.. kib_per_player=..
  DEPARTURES players=.. confirmed=..
Exit status: 0 done, 1 bad usage, 2 no server, 3 login refused, 4 failed.
)";

// The leading newline ends a progress line that may still be open on the terminal. The code is
// handed back so that callers can write "return Fail(...)".
int Fail(int code, const std::string& message) {
  std::cerr << "\nvoxmere-load: " << message << std::endl;
  return code;
}

double Seconds(Clock::duration d) { return std::chrono::duration<double>(d).count(); }

// CPU time of this process (all threads), seconds.
double OwnCpuSeconds() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  auto seconds = [](const timeval& t) { return static_cast<double>(t.tv_sec) + t.tv_usec / 1e6; };
  return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

struct TPlayer {
  int Index = 0;
  int Group = 0;
  int Fd = -1;  // reference mode: our own socket; voxmere mode: the session's
  std::unique_ptr<TVoiceSession> Session;
  // A voice server login goes Waiting, LoginSent, Joining, Ready, with Creating before Ready for a
  // leader whose channel is missing. A reference login goes straight from LoginSent to Ready, and
  // ReadPlayer makes that step when the relay's answer arrives.
  enum TStage { Waiting, LoginSent, Joining, Creating, Ready } Stage = Waiting;
  // Set once when the login starts and not renewed between stages, so it bounds the whole login up
  // to Ready.
  Clock::time_point Deadline;
  // Left at the clock's epoch until the first join, so the 200 ms resend test in AdvanceLogin
  // passes on its first call and the join goes out at once.
  Clock::time_point LastJoinSent;
  uint32_t Token = 0;
  // Per phase.
  uint64_t Delivered = 0;
  uint64_t Sent = 0;  // as a talker
  bool Talking = false;
  // Realtime nanoseconds like RealtimeNs(), not the steady clock the deadlines use; the two must
  // not be mixed.
  int64_t NextFrameNs = 0;
  // Runs on across phases; the phase number in the stamp is what tells the phases apart.
  uint32_t Sequence = 0;
};

class TLoad {
 public:
  struct TConfig {
    sockaddr_in Server{};
    bool Reference = false;
    std::string Password;
    int Players = 20;
    int Channels = 2;
    std::vector<int64_t> Talkers{2};
    size_t Payload = 60;
    double PhaseSeconds = 5;
    // Negative means no threshold. Zero is a real threshold, though no delivery percentage can
    // fall below it.
    double StopBelow = -1;
    double Overload = 0;
    pid_t ServerPid = 0;
    double LoginTimeout = 20;
    double MaxSeconds = 900;
    int64_t LateMs = 250;
    bool PerListener = false;
  };

  explicit TLoad(TConfig config) : config_(std::move(config)) {}
  // Only reference sockets are closed here. In voice server mode Fd is a copy of the session's
  // descriptor, and closing it as well would risk closing a number that had been given out again.
  ~TLoad() {
    for (auto& p : players_)
      if (!p.Session && p.Fd >= 0) close(p.Fd);
    if (epoll_ >= 0) close(epoll_);
  }

  int Run();

 private:
  // --- the loop ---
  // Reads what arrived, services transports and, while talking, sends due frames, until until() holds
  // or the deadline passes. False on interruption or when the run's time limit is reached.
  bool Pump(Clock::time_point deadline, const std::function<bool()>& until, bool talking);
  void ReadPlayer(TPlayer& p);
  void ServiceAll();
  // Sends each talker's frames that are due at now (realtime ns).
  void SendDueFrames(int64_t now);
  void SendFrame(TPlayer& p);
  void OnFrame(TPlayer& listener, const uint8_t* data, size_t size, int64_t arrivalNs);
  void Progress(bool force, Clock::time_point now = Clock::now());
  bool OverTime() const { return Clock::now() >= hardDeadline_; }

  // --- stages ---
  int Connect();
  int LogIn();
  bool AdvanceLogin(TPlayer& p, std::string& error, int& exitCode);
  std::string GroupChannel(int group) const { return "vxload-" + std::to_string(group + 1); }
  bool InOwnChannel(TPlayer& p) const;
  // False when the sweep ends (interrupted, or delivery fell below --stop-below).
  bool RunPhase(int number, int talkers, bool overload = false);
  void Leave();

  TConfig config_;
  // Sized once in Connect and never resized afterwards: callbacks, talkers_ and the list of active
  // logins hold pointers or references into it, and epoll events carry its indexes.
  std::vector<TPlayer> players_;
  int epoll_ = -1;
  // One reader serves every player, which works because a single thread reads the sockets one
  // after another.
  TDatagramReader reader_{32};
  Clock::time_point hardDeadline_;
  Clock::time_point lastService_;
  Clock::time_point lastProgress_;
  bool progressOnTty_ = isatty(2) != 0;
  std::string progressLabel_;
  // Filled by the OnCommand callbacks while Pump runs; LogIn checks it after each step and stops
  // at the first entry.
  std::vector<std::string> refusals_;  // channel creations the server refused
  double loginSeconds_ = 0;
  double loginLoadCpuPct_ = 0;     // this tool's CPU share during the logins
  // Stays -1 when the process was not sampled both before and after the logins, and is printed
  // that way in the LOGINS line.
  double loginServerCpuPct_ = -1;  // the target's, with --server-pid

  // Per phase.
  uint32_t phase_ = 0;
  TLatencyHistogram latency_;
  uint64_t delivered_ = 0;
  uint64_t sent_ = 0;
  uint64_t stale_ = 0;
  uint64_t late_ = 0;
  Clock::time_point phaseStart_;
  uint64_t arrivals_ = 0;  // frames of the current phase so far (the drain watches it)
  std::vector<TPlayer*> talkers_;
};

// ------------------------------------------------------------------ the loop

bool TLoad::Pump(Clock::time_point deadline, const std::function<bool()>& until, bool talking) {
  epoll_event events[256];
  // The clocks are read once or twice a round, not per datagram: at the top steps a round reads hundreds.
  for (;;) {
    const int64_t rt = talking ? RealtimeNs() : 0;
    if (talking) SendDueFrames(rt);
    auto now = Clock::now();
    // Transports need servicing even when nothing arrives, so all of them get a turn about every
    // 10 ms. The wait below is capped at the same 10 ms to keep that pace on a quiet line.
    if (now - lastService_ >= milliseconds(10)) {
      ServiceAll();
      lastService_ = now;
    }
    Progress(false, now);
    // Tested before the time limits, so a condition met in the last round still counts as success.
    if (until && until()) return true;
    if (interrupted || now >= hardDeadline_) return false;
    // Without a condition, reaching the deadline is the normal end and gives true; with one, it
    // means the condition never held and gives false.
    if (now >= deadline) return !until;
    // Sleep until the next frame is due, the next service sweep, or the deadline.
    int64_t waitNs = std::chrono::duration_cast<std::chrono::nanoseconds>(deadline - now).count();
    waitNs = std::min<int64_t>(waitNs, 10000000);
    if (talking)
      for (TPlayer* t : talkers_) waitNs = std::min(waitNs, t->NextFrameNs - rt);
    // Rounded up to whole milliseconds, since rounding down would spin with zero timeouts just
    // before a frame is due: 1.2 ms left gives (1,200,000 + 999,999) / 1,000,000 = 2. A frame
    // already due makes waitNs negative, which becomes 0, a poll without sleeping.
    const int timeoutMs = static_cast<int>(std::max<int64_t>(0, (waitNs + 999999) / 1000000));
    int n = epoll_wait(epoll_, events, 256, timeoutMs);
    // When a signal interrupts the wait, n is -1 and the loop body is skipped; the next round then
    // sees the interrupted flag.
    for (int i = 0; i < n; ++i) ReadPlayer(players_[events[i].data.u32]);
  }
}

void TLoad::ReadPlayer(TPlayer& p) {
  if (p.Session) {
    // Voice frames found here come back through the session's OnVoice callback, set in Connect,
    // and end in OnFrame just like those of the reference relay.
    p.Session->Read(reader_, 256);
    // Servicing right after activity spares the transport the wait for the next 10 ms sweep, which
    // would otherwise add to login times.
    if (p.Session->TakeTransportActivity()) p.Session->Service();
    return;
  }
  reader_.Read(
      p.Fd,
      [&](const uint8_t* data, size_t size, int64_t arrival) {
        TRelayControl control;
        // Control messages are sorted out first so that they are not tried as voice.
        if (ReadRelayControl(data, size, control)) {
          // The token ties the answer to this player's own join, and the stage test makes repeated
          // answers harmless; they are likely, because AdvanceLogin repeats the join until one
          // gets through.
          if (control.Magic == kRelayJoinMagic && control.Token == p.Token && p.Stage == TPlayer::LoginSent)
            p.Stage = TPlayer::Ready;
          return;
        }
        OnFrame(p, data, size, arrival);
      },
      256);
}

void TLoad::ServiceAll() {
  for (auto& p : players_)
    if (p.Session) p.Session->Service();
}

void TLoad::OnFrame(TPlayer& listener, const uint8_t* data, size_t size, int64_t arrivalNs) {
  TVoiceStamp stamp;
  // The length test must come first: size - kVoicePrefix is unsigned and would wrap to a huge
  // value for a short datagram.
  if (size < kVoicePrefix || !ReadVoiceStamp(data + kVoicePrefix, size - kVoicePrefix, stamp)) return;
  if (stamp.Phase != phase_) {
    ++stale_;  // a straggler of an earlier phase
    return;
  }
  ++arrivals_;  // not a clock reading per frame: at 300,000 frames a second that alone is a tenth of a core
  // One-way latency can be measured by plain subtraction because this process both stamps the
  // frame and receives it, so no clocks of two machines need to agree.
  const int64_t latencyUs = (arrivalNs - stamp.SentNs) / 1000;
  // Recorded before the lateness test, so p50, p99 and max include the late frames that the
  // delivered count leaves out.
  latency_.Add(latencyUs);
  // A frame this late is of no use to a listener's playback: it counts as lost, not delivered.
  if (latencyUs > config_.LateMs * 1000) {
    ++late_;
    return;
  }
  ++listener.Delivered;
  ++delivered_;
}

void TLoad::SendDueFrames(int64_t now) {
  for (TPlayer* t : talkers_) {
    // A loop that fell behind sends what is due at once: the frames' stamps still tell when they left.
    int catchUp = 0;
    // Example: a frame was due at 0 ms and the loop returns at 130 ms. The frames of 0, 20, 40, 60
    // and 80 ms go out now, NextFrameNs stands at 100 ms, and the line after the loop moves it to
    // 150 ms. The frames in between are never sent, so they are not in Sent and do not count as
    // expected or lost.
    while (t->Talking && t->NextFrameNs <= now && catchUp++ < 5) {
      SendFrame(*t);
      t->NextFrameNs += kFrameNs;
    }
    if (t->NextFrameNs <= now) t->NextFrameNs = now + kFrameNs;  // too far behind: skip, do not burst
  }
}

void TLoad::SendFrame(TPlayer& p) {
  // The 1400 bytes after the prefix leave room for the largest payload Run accepts, 1200.
  uint8_t frame[kVoicePrefix + 1400];
  uint8_t* payload = frame + kVoicePrefix;
  // The stamp is taken per frame, just before sending, and not from the time the frame was due.
  // Latency therefore excludes any delay of this loop before the frame left.
  WriteVoiceStamp(TVoiceStamp{phase_, static_cast<uint32_t>(p.Index), p.Sequence++, RealtimeNs()}, payload,
                  config_.Payload);
  if (p.Session) {
    // The server puts its own header in front; the listener finds our payload after it.
    p.Session->SendVoice(0, payload, config_.Payload);
    p.Session->Service();
  } else {
    // The reference relay gets the prefix from us, so the stamp sits at the same offset in both
    // modes and OnFrame needs no distinction.
    std::memset(frame, 0, kVoicePrefix);
    // A frame the kernel did not take is not counted as sent, so it cannot appear as a loss of the
    // relay. Its sequence number is used up all the same.
    if (send(p.Fd, frame, kVoicePrefix + config_.Payload, 0) < 0) return;
  }
  ++p.Sent;
  ++sent_;
}

void TLoad::Progress(bool force, Clock::time_point now) {
  if (!force && now - lastProgress_ < std::chrono::seconds(1)) return;
  lastProgress_ = now;
  if (progressLabel_.empty()) return;
  std::string line = progressLabel_;
  // The figures are shown only while a phase has its talkers set; during the logins the label
  // stands alone.
  if (!talkers_.empty()) {
    const double elapsed = Seconds(now - phaseStart_);
    char buffer[200];
    std::snprintf(buffer, sizeof buffer, "  %.0f s  sent %llu  delivered %llu  out %.0f/s", elapsed,
                  static_cast<unsigned long long>(sent_), static_cast<unsigned long long>(delivered_),
                  elapsed > 0 ? static_cast<double>(delivered_) / elapsed : 0.0);
    line += buffer;
  }
  // On a terminal the line overwrites itself; in a log file or pipe each report is a line of its
  // own, at most one a second unless forced.
  if (progressOnTty_)
    std::cerr << "\r\033[K" << line << std::flush;
  else
    std::cerr << line << "\n";
}

// -------------------------------------------------------------------- stages

int TLoad::Connect() {
  epoll_ = epoll_create1(EPOLL_CLOEXEC);
  if (epoll_ < 0) return Fail(kExitFailed, std::string("epoll: ") + std::strerror(errno));
  // Must happen before the callbacks below capture references to the elements, since a later
  // resize would leave them dangling.
  players_.resize(static_cast<size_t>(config_.Players));
  for (int i = 0; i < config_.Players; ++i) {
    TPlayer& p = players_[static_cast<size_t>(i)];
    p.Index = i;
    // With 5 players and 2 channels the groups are 0, 1, 0, 1, 0. LogIn relies on players 0 to C-1
    // each having a different channel, and RunPhase takes its talkers from the front of the same
    // order.
    p.Group = i % config_.Channels;  // the first C players lead their channels; talkers spread the same way
    // Consecutive within a run, so each player's token differs. Runs with neighbouring process ids
    // start 7919 apart, more than the 1000 players allowed, so their tokens do not overlap.
    p.Token = static_cast<uint32_t>(getpid()) * 7919u + static_cast<uint32_t>(i);
    try {
      if (config_.Reference) {
        p.Fd = OpenConnectedSocket(config_.Server, true);
      } else {
        p.Session = std::make_unique<TVoiceSession>(config_.Server, TVoiceSession::TOptions{true});
        p.Fd = p.Session->Fd();
        p.Session->OnVoice = [this, &p](const uint8_t* data, size_t size, int64_t arrival) {
          OnFrame(p, data, size, arrival);
        };
      }
    } catch (const std::exception& e) {
      return Fail(kExitFailed, std::string("player ") + std::to_string(i) + ": " + e.what());
    }
    epoll_event event{};
    event.events = EPOLLIN;
    // The event carries the index rather than the descriptor, so Pump finds the player without a
    // lookup.
    event.data.u32 = static_cast<uint32_t>(i);
    if (epoll_ctl(epoll_, EPOLL_CTL_ADD, p.Fd, &event) != 0)
      return Fail(kExitFailed, std::string("epoll_ctl: ") + std::strerror(errno));
  }
  return 0;
}

bool TLoad::InOwnChannel(TPlayer& p) const {
  const int32_t id = p.Session->ChannelID();
  // Compared by name because the server assigns the id, which this tool does not know beforehand.
  // A negative id counts as being in no channel.
  return id >= 0 && p.Session->Names().ChannelName(id) == GroupChannel(p.Group);
}

// Moves one player's login along; false with an error (and exit code) when it failed.
bool TLoad::AdvanceLogin(TPlayer& p, std::string& error, int& exitCode) {
  const auto now = Clock::now();
  if (p.Stage == TPlayer::Ready || p.Stage == TPlayer::Waiting) return true;
  if (config_.Reference) {
    if (now >= p.Deadline) {
      error = ResultText(rcNoReplyFromServer) + " (the relay did not confirm player " + std::to_string(p.Index) +
              " joining)";
      exitCode = kExitNoServer;
      return false;
    }
    // This branch only repeats the request; ReadPlayer sets Ready when the answer comes. With the
    // default 20 s limit a silent relay is asked about 100 times.
    if (now - p.LastJoinSent >= milliseconds(200)) {  // datagrams may be lost: ask again
      uint8_t join[kRelayControlSize];
      WriteRelayControl(TRelayControl{kRelayJoinMagic, static_cast<uint32_t>(p.Group), p.Token}, join);
      send(p.Fd, join, sizeof join, 0);
      p.LastJoinSent = now;
    }
    return true;
  }
  TVoiceSession& s = *p.Session;
  // Checked before the deadline so that a closed port ends the run at once instead of after the
  // full login timeout.
  if (s.SocketError() != 0) {
    error = s.SocketError() == ECONNREFUSED ? ResultText(rcPortClosed) : std::strerror(s.SocketError());
    exitCode = kExitNoServer;
    return false;
  }
  if (now >= p.Deadline) {
    error = p.Stage == TPlayer::LoginSent
                ? ResultText(rcNoReplyFromServer) + " (login of player " + std::to_string(p.Index) + ")"
                : "player " + std::to_string(p.Index) + " did not finish the login (" +
                      ResultText(rcConnectionTimedOut) + ")";
    // No answer to the login itself means there is no server to talk to; a login that stalls after
    // being accepted is a failure of the run.
    exitCode = p.Stage == TPlayer::LoginSent ? kExitNoServer : kExitFailed;
    return false;
  }
  switch (p.Stage) {
    case TPlayer::LoginSent:
      // No reply yet is no error: the player stays in this stage and is looked at again in the
      // next round, until its deadline.
      if (!s.Reply()) return true;
      if (s.Reply()->Result != lrAccepted) {
        error = "login refused: " + LoginRefusalText(s.Reply()->Result, s.Reply()->Text);
        if (s.Reply()->Result == lrServerFull)
          error += "; the server takes at most " + std::to_string(s.Reply()->MaxUsers) + " players";
        exitCode = kExitRefused;
        return false;
      }
      s.SendJoin(TJoinRequest{GroupChannel(p.Group), "", "", 0});
      s.Service();
      p.Stage = TPlayer::Joining;
      return true;
    case TPlayer::Joining:
      if (!s.LoggedIn()) return true;
      if (InOwnChannel(p)) {
        p.Stage = TPlayer::Ready;
      } else if (p.Index < config_.Channels) {
        // A leader whose channel does not exist yet creates it and is moved into it.
        s.CreateChannel(GroupChannel(p.Group), chfUnregistered, kChannelLimit);
        s.Service();
        p.Stage = TPlayer::Creating;
      } else {
        // LogIn starts the other players only once every leader is Ready, meaning that the channel
        // has been seen to exist. Landing elsewhere is therefore an error; staying would falsify
        // the expected frame counts, which assume each player is in its group's channel.
        error = "player " + std::to_string(p.Index) + " was placed in \"" + s.Names().ChannelName(s.ChannelID()) +
                "\" instead of \"" + GroupChannel(p.Group) + "\"";
        exitCode = kExitFailed;
        return false;
      }
      return true;
    case TPlayer::Creating:
      // A refused creation is not noticed here: the OnCommand callback of LogIn puts it in
      // refusals_. With neither a move nor a refusal, the deadline ends the wait.
      if (InOwnChannel(p)) p.Stage = TPlayer::Ready;
      return true;
    default:
      return true;
  }
}

int TLoad::LogIn() {
  std::string error;
  int exitCode = 0;
  size_t next = 0;
  size_t ready = 0;
  const auto loginTimeout = milliseconds(static_cast<int64_t>(config_.LoginTimeout * 1000));
  // Leaders (one per channel) first, since the others join the channels they make.
  const size_t leaders = static_cast<size_t>(config_.Channels);
  if (!config_.Reference) {
    for (auto& p : players_)
      p.Session->OnCommand = [this, &p](const TCommand& c) {
        // Limited to the Creating stage, so that a negative code arriving at another time is not
        // reported as a failed channel creation.
        if (c.Code < 0 && p.Stage == TPlayer::Creating)
          refusals_.push_back("player " + std::to_string(p.Index) +
                              " cannot create its channel: " + DescribeCommand(c, p.Session->Names()));
      };
  }
  auto start = [&](TPlayer& p) {
    p.Deadline = Clock::now() + loginTimeout;
    p.Stage = TPlayer::LoginSent;
    if (!p.Session) return;
    TLoginRequest request;
    // Nicknames carry the process id so that leftovers of an earlier run do not collide.
    request.NickName = "load" + std::to_string(getpid() % 100000) + "-" + std::to_string(p.Index);
    request.Password = config_.Password;
    request.ClientInfo1 = "voxmere-load";
    p.Session->SendLogin(request);
    p.Session->Service();
  };
  const auto begin = Clock::now();
  const double ownCpuBefore = OwnCpuSeconds();
  // Sampled before the first login and again after the last, so the difference covers the logins
  // alone.
  auto serverBefore = config_.ServerPid ? SampleProcess(config_.ServerPid) : std::nullopt;
  // Only the logins under way are looked at, and the wait ends as soon as one of them can move on: the
  // pace is the server's, not a polling interval's.
  std::vector<TPlayer*> active;
  bool failed = false;
  auto advance = [&] {
    for (size_t i = 0; i < active.size();) {
      if (!AdvanceLogin(*active[i], error, exitCode)) {
        failed = true;
        return;
      }
      if (active[i]->Stage == TPlayer::Ready) {
        ++ready;
        // The last entry takes the place of the finished one, and i stays put so that the moved
        // entry is examined too. The order of active does not matter.
        active[i] = active.back();
        active.pop_back();
      } else {
        ++i;
      }
    }
  };
  while (ready < players_.size()) {
    advance();
    if (failed) return Fail(exitCode, error);
    if (!refusals_.empty()) return Fail(kExitFailed, refusals_.front());
    // Example with 20 players and 2 channels: players 0 and 1 start, and nobody else until both
    // are Ready. Then players 2 to 17 fill the 16 places, and 18 and 19 follow as places free up.
    const size_t limit = next < leaders ? leaders : players_.size();
    const bool leadersReady = ready >= leaders;
    while (next < limit && active.size() < static_cast<size_t>(kLoginsInFlight) && (next < leaders || leadersReady)) {
      start(players_[next]);
      active.push_back(&players_[next++]);
    }
    progressLabel_ = "logging in: " + std::to_string(ready) + "/" + std::to_string(players_.size());
    if (ready == players_.size()) break;
    const size_t readyBefore = ready;
    // The result is ignored on purpose: running into the 5 ms deadline is normal, and the loop
    // itself tests for failure, interruption and the time limit.
    Pump(
        Clock::now() + milliseconds(5),
        [&] {
          advance();
          return failed || ready != readyBefore || !refusals_.empty();
        },
        false);
    if (interrupted || OverTime())
      return Fail(kExitFailed, interrupted ? "interrupted" : "the run's time limit was reached during the login");
  }
  // Taken before the 300 ms of settling below, which would otherwise lower the logins per second.
  const double took = Seconds(Clock::now() - begin);
  loginSeconds_ = took;
  loginLoadCpuPct_ = took > 0 ? 100.0 * (OwnCpuSeconds() - ownCpuBefore) / took : 0;
  if (auto serverAfter = config_.ServerPid ? SampleProcess(config_.ServerPid) : std::nullopt;
      serverBefore && serverAfter)
    loginServerCpuPct_ = took > 0 ? 100.0 * (serverAfter->CpuSeconds - serverBefore->CpuSeconds) / took : 0;
  Progress(true);
  progressLabel_.clear();
  if (progressOnTty_) std::cerr << "\r\033[K";
  // Our last acknowledgements leave, and the server settles, before anything is measured.
  Pump(Clock::now() + milliseconds(300), {}, false);
  std::printf("%s %d players in %d channels of %s in %.2f s: %.1f logins/s\n",
              config_.Reference ? "joined" : "logged in", config_.Players, config_.Channels,
              AddressText(config_.Server).c_str(), took, took > 0 ? config_.Players / took : 0.0);
  return 0;
}

bool TLoad::RunPhase(int number, int talkers, bool overload) {
  // Raised before anything is sent, so a frame of the previous phase that is still under way is
  // counted as stale by OnFrame and not as delivered here.
  ++phase_;
  for (auto& p : players_) {
    p.Delivered = 0;
    p.Sent = 0;
    p.Talking = false;
  }
  latency_.Clear();
  delivered_ = sent_ = stale_ = late_ = 0;
  talkers_.clear();
  const int64_t now = RealtimeNs();
  for (int i = 0; i < talkers; ++i) {
    TPlayer& t = players_[static_cast<size_t>(i)];
    t.Talking = true;
    // Spread the talkers' frames evenly over the 20 ms period.
    t.NextFrameNs = now + 1000000 + kFrameNs * i / talkers;
    talkers_.push_back(&t);
  }
  char label[80];
  std::snprintf(label, sizeof label, "phase %d: %d talkers", number, talkers);
  progressLabel_ = label;
  auto cpuBefore = config_.ServerPid ? SampleProcess(config_.ServerPid) : std::nullopt;
  auto dropsBefore = UdpReceiveBufferErrors();
  const double ownCpuBefore = OwnCpuSeconds();
  phaseStart_ = Clock::now();
  const auto talkEnd = phaseStart_ + milliseconds(static_cast<int64_t>(config_.PhaseSeconds * 1000));
  // False only on interruption or at the run's time limit. The drain is then skipped, but the
  // figures gathered so far are still printed.
  bool ok = Pump(talkEnd, {}, true);
  for (TPlayer* t : talkers_) t->Talking = false;
  // Sending and output rates are divided by this talking time, while CPU shares use spanSeconds
  // below, which includes the drain, because their samples span both.
  const double talkSeconds = Seconds(Clock::now() - phaseStart_);
  // Drain: frames still on their way count, until 300 ms pass without any (2 s at most).
  auto lastArrival = Clock::now();
  // The counter is not reset between phases, so only its change matters. It includes late frames,
  // so a target still emptying a long queue keeps the drain open up to its limit.
  uint64_t arrivalsSeen = arrivals_;
  const auto drainEnd = lastArrival + milliseconds(2000);
  if (ok)
    Pump(
        drainEnd,
        [&] {
          const auto now = Clock::now();
          if (arrivals_ != arrivalsSeen) {
            arrivalsSeen = arrivals_;
            lastArrival = now;
          }
          return now - lastArrival >= milliseconds(300);
        },
        false);
  auto cpuAfter = config_.ServerPid ? SampleProcess(config_.ServerPid) : std::nullopt;
  auto dropsAfter = UdpReceiveBufferErrors();
  const double spanSeconds = Seconds(Clock::now() - phaseStart_);
  const double loadCpuPct = spanSeconds > 0 ? 100.0 * (OwnCpuSeconds() - ownCpuBefore) / spanSeconds : 0;
  // Must come before talkers_ is cleared, or the last progress report would lack its figures.
  Progress(true);
  if (progressOnTty_) std::cerr << "\r\033[K";
  progressLabel_.clear();
  talkers_.clear();

  // Expected frames per listener: everything the other talkers of its channel sent.
  std::vector<uint64_t> sentByGroup(static_cast<size_t>(config_.Channels), 0);
  for (auto& p : players_) sentByGroup[static_cast<size_t>(p.Group)] += p.Sent;
  uint64_t expected = 0;
  std::vector<uint64_t> lostPerListener;
  const TPlayer* worst = nullptr;
  uint64_t worstLost = 0;
  for (auto& p : players_) {
    // A talker does not expect its own frames back. With 20 players, 2 channels and 2 talkers for
    // 5 s, each talker sends about 250 frames; the 9 others in its channel expect 250 each and the
    // talker 0, which makes 4500 in all.
    const uint64_t e = sentByGroup[static_cast<size_t>(p.Group)] - p.Sent;
    expected += e;
    // The subtraction is unsigned, so a listener with more frames than expected, for instance
    // through duplicates, must be held at 0 here.
    const uint64_t lost = e > p.Delivered ? e - p.Delivered : 0;
    lostPerListener.push_back(lost);
    // Found before the sort below, which loses track of whose loss is whose. On a tie the player
    // with the lowest index stays.
    if (!worst || lost > worstLost) {
      worst = &p;
      worstLost = lost;
    }
  }
  std::sort(lostPerListener.begin(), lostPerListener.end());
  const uint64_t lost = expected > delivered_ ? expected - delivered_ : 0;
  // With nothing expected, for instance no talkers or one player per channel, delivery is 100
  // percent, so such a phase does not trip --stop-below.
  const double deliveryPct =
      expected > 0 ? 100.0 * static_cast<double>(delivered_) / static_cast<double>(expected) : 100.0;
  // Counts datagrams that reached a listener in time, not what the server claims to have sent:
  // 4500 delivered in 5 s give 900/s.
  const double outDps = talkSeconds > 0 ? static_cast<double>(delivered_) / talkSeconds : 0;

  std::printf("phase %d%s: %d talkers for %.1f s, %zu-byte payloads\n", number, overload ? " (overload)" : "", talkers,
              talkSeconds, config_.Payload);
  std::printf(
      "  frames sent %llu (%.1f/s per talker), expected %llu, delivered %llu (%.3f %%), lost %llu (of which %llu "
      "later than %lld ms)\n",
      static_cast<unsigned long long>(sent_),
      talkers > 0 && talkSeconds > 0 ? static_cast<double>(sent_) / talkers / talkSeconds : 0.0,
      static_cast<unsigned long long>(expected), static_cast<unsigned long long>(delivered_), deliveryPct,
      static_cast<unsigned long long>(lost), static_cast<unsigned long long>(late_),
      static_cast<long long>(config_.LateMs));
  if (!lostPerListener.empty() && worst && worstLost > 0) {
    const uint64_t worstExpected = sentByGroup[static_cast<size_t>(worst->Group)] - worst->Sent;
    std::printf("  lost per listener: min %llu, median %llu, max %llu (player %d: expected %llu, delivered %llu)\n",
                static_cast<unsigned long long>(lostPerListener.front()),
                static_cast<unsigned long long>(lostPerListener[lostPerListener.size() / 2]),
                static_cast<unsigned long long>(lostPerListener.back()), worst->Index,
                static_cast<unsigned long long>(worstExpected), static_cast<unsigned long long>(worst->Delivered));
  } else {
    std::printf("  lost per listener: none (%zu listeners)\n", players_.size());
  }
  if (config_.PerListener) {
    for (auto& p : players_) {
      const uint64_t e = sentByGroup[static_cast<size_t>(p.Group)] - p.Sent;
      std::printf("    listener %d (channel %s): expected %llu, delivered %llu, lost %llu\n", p.Index,
                  GroupChannel(p.Group).c_str(), static_cast<unsigned long long>(e),
                  static_cast<unsigned long long>(p.Delivered),
                  static_cast<unsigned long long>(e > p.Delivered ? e - p.Delivered : 0));
    }
  }
  std::printf("  latency p50 %.3f ms, p99 %.3f ms, max %.3f ms\n", latency_.Percentile(50) / 1000.0,
              latency_.Percentile(99) / 1000.0, latency_.Max() / 1000.0);
  std::printf("  output %.0f datagrams/s\n", outDps);
  // -1 tells scripts reading the RESULT line that there was no measurement, as distinct from a
  // measured 0.
  double cpuPerDatagramUs = -1, cpuPct = -1;
  if (cpuBefore && cpuAfter) {
    const double cpu = cpuAfter->CpuSeconds - cpuBefore->CpuSeconds;
    cpuPct = spanSeconds > 0 ? 100.0 * cpu / spanSeconds : 0;
    // The process's whole CPU time, receiving and idle work included, is spread over the delivered
    // datagrams: 0.09 s for 4500 of them gives 20 us each.
    cpuPerDatagramUs = delivered_ > 0 ? cpu * 1e6 / static_cast<double>(delivered_) : 0;
    std::printf("  %s CPU %.2f s (%.1f %% of one core), %.2f us per relayed datagram\n",
                config_.Reference ? "relay" : "server", cpu, cpuPct, cpuPerDatagramUs);
  } else if (config_.ServerPid) {
    std::printf("  process %d could not be read from /proc\n", static_cast<int>(config_.ServerPid));
  }
  std::printf("  voxmere-load CPU %.1f %% of one core\n", loadCpuPct);
  if (dropsBefore && dropsAfter && *dropsAfter > *dropsBefore)
    std::printf("  the kernel dropped %llu datagrams for full receive queues (machine-wide)\n",
                static_cast<unsigned long long>(*dropsAfter - *dropsBefore));
  if (stale_ > 0)
    std::printf("  %llu late frames of an earlier phase ignored\n", static_cast<unsigned long long>(stale_));
  std::printf(
      "RESULT talkers=%d sent=%llu expected=%llu delivered=%llu late=%llu delivery_pct=%.3f out_dps=%.0f "
      "p50_us=%lld p99_us=%lld max_us=%lld cpu_us_per_dgram=%.3f cpu_pct=%.1f load_cpu_pct=%.1f overload=%d\n",
      talkers, static_cast<unsigned long long>(sent_), static_cast<unsigned long long>(expected),
      static_cast<unsigned long long>(delivered_), static_cast<unsigned long long>(late_), deliveryPct, outDps,
      static_cast<long long>(latency_.Percentile(50)), static_cast<long long>(latency_.Percentile(99)),
      static_cast<long long>(latency_.Max()), cpuPerDatagramUs, cpuPct, loadCpuPct, overload ? 1 : 0);
  // Standard output is fully buffered when it goes to a pipe or file; flushing lets a script see
  // each phase as it ends.
  std::fflush(stdout);
  if (!ok) return false;
  if (config_.StopBelow >= 0 && deliveryPct < config_.StopBelow) {
    std::printf("delivery %.3f %% is below %.3f %%: the sweep ends\n", deliveryPct, config_.StopBelow);
    return false;
  }
  return true;
}

void TLoad::Leave() {
  // The relay's leave is sent once and not confirmed, so there is nothing to wait for and no
  // DEPARTURES line in this mode.
  if (config_.Reference) {
    for (auto& p : players_) {
      uint8_t leave[kRelayControlSize];
      WriteRelayControl(TRelayControl{kRelayLeaveMagic, static_cast<uint32_t>(p.Group), p.Token}, leave);
      send(p.Fd, leave, sizeof leave, 0);
    }
    return;
  }
  // Quit in small waves: each departure is announced to everyone still there.
  std::vector<bool> gone(players_.size(), false);
  for (auto& p : players_) {
    const uint32_t self = p.Session->PlayerID();
    // Replaces the callback LogIn installed. The id is captured before Quit, so recognising the
    // notice does not depend on what the session reports while it is closing.
    p.Session->OnCommand = [&gone, &p, self](const TCommand& c) {
      if (IsLeftNoticeAbout(c, self)) gone[static_cast<size_t>(p.Index)] = true;
    };
    // Leave also runs after a failed login, when some players never got in. No departure notice
    // will come for those, so they are marked gone at once and do not hold up the wait.
    if (p.Stage == TPlayer::Ready || p.Session->LoggedIn())
      p.Session->Quit();
    else
      gone[static_cast<size_t>(p.Index)] = true;
  }
  ServiceAll();
  const auto deadline = Clock::now() + milliseconds(10000);
  Pump(
      deadline, [&] { return std::all_of(gone.begin(), gone.end(), [](bool g) { return g; }); }, false);
  Pump(Clock::now() + milliseconds(100), {}, false);  // our acknowledgements of the notices leave
  const auto left = std::count(gone.begin(), gone.end(), true);
  if (static_cast<size_t>(left) < players_.size())
    std::printf("%zu players did not get their departure confirmed; the server drops them after its time-out\n",
                players_.size() - static_cast<size_t>(left));
  std::printf("DEPARTURES players=%zu confirmed=%lld\n", players_.size(), static_cast<long long>(left));
}

int TLoad::Run() {
  hardDeadline_ = Clock::now() + milliseconds(static_cast<int64_t>(config_.MaxSeconds * 1000));
  std::optional<TProcessSample> before;
  if (config_.ServerPid) {
    // Sampled before any player connects, as the baseline for memory per player. It also turns a
    // wrong process id into a usage error before the server is touched.
    before = SampleProcess(config_.ServerPid);
    if (!before) return Fail(kExitUsage, "process " + std::to_string(config_.ServerPid) + " cannot be read in /proc");
  }
  if (int rc = Connect()) return rc;
  if (int rc = LogIn()) {
    // Some players may be logged in although another one failed, so they are taken out again
    // before the error is returned.
    Leave();
    return rc;
  }
  double kibPerPlayer = -1;
  if (before) {
    if (auto after = SampleProcess(config_.ServerPid)) {
      // Growth from 20 MiB to 22 MiB with 20 players gives 2048 / 20 = 102.4 KiB per player.
      kibPerPlayer = static_cast<double>(after->RssKiB - before->RssKiB) / config_.Players;
      std::printf("%s resident memory %.1f MiB -> %.1f MiB: %.1f KiB per player\n",
                  config_.Reference ? "relay" : "server", before->RssKiB / 1024.0, after->RssKiB / 1024.0,
                  kibPerPlayer);
    }
  }
  std::printf("LOGINS players=%d seconds=%.3f per_second=%.1f kib_per_player=%.1f cpu_pct=%.1f load_cpu_pct=%.1f\n",
              config_.Players, loginSeconds_, loginSeconds_ > 0 ? config_.Players / loginSeconds_ : 0.0, kibPerPlayer,
              loginServerCpuPct_, loginLoadCpuPct_);
  int number = 0;
  for (int64_t talkers : config_.Talkers) {
    if (!RunPhase(++number, static_cast<int>(talkers))) {
      // The sweep found the limit: show how the target copes with half as much again.
      if (config_.Overload > 0 && !interrupted && !OverTime()) {
        // Rounded up and then capped at the players there are: 25 talkers with factor 1.5 give 38,
        // or 30 if only 30 players are logged in.
        const int more = static_cast<int>(std::ceil(static_cast<double>(talkers) * config_.Overload));
        RunPhase(++number, std::min(more, config_.Players), true);
      }
      break;
    }
    if (interrupted || OverTime()) break;
  }
  // Must be read before the next two lines, which clear the flag and extend the time limit.
  const bool stoppedEarly = interrupted || OverTime();
  // Pump gives up at once while this is set, so without the reset nobody's departure would be
  // waited for. A second signal during Leave sets it again and cuts the wait short.
  interrupted = 0;
  // Covers the 10 s that Leave waits for confirmations plus its final 100 ms.
  hardDeadline_ = std::max(hardDeadline_, Clock::now() + milliseconds(15000));  // room to leave politely
  Leave();
  if (stoppedEarly) return Fail(kExitFailed, "stopped before the end (interrupted or over the time limit)");
  return 0;
}

int Run(int argc, char** argv) {
  TOptions options;
  std::string error;
  if (!options.Parse(argc, argv,
                     {"server", "password", "players", "channels", "talkers", "payload", "seconds", "stop-below",
                      "server-pid", "login-timeout", "max-seconds", "late-ms", "overload"},
                     {"help", "reference", "per-listener"}, error))
    return Fail(kExitUsage, error);
  if (options.Has("help")) {
    std::cout << kHelp;
    return 0;
  }
  if (!options.Positional().empty()) return Fail(kExitUsage, "unexpected argument \"" + options.Positional()[0] + "\"");
  TLoad::TConfig config;
  int64_t players = 0, channels = 0, payload = 0, pid = 0;
  // The chain stops at the first bad option, so error describes that one. The smallest payload is
  // the size of the stamp, without which OnFrame could not recognise a frame.
  if (!options.Integer("players", 20, 1, kMaxPlayers, players, error) ||
      !options.Integer("channels", 2, 1, kMaxPlayers, channels, error) ||
      !options.Integer("payload", 60, static_cast<int64_t>(TVoiceStamp::Size), 1200, payload, error) ||
      !options.Integer("server-pid", 0, 0, 1 << 30, pid, error) ||
      !options.Integer("late-ms", 250, 1, 60000, config.LateMs, error) ||
      !options.Number("seconds", 5, 0.5, 120, config.PhaseSeconds, error) ||
      !options.Number("stop-below", -1, -1, 100, config.StopBelow, error) ||
      !options.Number("overload", 0, 0, 10, config.Overload, error) ||
      !options.Number("login-timeout", 20, 1, 300, config.LoginTimeout, error) ||
      !options.Number("max-seconds", 900, 5, 3600, config.MaxSeconds, error))
    return Fail(kExitUsage, error);
  // Each channel needs a leader of its own; otherwise LogIn would wait for more leaders than there
  // are players.
  if (channels > players) return Fail(kExitUsage, "--channels cannot exceed --players");
  // Zero is allowed and gives a phase without voice, which shows the server's idle CPU use. The
  // upper bound keeps RunPhase from indexing past players_.
  if (!ParseIntegerList(options.Text("talkers", "2"), 0, players, config.Talkers, error))
    return Fail(kExitUsage, "--talkers: " + error + " (at most --players)");
  if (config.Talkers.size() > 30) return Fail(kExitUsage, "--talkers: at most 30 phases");
  config.Players = static_cast<int>(players);
  config.Channels = static_cast<int>(channels);
  config.Payload = static_cast<size_t>(payload);
  config.ServerPid = static_cast<pid_t>(pid);
  config.Reference = options.Has("reference");
  config.Password = options.Text("password");
  config.PerListener = options.Has("per-listener");
  if (!ParseServerAddress(options.Text("server", "127.0.0.1"), kDefaultPort, config.Server, error))
    return Fail(kExitNoServer, error);
  // Checked on the parsed address, before any socket is opened.
  if (!IsLoopback(config.Server))
    return Fail(kExitUsage, "refusing " + AddressText(config.Server) +
                                ": voxmere-load only loads servers on this machine (127.0.0.0/8)");

  // One socket per player: make room for them.
  rlimit files{};
  // The soft limit is often about 1024, too tight for 1000 players plus the other descriptors. A
  // process may raise it to the hard limit without privileges. Failure is not fatal here; if
  // descriptors run out, Connect reports the player at which it happened.
  if (getrlimit(RLIMIT_NOFILE, &files) == 0 && files.rlim_cur < files.rlim_max) {
    files.rlim_cur = files.rlim_max;
    setrlimit(RLIMIT_NOFILE, &files);
  }
  std::signal(SIGINT, OnSignal);
  std::signal(SIGTERM, OnSignal);
  TLoad load(config);
  return load.Run();
}

}  // namespace

// Exceptions that reach this point become exit status 4 with a message, rather than ending the
// process through std::terminate.
int main(int argc, char** argv) {
  try {
    return Run(argc, argv);
  } catch (const std::exception& e) {
    return Fail(kExitFailed, e.what());
  }
}
