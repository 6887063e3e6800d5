/*
 * Supplies the measurements of a load run: stamps in voice payloads, latency counts, process and
 * kernel readings, and server addresses. A sender writes a stamp and a receiver reads it back
 * through the same field layout. Latencies go into buckets that grow on demand, can be merged
 * between histograms and are read as percentiles. The /proc readers separate fetching text from
 * parsing it, so an unreadable file becomes empty text and then an empty optional.
 */
#include "measure.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <fstream>
#include <sstream>

#include "common/packets.h"
#include "describe.h"
#include "session/model/result_codes.h"

namespace vx::tools {

// ------------------------------------------------------------------ stamps

namespace {
// Where the stamp's fields sit in the payload.
namespace stamp_layout {
// Each field starts where the previous one ends, giving offsets 0, 4, 8, 12 and 16 and an end at
// 24. Inserting a field shifts the later ones, and the assertion below then demands a new Size.
inline constexpr TField<uint32_t> Magic{0};
inline constexpr TField<uint32_t> Phase{Magic.End()};
inline constexpr TField<uint32_t> Talker{Phase.End()};
inline constexpr TField<uint32_t> Sequence{Talker.End()};
inline constexpr TField<int64_t> SentNs{Sequence.End()};
static_assert(SentNs.End() == TVoiceStamp::Size);
}  // namespace stamp_layout
}  // namespace

// The stamp's 24 bytes are written whatever size says, so the payload must have room for them.
void WriteVoiceStamp(const TVoiceStamp& stamp, uint8_t* payload, size_t size) {
  stamp_layout::Magic.Put(payload, TVoiceStamp::Magic);
  stamp_layout::Phase.Put(payload, stamp.Phase);
  stamp_layout::Talker.Put(payload, stamp.Talker);
  stamp_layout::Sequence.Put(payload, stamp.Sequence);
  stamp_layout::SentNs.Put(payload, stamp.SentNs);
  // The pattern depends on position and sequence, cut to one byte: with sequence 1, byte 24 is 169
  // and byte 40 is 281 - 256 = 25.
  for (size_t i = TVoiceStamp::Size; i < size; ++i) payload[i] = static_cast<uint8_t>(i * 7 + stamp.Sequence);
}

bool ReadVoiceStamp(const uint8_t* payload, size_t size, TVoiceStamp& stamp) {
  // The length is tested first, so a short payload is never read. On false the caller's stamp is
  // unchanged.
  if (size < TVoiceStamp::Size || stamp_layout::Magic.Get(payload) != TVoiceStamp::Magic) return false;
  stamp.Phase = stamp_layout::Phase.Get(payload);
  stamp.Talker = stamp_layout::Talker.Get(payload);
  stamp.Sequence = stamp_layout::Sequence.Get(payload);
  stamp.SentNs = stamp_layout::SentNs.Get(payload);
  return true;
}

// --------------------------------------------------------------- histogram

size_t TLatencyHistogram::Bucket(int64_t us) {
  // Below 1024 the value is its own bucket. A negative value would become a huge index; Add clamps
  // it beforehand.
  if (us < kExact) return static_cast<size_t>(us);
  // The cap bounds memory: the highest bucket is 1024 + 30 * 64 = 2944, however large the latency.
  us = std::min<int64_t>(us, int64_t{1} << 40);
  int e = 63 - __builtin_clzll(static_cast<unsigned long long>(us));  // 2^e <= us, e >= 10
  // The six bits below the leading one choose the step. For 3000, e is 11, 3000 >> 5 is 93 and its
  // low six bits are 29, so the bucket is 1024 + 64 + 29 = 1117.
  size_t sub = static_cast<size_t>((us >> (e - 6)) & (kSub - 1));
  return kExact + static_cast<size_t>(e - 10) * kSub + sub;
}

int64_t TLatencyHistogram::BucketTop(size_t bucket) {
  if (bucket < static_cast<size_t>(kExact)) return static_cast<int64_t>(bucket);
  // Undoes Bucket and must change together with it. Bucket 1117 gives e = 11, sub = 29 and a step
  // of 32, so its top is 93 * 32 + 31 = 3007.
  const int e = 10 + static_cast<int>((bucket - kExact) / kSub);
  const int64_t sub = static_cast<int64_t>((bucket - kExact) % kSub);
  const int64_t step = int64_t{1} << (e - 6);
  return (kSub + sub) * step + step - 1;
}

void TLatencyHistogram::Add(int64_t us) {
  us = std::max<int64_t>(us, 0);
  size_t b = Bucket(us);
  if (b >= buckets_.size()) buckets_.resize(b + 1, 0);
  ++buckets_[b];
  ++count_;
  // The maximum is kept exactly, even for values that Bucket caps.
  max_ = std::max(max_, us);
}

// Bucket limits are the same in every histogram, so adding the counts one by one gives what adding
// all samples to one histogram would have given.
void TLatencyHistogram::Merge(const TLatencyHistogram& other) {
  if (other.buckets_.size() > buckets_.size()) buckets_.resize(other.buckets_.size(), 0);
  for (size_t i = 0; i < other.buckets_.size(); ++i) buckets_[i] += other.buckets_[i];
  count_ += other.count_;
  max_ = std::max(max_, other.max_);
}

int64_t TLatencyHistogram::Percentile(double p) const {
  if (count_ == 0) return 0;
  // The rank of the wanted sample, rounded up: the 50th percentile of 5 samples is the 3rd.
  uint64_t target = static_cast<uint64_t>(std::ceil(std::clamp(p, 0.0, 100.0) / 100.0 * static_cast<double>(count_)));
  // Without this, p = 0 would be satisfied by bucket 0 even when that is empty.
  target = std::max<uint64_t>(target, 1);
  uint64_t seen = 0;
  for (size_t i = 0; i < buckets_.size(); ++i) {
    seen += buckets_[i];
    // The cap keeps the result from exceeding every sample: a single sample of 3000 gives 3000 and
    // not its bucket's top of 3007.
    if (seen >= target) return std::min(BucketTop(i), max_);
  }
  return max_;
}

void TLatencyHistogram::Clear() {
  buckets_.clear();
  count_ = 0;
  max_ = 0;
}

// -------------------------------------------------------------------- /proc

namespace {
std::string ReadText(const std::string& path) {
  std::ifstream in(path);
  if (!in) return {};
  std::stringstream s;
  // Copies until the stream ends instead of asking for a size, because files in /proc report a
  // size of 0.
  s << in.rdbuf();
  return s.str();
}
}  // namespace

std::optional<double> ParseStatCpuSeconds(const std::string& statText, long ticksPerSecond) {
  // The command name (field 2) may hold blanks and parentheses: the fields that count follow the last ')'.
  size_t close = statText.rfind(')');
  // Also keeps the division below from a zero tick rate.
  if (close == std::string::npos || ticksPerSecond <= 0) return std::nullopt;
  std::istringstream in(statText.substr(close + 1));
  std::string field;
  // Fields 3 (state) to 13, then utime (14) and stime (15).
  for (int i = 3; i <= 13; ++i)
    if (!(in >> field)) return std::nullopt;
  unsigned long long utime = 0, stime = 0;
  if (!(in >> utime >> stime)) return std::nullopt;
  // Ticks become seconds: 250 user and 50 system ticks at 100 per second give 3.0.
  return static_cast<double>(utime + stime) / static_cast<double>(ticksPerSecond);
}

std::optional<int64_t> ParseStatusRssKiB(const std::string& statusText) {
  std::istringstream in(statusText);
  std::string line;
  while (std::getline(in, line)) {
    // rfind with position 0 tests only the start of the line.
    if (line.rfind("VmRSS:", 0) != 0) continue;
    std::istringstream fields(line.substr(6));
    int64_t kib = 0;
    if (fields >> kib) return kib;
    return std::nullopt;
  }
  return std::nullopt;
}

std::optional<TProcessSample> SampleProcess(pid_t pid) {
  const std::string base = "/proc/" + std::to_string(pid);
  auto cpu = ParseStatCpuSeconds(ReadText(base + "/stat"), sysconf(_SC_CLK_TCK));
  auto rss = ParseStatusRssKiB(ReadText(base + "/status"));
  // A process may end between the two reads, so a sample counts only when both succeeded.
  if (!cpu || !rss) return std::nullopt;
  return TProcessSample{*cpu, *rss};
}

std::optional<uint64_t> UdpReceiveBufferErrors() {
  // Two "Udp:" lines: the names, then the values.
  std::istringstream in(ReadText("/proc/net/snmp"));
  std::string line, names;
  while (std::getline(in, line)) {
    if (line.rfind("Udp:", 0) != 0) continue;
    // The first matching line is kept as the names; the second is walked in step with it, so a
    // counter is found by name whatever its column. The leading "Udp:" of both lines pair up and
    // do no harm.
    if (names.empty()) {
      names = line;
      continue;
    }
    std::istringstream n(names), v(line);
    std::string name, value;
    while (n >> name && v >> value)
      if (name == "RcvbufErrors") return std::stoull(value);
    return std::nullopt;
  }
  return std::nullopt;
}

// ---------------------------------------------------------------- addresses

bool ParseServerAddress(const std::string& text, uint16_t defaultPort, sockaddr_in& address, std::string& error) {
  std::string host = text, port;
  size_t colon = text.rfind(':');
  if (colon != std::string::npos) {
    host = text.substr(0, colon);
    port = text.substr(colon + 1);
  }
  if (host.empty()) host = "127.0.0.1";
  uint16_t portNumber = defaultPort;
  // A colon demands a port: "host:" is an error and does not fall back to the default.
  if (colon != std::string::npos) {
    char* end = nullptr;
    long value = std::strtol(port.c_str(), &end, 10);
    // The end check refuses "80x". A number too large for long is clamped by strtol and fails the
    // range check.
    if (port.empty() || *end != '\0' || value < 1 || value > 65535) {
      error = "bad port \"" + port + "\" in \"" + text + "\"";
      return false;
    }
    portNumber = static_cast<uint16_t>(value);
  }
  std::memset(&address, 0, sizeof address);
  address.sin_family = AF_INET;
  address.sin_port = htons(portNumber);
  // A numeric address is finished here, without asking the resolver.
  if (inet_pton(AF_INET, host.c_str(), &address.sin_addr) == 1) return true;
  addrinfo hints{};
  hints.ai_family = AF_INET;
  hints.ai_socktype = SOCK_DGRAM;
  addrinfo* found = nullptr;
  if (getaddrinfo(host.c_str(), nullptr, &hints, &found) != 0 || !found) {
    error = ResultText(rcUnresolvableHost) + ": \"" + host + "\"";
    return false;
  }
  // The cast holds because the hints admit only IPv4 results. The first one is taken and copied
  // before the list is freed.
  address.sin_addr = reinterpret_cast<sockaddr_in*>(found->ai_addr)->sin_addr;
  freeaddrinfo(found);
  return true;
}

// In host order the top byte is the first number of the address, so all of 127.x.x.x counts, not
// just 127.0.0.1.
bool IsLoopback(const sockaddr_in& address) { return (ntohl(address.sin_addr.s_addr) >> 24) == 127; }

std::string AddressText(const sockaddr_in& address) {
  char text[INET_ADDRSTRLEN] = {};
  inet_ntop(AF_INET, &address.sin_addr, text, sizeof text);
  return std::string(text) + ":" + std::to_string(ntohs(address.sin_port));
}

}  // namespace vx::tools
