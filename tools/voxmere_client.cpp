// voxmere-client: checks a voice server from the command line. It logs in,
// prints the channel tree and the player list, joins a channel, sends texts
// and synthetic voice, prints what the server sends meanwhile and quits.
#include <poll.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstring>
#include <functional>
#include <iostream>
#include <optional>

#include "measure.h"
#include "options.h"
#include "session/model/result_codes.h"
#include "voice_session.h"

using namespace vx;
using namespace vx::tools;
using Clock = std::chrono::steady_clock;

namespace {

constexpr uint16_t kDefaultPort = 8767;
// The exit status paragraph of kHelp repeats these numbers, so both must change together.
constexpr int kExitUsage = 1, kExitNoServer = 2, kExitRefused = 3, kExitLost = 4;

// A flag of this type is about all that a signal handler may portably write. The handler does
// nothing else; PumpUntil and Talk poll the flag, and Quit clears it.
volatile std::sig_atomic_t interrupted = 0;
void OnSignal(int) { interrupted = 1; }

// The defaults named here are typed again as literals in ReadRun and LogIn, so a changed default
// needs an edit in both places.
const char kHelp[] =
    R"(Usage: voxmere-client [options] [HOST[:PORT]]

Logs in to a voice server, prints its channel tree and player list, joins a
channel, optionally sends texts and synthetic voice, prints what the server
sends meanwhile (notifications, texts, voice frames per speaker) and quits.

Server:
  HOST[:PORT], --server=HOST[:PORT]
                          the server (default 127.0.0.1:8767)
  --timeout=SECONDS       how long to wait for each answer (default 5)
Login:
  --nick=NAME             nickname (default "voxmere-client")
  --guest                 let the server pick a free nickname if NAME is taken
  --password=PASSWORD     the server password, or the account's with --login
  --login=NAME            log in with this registered account
  --channel=NAME          channel to join (default: the server's default channel)
  --subchannel=NAME       sub-channel of --channel to join
  --channel-password=PW   the channel's password
Actions, in this order:
  --text=TEXT             send a text (may be repeated)
  --text-to=WHO           who gets the texts: "channel" (the joined one, the
                          default), "all", or "player:NICK"
  --talk=SECONDS          send synthetic voice frames, 50 a second (default 0)
  --payload=BYTES         voice payload size (default 33)
  --listen=SECONDS        then keep printing what arrives (default 1)
  --help                  this text

Exit status: 0 done, 1 bad usage, 2 no server (bad address, no answer, port
closed), 3 login refused, 4 connection lost during the session.
)";

// Adds waiting to the session: requests only queue up in it, and they leave when one of the pump
// methods runs Service. It works on a single thread, so anything printed or checked between pumps
// sees a session that stands still.
class TClient {
 public:
  // The timeout is cut to whole milliseconds, so 2.5 seconds become 2500. Opening the session's
  // socket can throw, which Run turns into the "no server" status.
  TClient(const sockaddr_in& server, double timeoutSeconds)
      : session_(server, TVoiceSession::TOptions{}),
        server_(server),
        timeout_(std::chrono::milliseconds(static_cast<int64_t>(timeoutSeconds * 1000))) {
    // The handler keeps this, so the client must stay at one address for its whole life. The name
    // book has already taken the command in when the handler runs, so names in the printed line
    // are up to date.
    session_.OnCommand = [this](const TCommand& c) {
      if (!printing_) return;
      std::string line = DescribeCommand(c, session_.Names());
      if (!line.empty()) std::cout << "<- " << line << std::endl;
    };
  }

  TVoiceSession& Session() { return session_; }

