// Measuring pieces of the load generator: the stamp carried inside each
// synthetic voice payload, a latency histogram with percentiles, readings of
// a process's CPU time and resident memory from /proc, and the parsing of
// server addresses (with the loopback check).
//
// Plain values; each object is used by one thread.
#pragma once

#include <netinet/in.h>
#include <sys/types.h>

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace vx::tools {

// The stamp at the start of every synthetic voice payload.
struct TVoiceStamp {
  static constexpr uint32_t Magic = 0x44414F4C;  // "LOAD"
  static constexpr size_t Size = 24;
  uint32_t Phase = 0;   // the measuring phase that sent it (frames of an earlier phase are ignored)
  uint32_t Talker = 0;  // the sending player's index
  uint32_t Sequence = 0;
  int64_t SentNs = 0;  // CLOCK_REALTIME at sending
};

// Writes the stamp and fills the rest of the payload (size >= TVoiceStamp::Size) with a pattern.
void WriteVoiceStamp(const TVoiceStamp& stamp, uint8_t* payload, size_t size);
// False when the payload is too short or does not start with the magic number.
bool ReadVoiceStamp(const uint8_t* payload, size_t size, TVoiceStamp& stamp);

// Latencies in microseconds: exact below 1024 us, then 64 steps per power of two (under 1.6 % error).
class TLatencyHistogram {
 public:
  void Add(int64_t microseconds);  // negative values count as 0
  void Merge(const TLatencyHistogram& other);
  uint64_t Count() const { return count_; }
  int64_t Max() const { return max_; }
  // The smallest recorded bucket value v such that at least p percent of samples are <= v (upper bound of
  // its bucket, capped by the maximum); 0 when empty.
  int64_t Percentile(double p) const;
  void Clear();

 private:
  static constexpr int kExact = 1024;
  static constexpr int kSub = 64;
  static size_t Bucket(int64_t us);
  static int64_t BucketTop(size_t bucket);
  std::vector<uint64_t> buckets_;
  uint64_t count_ = 0;
  int64_t max_ = 0;
};

// CPU time and resident memory of a process, from /proc/<pid>/stat and /proc/<pid>/status.
struct TProcessSample {
  double CpuSeconds = 0;  // user + system, all threads
  int64_t RssKiB = 0;
};
std::optional<TProcessSample> SampleProcess(pid_t pid);
// The parsers behind SampleProcess (the text of the two files).
std::optional<double> ParseStatCpuSeconds(const std::string& statText, long ticksPerSecond);
std::optional<int64_t> ParseStatusRssKiB(const std::string& statusText);

// Kernel UDP counters of the machine (/proc/net/snmp): drops because a receive queue was full.
std::optional<uint64_t> UdpReceiveBufferErrors();

// "host", "host:port" or ":port" with an IPv4 address or a name; the port defaults to defaultPort.
// Returns false with a one-line reason.
bool ParseServerAddress(const std::string& text, uint16_t defaultPort, sockaddr_in& address, std::string& error);
bool IsLoopback(const sockaddr_in& address);
std::string AddressText(const sockaddr_in& address);

}  // namespace vx::tools
