// Unit tests of the tools' library: measuring pieces, protocol texts, option
// parsing, addresses.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include "describe.h"
#include "measure.h"
#include "options.h"
#include "voice_session.h"

namespace vx::tools {
namespace {

// Each field gets a different value, so two fields swapped between writing and reading would show.
TEST(VoiceStamp, RoundTripsAndRejectsForeignPayloads) {
  std::vector<uint8_t> payload(60);
  WriteVoiceStamp(TVoiceStamp{3, 17, 123456, 1700000000123456789}, payload.data(), payload.size());
  TVoiceStamp back;
  ASSERT_TRUE(ReadVoiceStamp(payload.data(), payload.size(), back));
  EXPECT_EQ(back.Phase, 3u);
  EXPECT_EQ(back.Talker, 17u);
  EXPECT_EQ(back.Sequence, 123456u);
  EXPECT_EQ(back.SentNs, 1700000000123456789);
  // One byte less than a full stamp must be refused, even though the bytes present are valid.
  EXPECT_FALSE(ReadVoiceStamp(payload.data(), TVoiceStamp::Size - 1, back));
  // Flipping one bit of the first byte is enough for the payload to count as foreign.
  payload[0] ^= 1;
  EXPECT_FALSE(ReadVoiceStamp(payload.data(), payload.size(), back));
}

TEST(LatencyHistogram, PercentilesOfKnownSamples) {
  TLatencyHistogram h;
  // An empty histogram answers 0 rather than failing.
  EXPECT_EQ(h.Percentile(50), 0);
  for (int i = 1; i <= 1000; ++i) h.Add(i);  // exact range
  EXPECT_EQ(h.Count(), 1000u);
  // With the samples 1 to 1000, the value at rank n is n itself, so 50 percent is 500 and 99
  // percent is 990.
  EXPECT_EQ(h.Percentile(50), 500);
  EXPECT_EQ(h.Percentile(99), 990);
  EXPECT_EQ(h.Percentile(100), 1000);
  EXPECT_EQ(h.Max(), 1000);
  h.Add(-5);  // clock skew between stamps: counted as 0
  // 0.01 percent of 1001 samples is about a tenth of one sample, so the smallest answers, and that
  // is the -5 stored as 0.
  EXPECT_EQ(h.Percentile(0.01), 0);
}

TEST(LatencyHistogram, LargeValuesStayWithinBucketError) {
  for (int64_t v : {1024LL, 1500LL, 65535LL, 1000000LL, 123456789LL}) {
    TLatencyHistogram h;
    // One sample below v and one far above make v the middle of three, so the median must come
    // from its bucket.
    h.Add(1);
    h.Add(v);
    h.Add(v + 1000000000);  // far above: p50 must not reach it
    const int64_t p50 = h.Percentile(50);
    EXPECT_GE(p50, v) << v;
    // The answer may exceed v by 1.6 percent plus 1: for 1000000 up to 1016001. It may not fall
    // below v.
    EXPECT_LE(static_cast<double>(p50), static_cast<double>(v) * 1.016 + 1) << v;
  }
}

TEST(LatencyHistogram, MergeAddsCountsAndKeepsMax) {
  TLatencyHistogram a, b;
  for (int i = 0; i < 90; ++i) a.Add(10);
  for (int i = 0; i < 10; ++i) b.Add(5000);
  a.Merge(b);
  EXPECT_EQ(a.Count(), 100u);
  // The 90 tens fill ranks 1 to 90, so the 90th percentile is still 10 and the 95th falls among
  // the merged samples.
  EXPECT_EQ(a.Percentile(90), 10);
  // A large percentile may be rounded up within its bucket, hence "at least"; Max on the next line
  // must be exact.
  EXPECT_GE(a.Percentile(95), 5000);
  EXPECT_EQ(a.Max(), 5000);
}

TEST(ProcReading, ParsesStatWithAwkwardCommandName) {
  // Field 2 holds blanks and a parenthesis; utime 250 and stime 50 ticks at 100 per second.
  const std::string stat =
      "4242 (voxmere) server) S 1 4242 4242 0 -1 4194560 1234 0 0 0 250 50 0 0 20 0 7 0 100 200000000 3000";
  // Cutting at the first closing parenthesis would shift the later fields. Read correctly, the
  // ticks give (250 + 50) / 100 = 3.0 seconds.
  auto cpu = ParseStatCpuSeconds(stat, 100);
  ASSERT_TRUE(cpu);
  EXPECT_DOUBLE_EQ(*cpu, 3.0);
  EXPECT_FALSE(ParseStatCpuSeconds("garbage", 100));
  // Starts like a real line but ends before the two time fields, so there is no result rather than
  // 0 seconds.
  EXPECT_FALSE(ParseStatCpuSeconds("1 (x) S 1 2", 100));
}

TEST(ProcReading, ParsesRssAndSamplesOwnProcess) {
  // VmPeak comes first with another figure, so taking the first kB value would give 900.
  EXPECT_EQ(ParseStatusRssKiB("Name:\tx\nVmPeak:\t 900 kB\nVmRSS:\t  12345 kB\n"), 12345);
  EXPECT_FALSE(ParseStatusRssKiB("Name:\tx\n"));
  auto self = SampleProcess(getpid());
  ASSERT_TRUE(self);
  EXPECT_GT(self->RssKiB, 0);
  EXPECT_GE(self->CpuSeconds, 0);
  // No process has the id -1; the sample must be empty, not filled with zeros.
  EXPECT_FALSE(SampleProcess(-1));
}

TEST(Addresses, ParsesHostsPortsAndTellsLoopback) {
  struct Case {
    const char* text;
    bool ok;
    const char* expected;
    bool loopback;
  };
  // A missing port becomes the default 8767 and a missing host becomes 127.0.0.1. Ports 0, 70000
  // and "x" are refused, and names under ".invalid" are reserved, so they do not resolve.
  const Case cases[] = {
      {"127.0.0.1", true, "127.0.0.1:8767", true},     {"127.0.0.5:9000", true, "127.0.0.5:9000", true},
      {":9001", true, "127.0.0.1:9001", true},         {"localhost:8768", true, "127.0.0.1:8768", true},
      {"10.1.2.3:8767", true, "10.1.2.3:8767", false}, {"127.0.0.1:0", false, "", false},
      {"127.0.0.1:70000", false, "", false},           {"127.0.0.1:x", false, "", false},
      {"no-such-host.invalid", false, "", false},
  };
  for (const Case& c : cases) {
    sockaddr_in address{};
    std::string error;
    const bool ok = ParseServerAddress(c.text, 8767, address, error);
    EXPECT_EQ(ok, c.ok) << c.text << ": " << error;
    if (!ok) {
      EXPECT_FALSE(error.empty()) << c.text;
      // A refused text has no address to compare; it just has to come with a message.
      continue;
    }
    EXPECT_EQ(AddressText(address), c.expected);
    EXPECT_EQ(IsLoopback(address), c.loopback) << c.text;
  }
  sockaddr_in address{};
  std::string error;
  EXPECT_FALSE(ParseServerAddress("no-such-host.invalid", 8767, address, error));
  EXPECT_NE(error.find("Unable to resolve hostname to ip number"), std::string::npos) << error;
}

TEST(Options, ParsesValuesFlagsAndRejectsUnknown) {
  // "--reference" is declared as a flag, so "host:1" after it is not its value but the one
  // positional word. "--talkers" does take the word that follows.
  const char* argv[] = {"tool", "--players=10", "--talkers", "1,2,4", "--reference", "host:1", "--text=a", "--text=b"};
  TOptions options;
  std::string error;
  ASSERT_TRUE(options.Parse(8, const_cast<char**>(argv), {"players", "talkers", "text"}, {"reference"}, error))
      << error;
  int64_t players = 0;
  EXPECT_TRUE(options.Integer("players", 1, 1, 100, players, error));
  EXPECT_EQ(players, 10);
  // The same 10 is now above the upper limit of 5, and the message must name the option.
  EXPECT_FALSE(options.Integer("players", 1, 1, 5, players, error));
  EXPECT_NE(error.find("--players"), std::string::npos);
  EXPECT_TRUE(options.Has("reference"));
  EXPECT_EQ(options.All("text"), (std::vector<std::string>{"a", "b"}));
  ASSERT_EQ(options.Positional().size(), 1u);
  std::vector<int64_t> talkers;
  EXPECT_TRUE(ParseIntegerList(options.Text("talkers"), 1, 10, talkers, error));
  EXPECT_EQ(talkers, (std::vector<int64_t>{1, 2, 4}));
  // The gap between the commas is an empty item, which is refused rather than skipped or read as
  // 0.
  EXPECT_FALSE(ParseIntegerList("1,,2", 1, 10, talkers, error));
  EXPECT_FALSE(ParseIntegerList("1,20", 1, 10, talkers, error));

  const char* bad[] = {"tool", "--nope"};
  TOptions other;
  EXPECT_FALSE(other.Parse(2, const_cast<char**>(bad), {"players"}, {}, error));
  EXPECT_NE(error.find("--nope"), std::string::npos);
  const char* missing[] = {"tool", "--players"};
  // The option is known, but it is the last word, so there is no value to take.
  EXPECT_FALSE(other.Parse(2, const_cast<char**>(missing), {"players"}, {}, error));
}

TEST(ProtocolTexts, LoginRefusalsUseResultCodeTexts) {
  struct Case {
    int32_t result;
    const char* contains;
  };
  const Case cases[] = {
      {-1, "Wrong Password"},
      {-2, "Server is full"},
      {-4, "Nickname already in use"},
      {-5, "Server does not support this client version"},
      {-6, "Unable to login. Your IP has been banned."},
      {-7, "This user is already logged in on the server"},
      {-21, "Bad Login (name and/or password wrong)"},
  };
  for (const Case& c : cases) {
    std::string text = LoginRefusalText(c.result, "");
    EXPECT_NE(text.find(c.contains), std::string::npos) << c.result << ": " << text;
    EXPECT_EQ(text.find('\n'), std::string::npos);
  }
  // The server's "\r\n" must become exactly one blank, or the phrase would not be found.
  EXPECT_NE(LoginRefusalText(-6, "You have been timebanned\r\nfor 5 minutes").find("timebanned for 5 minutes"),
            std::string::npos);
  EXPECT_EQ(ResultText(-11).find('\n'), std::string::npos);
  // A code without a message falls back to its number.
  EXPECT_EQ(ResultText(-99999), "error -99999");
}

// Takes the packet over; the returned command holds its bytes in a vector of its own, so it stays
// valid after the packet is gone.
TCommand CommandOf(TPacketPtr packet) {
  TCommand c;
  TCommand::FromPacket(*packet, c);
  return c;
}

// The steps build on each other: the list supplies the channel names, the entry supplies "bob",
// and the later lines need both from the book.
TEST(Protocol, NameBookFollowsNotificationsAndDescribesThem) {
  TNameBook names;
  TPacketPtr list = NewCommandPacket(tcChannelList, 1, 2);
  // The entry count, which ParseChannelList reads at offset 24; the loop then writes the fields in
  // the order it reads them.
  list->WriteU32(2);
  for (int id : {1, 2}) {
    list->WriteI32(id);
    list->WriteU16(id == 1 ? chfDefault : chfUnregistered);
    list->WriteI16(0);
    list->WriteI32(-1);
    list->WriteI16(0);
    list->WriteU16(16);
    list->WriteCString(id == 1 ? "Default" : "Lobby");
    list->WriteCString("");
    list->WriteCString("");
  }
  names.Apply(CommandOf(std::move(list)));
  ASSERT_EQ(names.Channels.size(), 2u);
  EXPECT_EQ(names.ChannelName(2), "Lobby");

  TPacketPtr entered = NewCommandPacket(100, 1, 2);
  entered->WriteU32(5);
  entered->WriteI32(1);
  entered->WriteU16(0);
  entered->WriteU16(0);
  entered->WriteU16(0);
  entered->WriteShortString("bob", 29);
  TCommand e = CommandOf(std::move(entered));
  // Applied before it is described, but the line takes the player's name from the command and
  // needs the book just for the channel.
  names.Apply(e);
  EXPECT_EQ(DescribeCommand(e, names), "player \"bob\" (id 5) entered, in channel \"Default\"");

  TPacketPtr switched = NewCommandPacket(103, 1, 2);
  switched->WriteU32(5);
  // The old channel comes first, then the new one; swapping them would leave the player in channel
  // 1.
  switched->WriteI32(1);
  switched->WriteI32(2);
  switched->WriteU16(0);
  TCommand s = CommandOf(std::move(switched));
  // Moving the player first does not change the description, since both channels are read from the
  // command.
  names.Apply(s);
  EXPECT_EQ(names.Players.at(0).ChannelID, 2);
  EXPECT_EQ(DescribeCommand(s, names), "player \"bob\" switched from channel \"Default\" to \"Lobby\"");

  TPacketPtr text = NewCommandPacket(130, 1, 2);
  text->WriteU32(5);
  text->WriteU8(ttChannel);
  // The name is "bob", but its field takes the full 30 bytes; otherwise the text would not be
  // found at 59.
  text->WriteShortString("bob", 29);
  text->WriteCString("hello there");
  EXPECT_EQ(DescribeCommand(CommandOf(std::move(text)), names), "text from \"bob\" (to channel): hello there");

  // -1009 travels as the unsigned 64527 and must read back as negative to count as an error reply.
  TPacketPtr refusal = NewCommandPacket(static_cast<uint16_t>(-1009), 1, 2);
  refusal->WriteU16(201);
  refusal->WriteU32(7);
  EXPECT_EQ(DescribeCommand(CommandOf(std::move(refusal)), names),
            "error reply to command 201: Insufficient permission rights! (-1009)");
}

TEST(DatagramReader, ReadsBatchesWithArrivalTimes) {
  int pair[2];
  // Datagram sockets keep the five sends apart, and non-blocking mode lets the last Read return
  // when nothing is queued.
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_DGRAM | SOCK_NONBLOCK, 0, pair), 0);
  for (int i = 0; i < 5; ++i) {
    uint8_t byte = static_cast<uint8_t>(i);
    ASSERT_EQ(send(pair[1], &byte, 1, 0), 1);
  }
  TDatagramReader reader(2, 64);
  std::vector<uint8_t> seen;
  // Taken after the sends, so the check below requires arrival times from the reading, not from
  // the sending.
  const int64_t before = RealtimeNs();
  int n = reader.Read(
      pair[0],
      [&](const uint8_t* data, size_t size, int64_t arrival) {
        // ASSERT leaves just the callback on failure, which keeps data[0] from being read when the
        // size is wrong.
        ASSERT_EQ(size, 1u);
        EXPECT_GE(arrival, before);
        seen.push_back(data[0]);
      },
      4);
  // Five are queued but the limit is 4; the fifth must stay in the socket for the next call, not
  // be lost.
  EXPECT_EQ(n, 4);
  EXPECT_EQ(seen, (std::vector<uint8_t>{0, 1, 2, 3}));
  n = reader.Read(
      pair[0], [&](const uint8_t* data, size_t, int64_t) { seen.push_back(data[0]); }, 100);
  EXPECT_EQ(n, 1);
  EXPECT_EQ(reader.Read(
                pair[0], [](const uint8_t*, size_t, int64_t) {}, 100),
            0);
  close(pair[0]);
  close(pair[1]);
}

}  // namespace
}  // namespace vx::tools