  // Drives the session until done() holds, the deadline passes, the user interrupts or the socket fails.
  bool PumpUntil(Clock::time_point deadline, const std::function<bool()>& done) {
    // Service comes first in each turn, so that requests queued by the caller leave before the
    // first wait and done() judges a state that includes everything received so far.
    for (;;) {
      int wait = session_.Service();
      if (done()) return true;
      // This is tested after done(), so a condition that has been met wins over an interruption.
      // The session never clears its socket error, so after one each further pump ends within a
      // single turn.
      if (interrupted || session_.SocketError() != 0) return false;
      auto now = Clock::now();
      if (now >= deadline) return false;
      // Rounds down, so the last fraction of a millisecond gives 0; the lower bound of 1 below
      // then makes poll sleep briefly instead of spinning.
      int remaining = static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(deadline - now).count());
      pollfd p{session_.Fd(), POLLIN, 0};
      // Sleeps for the shorter of the two limits: with wait 20 and remaining 7 it is 7 ms. A
      // signal makes poll return -1, so nothing is read and the next turn sees the flag. A pending
      // socket error also counts as an event, and Read then stores it in the session. One Read
      // takes at most 64 datagrams; if more are waiting, the next poll returns at once.
      if (poll(&p, 1, std::max(1, std::min(wait, remaining))) > 0) session_.Read(reader_);
      // The same Read may have brought what the caller waits for, since the session runs Service
      // by itself until the login reply is in. Hence done() is asked once more instead of plainly
      // reporting failure.
      if (session_.SocketError() != 0) return done();
    }
  }
  // The condition never holds, so the pump runs for the full span unless a signal or a socket
  // error cuts it short; the result tells these cases apart.
  bool PumpFor(std::chrono::milliseconds span) {
    PumpUntil(Clock::now() + span, [] { return false; });
    return !interrupted && session_.SocketError() == 0;
  }
  // Counted from the moment of the call, so the login, the join and the quit each get the full
  // timeout.
  Clock::time_point Deadline() const { return Clock::now() + timeout_; }

  // The one-line reason why the server cannot be reached, from the socket error or the silence.
  std::string NoServerText() const {
    const int error = session_.SocketError();
    // On a connected UDP socket this error means that an ICMP "port unreachable" came back, which
    // is a more exact reason than silence.
    if (error == ECONNREFUSED) return ResultText(rcPortClosed) + " (" + AddressText(server_) + ")";
    if (error != 0)
      return ResultText(rcNoReplyFromServer) + " (" + AddressText(server_) + ": " + std::strerror(error) + ")";
    return ResultText(rcNoReplyFromServer) + " (" + AddressText(server_) + ")";
  }

  // Called after the lists are printed, so commands that arrive during the login are not echoed
  // line by line as well.
  void StartPrinting() { printing_ = true; }

 private:
  TVoiceSession session_;
  sockaddr_in server_;
  std::chrono::milliseconds timeout_;
  // Batches of 8 keep the reader's data buffer at 8 * 2048 = 16384 bytes, enough for a single
  // session.
  TDatagramReader reader_{8};
  bool printing_ = false;
};

// Joins the words of the set bits, for example "default, moderated". The result is empty when none
// of these bits is set, and the caller then leaves out the separator too.
std::string FlagsText(uint16_t flags) {
  std::string text;
  auto add = [&](const char* word) { text += std::string(text.empty() ? "" : ", ") + word; };
  if (flags & chfDefault) add("default");
  if (flags & chfUnregistered) add("unregistered");
  if (flags & chfModerated) add("moderated");
  if (flags & chfPassword) add("password");
  if (flags & chfHierarchical) add("hierarchical");
  return text;
}

void PrintLists(const TNameBook& names) {
  auto playersIn = [&](int32_t id) {
    int count = 0;
    // The comparison adds 1 for a player in the channel and 0 for any other.
    for (auto& p : names.Players) count += p.ChannelID == id;
    return count;
  };
  auto printChannel = [&](const TChannelEntry& c, const char* indent) {
    std::cout << indent << c.Name << " [id " << c.Id;
    std::string flags = FlagsText(c.Flags);
    if (!flags.empty()) std::cout << ", " << flags;
    std::cout << "] players " << playersIn(c.Id) << "/" << c.MaxUsers;
    if (!c.Topic.empty()) std::cout << ", topic \"" << c.Topic << "\"";
    std::cout << "\n";
  };
  std::cout << "channels (" << names.Channels.size() << "):\n";
  for (auto& top : names.Channels) {
    // A ParentId of -1 marks a top-level channel; the others are printed below their parent by the
    // inner loop, whatever their place in the list.
    if (top.ParentId != -1) continue;
    printChannel(top, "  ");
    for (auto& sub : names.Channels)
      if (sub.ParentId == top.Id) printChannel(sub, "    ");
  }
  // Sub-channels whose parent is not in the list (should not happen) still show.
  for (auto& c : names.Channels) {
    if (c.ParentId == -1) continue;
    bool parentKnown = false;
    for (auto& p : names.Channels) parentKnown |= p.Id == c.ParentId;
    if (!parentKnown) printChannel(c, "  ");
  }
  std::cout << "players (" << names.Players.size() << "):\n";
  for (auto& p : names.Players) {
    std::cout << "  \"" << p.NickName << "\" [id " << p.PlayerID << "] in \"" << names.ChannelName(p.ChannelID) << "\"";
    if (p.PlayerPrivileges & spServerAdmin) std::cout << ", server admin";
    if (p.PlayerPrivileges & spRegistered) std::cout << ", registered";
    if (p.ChannelPrivileges & cpChannelAdmin) std::cout << ", channel admin";
    std::cout << "\n";
  }
  std::cout << std::flush;
}

// Only prints and hands the code back, so a caller can end with "return Fail(...)" or, like
// SendTexts, keep the status and go on. Messages go to stderr, apart from the session's output on
// stdout.
int Fail(int code, const std::string& message) {
  std::cerr << "voxmere-client: " << message << std::endl;
  return code;
}

// What the command line asks for.
struct TRun {
  double Timeout = 5, Talk = 0, Listen = 1;
  int64_t Payload = 33;
  std::string TextTo;  // "channel", "all" or "player:NICK"
  sockaddr_in Server{};
};

// Reads and checks the command line; an exit status when the run ends here (help, bad usage).
std::optional<int> ReadRun(int argc, char** argv, TOptions& options, TRun& run) {
  std::string error;
  if (!options.Parse(argc, argv,
                     {"server", "timeout", "nick", "password", "login", "channel", "subchannel", "channel-password",
                      "text", "text-to", "talk", "payload", "listen"},
                     {"help", "guest"}, error))
    return Fail(kExitUsage, error);
  // Answered before the values are checked, so --help works next to an out-of-range number.
  if (options.Has("help")) {
    std::cout << kHelp;
    return 0;
  }
  if (options.Positional().size() > 1) return Fail(kExitUsage, "more than one server given (see --help)");
  if (!options.Number("timeout", 5, 0.1, 600, run.Timeout, error) ||
      !options.Number("talk", 0, 0, 3600, run.Talk, error) ||
      !options.Number("listen", 1, 0, 3600, run.Listen, error) ||
      !options.Integer("payload", 33, 0, 16000, run.Payload, error))
    return Fail(kExitUsage, error);
  run.TextTo = options.Text("text-to", "channel");
  // rfind with position 0 tests for the prefix only. The prefix has 7 characters, so "player:Bob"
  // (10) passes and a bare "player:" (7) is refused.
  const bool toPlayer = run.TextTo.rfind("player:", 0) == 0 && run.TextTo.size() > 7;
  if (run.TextTo != "channel" && run.TextTo != "all" && !toPlayer)
    return Fail(kExitUsage, "--text-to must be \"channel\", \"all\" or \"player:NICK\"");
  // The positional address serves merely as the default for --server, so the option wins when both
  // are given.
  std::string target = options.Text("server", options.Positional().empty() ? "127.0.0.1" : options.Positional()[0]);
  // A bad address ends with the "no server" status rather than the usage one, as the help text
  // promises.
  if (!ParseServerAddress(target, kDefaultPort, run.Server, error)) return Fail(kExitNoServer, error);
  return std::nullopt;
}

// Sends the login request and prints the server's reply; an exit status when the server is not there or
// refuses.
std::optional<int> LogIn(TClient& client, const TOptions& options, const sockaddr_in& server) {
  TVoiceSession& session = client.Session();
  TLoginRequest request;
  request.NickName = options.Text("nick", "voxmere-client");
  request.ClientInfo1 = "voxmere-client";
  request.GuestName = options.Has("guest");
  request.Password = options.Text("password");
  request.LoginName = options.Text("login");
  // Taken from the presence of --login, not from its value.
  request.Account = options.Has("login");
  session.SendLogin(request);
  // Any reply ends the wait, a refusal included; the result is judged below.
  if (!client.PumpUntil(client.Deadline(), [&] { return session.Reply().has_value(); })) {
    if (interrupted) return Fail(kExitNoServer, "interrupted");
    return Fail(kExitNoServer, client.NoServerText());
  }
  const TLoginReply reply = *session.Reply();
  if (reply.Result != lrAccepted)
    return Fail(kExitRefused, "login refused: " + LoginRefusalText(reply.Result, reply.Text));
  std::cout << "server \"" << reply.ServerName << "\" (" << reply.Platform << ", version " << reply.ServerVersion[0]
            << "." << reply.ServerVersion[1] << "." << reply.ServerVersion[2] << "." << reply.ServerVersion[3] << ", "
            << ((reply.ServerType & stClanServer) ? "clan" : "public") << " server, at most " << reply.MaxUsers
            << " players) at " << AddressText(server) << "\n";
  if (!reply.Text.empty()) std::cout << "welcome: " << reply.Text << "\n";
  return std::nullopt;
}

// Sends LoginStep3 and prints the lists once the login has ended; an exit status when it does not end.
std::optional<int> Join(TClient& client, const TOptions& options) {
  TVoiceSession& session = client.Session();
  TJoinRequest join;
  join.Channel = options.Text("channel");
  join.SubChannel = options.Text("subchannel");
  join.Password = options.Text("channel-password");
  // Must follow LogIn: the message carries the connection id from the server's reply, and it
  // travels on the connection that was rekeyed when that reply came in.
  session.SendJoin(join);
  // LoggedIn turns true at the command that ends the login. The name book has applied the commands
  // delivered before it, so the lists can be printed straight away.
  if (!client.PumpUntil(client.Deadline(), [&] { return session.LoggedIn(); })) {
    // The server has already answered by now, so failures from here on count as a lost connection,
    // not as a missing server.
    if (interrupted) return Fail(kExitLost, "interrupted during the login");
    if (session.SocketError() != 0) return Fail(kExitLost, client.NoServerText());
    return Fail(kExitLost, "the server did not finish the login (" + ResultText(rcConnectionTimedOut) + ")");
  }
  std::cout << "logged in as \"" << session.Names().PlayerName(session.PlayerID()) << "\" (player id "
            << session.PlayerID() << ")\n";
  PrintLists(session.Names());
  std::cout << "joined channel \"" << session.Names().ChannelName(session.ChannelID()) << "\"" << std::endl;
  return std::nullopt;
}

// Sends each text to whom textTo names. A player not on the server is reported (the status of bad usage),
// but the session goes on and ends politely.
int SendTexts(TVoiceSession& session, const std::vector<std::string>& texts, const std::string& textTo) {
  int status = 0;
  for (const std::string& text : texts) {
    if (textTo == "all") {
      session.SendText(ttAll, 0, text);
    } else if (textTo.rfind("player:", 0) == 0) {
      const std::string nick = textTo.substr(7);
      const TPlayerEntry* found = nullptr;
      // No pump runs in this loop, so the player list cannot change under the pointer. If several
      // entries share the nickname, the last one gets the text.
      for (auto& p : session.Names().Players)
        if (p.NickName == nick) found = &p;
      if (!found) {
        status = Fail(kExitUsage, "no player \"" + nick + "\" on the server for --text-to");
        continue;
      }
      session.SendText(ttPlayer, static_cast<int32_t>(found->PlayerID), text);
    } else {
      session.SendText(ttChannel, session.ChannelID(), text);
    }
    // Printed when the text is queued; it leaves with the next pump, in Talk, the listening phase
    // or Quit.
    std::cout << "-> text (to " << textTo << "): " << text << std::endl;
  }
  return status;
}

// Synthetic voice to the channel, 50 frames a second, each stamped when it is large enough.
void Talk(TClient& client, double seconds, int64_t payload) {
  TVoiceSession& session = client.Session();
  // Zero-filled; a payload too small for the stamp is sent as zeros throughout.
  std::vector<uint8_t> data(static_cast<size_t>(payload));
  uint64_t frames = 0;
  const auto start = Clock::now();
  const auto end = start + std::chrono::milliseconds(static_cast<int64_t>(seconds * 1000));
  auto next = start;
  while (Clock::now() < end && !interrupted) {
    // Sends every frame that has come due, so a late wake-up is made good in a burst. Due times
    // step from the start and not from the current time, so delays do not add up: one second gives
    // frames at 0, 20, ... 980 ms, 50 in all.
    while (next <= Clock::now() && next < end) {
      if (data.size() >= TVoiceStamp::Size)
        WriteVoiceStamp(TVoiceStamp{0, 0, static_cast<uint32_t>(frames), RealtimeNs()}, data.data(), data.size());
      session.SendVoice(0, data.data(), data.size());
      ++frames;
      next += std::chrono::milliseconds(20);
    }
    // Sleeps until the next frame is due while still reading, acknowledging and printing; the
    // bound keeps the wait from running past the end.
    client.PumpUntil(std::min(next, end), [] { return false; });
    // After a socket error the pump returns at once, so without this the loop would spin until the
    // end time.
    if (session.SocketError() != 0) break;
  }
  std::cout << "-> voice: " << frames << " frames of " << payload << " bytes in " << seconds << " s" << std::endl;
}

// Prints what came in, then quits: our own departure notice ends the session, and it must be
// acknowledged before we go.
int Quit(TClient& client, int status) {
  TVoiceSession& session = client.Session();
  // The client sets no OnVoice, so the session itself counts the frames per speaker.
  if (session.VoiceCounts().empty()) std::cout << "voice received: none\n";
  for (auto& [speaker, count] : session.VoiceCounts())
    std::cout << "voice received from \"" << session.Names().PlayerName(speaker) << "\" [id " << speaker
              << "]: " << count << " frames\n";
  // With the flag still set, the pump below would give up after its first turn. A second Ctrl-C
  // during the quit does cut the wait short.
  interrupted = 0;  // a Ctrl-C ends the session politely
  session.Quit();
  bool leftNoticeSeen = false;
  const uint32_t self = session.PlayerID();
  // The earlier handler is kept and called from the new one, so commands are still printed during
  // the quit.
  auto previous = session.OnCommand;
  // Refers to locals of this function, so the session must not be pumped once Quit has returned.
  session.OnCommand = [&](const TCommand& c) {
    if (IsLeftNoticeAbout(c, self)) leftNoticeSeen = true;
    previous(c);
  };
  // Both halves are needed: the notice shows that the server acted on the quit, and the second
  // test that no command of ours is still queued or unacknowledged.
  bool clean = client.PumpUntil(client.Deadline(), [&] { return leftNoticeSeen && session.AllAcknowledged(); });
  client.PumpFor(std::chrono::milliseconds(50));  // lets the last acknowledgement leave
  if (!clean) return Fail(kExitLost, "the server did not confirm the quit");
  std::cout << "quit" << std::endl;
  // A status left by SendTexts survives a clean quit, so an unknown player still ends the program
  // with 1.
  return status;
}

int Run(int argc, char** argv) {
  TOptions options;
  TRun run;
  // A filled optional means the run ends here, even with status 0 after --help; an empty one means
  // go on. LogIn and Join follow the same convention.
  if (std::optional<int> exit = ReadRun(argc, argv, options, run)) return *exit;
  std::signal(SIGINT, OnSignal);
  std::signal(SIGTERM, OnSignal);
  std::unique_ptr<TClient> client;
  try {
    client = std::make_unique<TClient>(run.Server, run.Timeout);
  } catch (const std::exception& e) {
    // Caught here because main would report the same exception as a lost connection.
    return Fail(kExitNoServer, e.what());
  }
  if (std::optional<int> exit = LogIn(*client, options, run.Server)) return *exit;
  if (std::optional<int> exit = Join(*client, options)) return *exit;
  client->StartPrinting();
  TVoiceSession& session = client->Session();
  const int status = SendTexts(session, options.All("text"), run.TextTo);
  if (run.Talk > 0) Talk(*client, run.Talk, run.Payload);
  // An interrupt during talking or listening only shortens that step; control still reaches Quit.
  // With --listen=0, texts still queued leave during the quit.
  if (run.Listen > 0) client->PumpFor(std::chrono::milliseconds(static_cast<int64_t>(run.Listen * 1000)));
  // Checked before Lost because the socket error gives the more exact reason.
  if (session.SocketError() != 0) return Fail(kExitLost, client->NoServerText());
  if (session.Lost()) return Fail(kExitLost, "connection lost (" + ResultText(rcConnectionTimedOut) + ")");
  return Quit(*client, status);
}

}  // namespace

int main(int argc, char** argv) {
  try {
    return Run(argc, argv);
  } catch (const std::exception& e) {
    return Fail(kExitLost, e.what());
  }
}
