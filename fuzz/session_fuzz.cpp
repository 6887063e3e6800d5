// Fuzz target of the session layer: arbitrary command, maintenance and voice
// datagrams for the session handlers of a virtual server whose players are
// already in place (session_world.h), with the clock moving. Where the
// transport target stops at the packet buffer, this one reaches every
// handler's parsing and every reply path.
//
// Input: a series of at most 24 records, each one operation byte and its
// fields; after every record the world is pumped until it is quiet. The low three bits of
// the operation byte choose what happens, the next three bits the client slot
// (0-3 standing players, 4-7 clients the input logs in):
//   0, 1  command: [code selector u8 (>= 0xF0: then a raw u16 code)] [length u16] [payload]
//   2     voice:   [target u8] [attr u8] [length u16] [data]
//   3     raw datagram straight to the server's buffer:
//         [flags u8] [length u16] [bytes]; flag 1 writes the slot's ids into the
//         header, 2 the next command sequence the server expects, 4 a correct CRC,
//         8 sends from a stranger's address instead of the slot's
//   4     login from the slot (a fresh client): [flags u8] [patch count u8]
//         [offset u8, length u8, bytes]...; flag 1 account login (name [u8]),
//         2 wrong password, 4 guest name, 8 join after the reply (channel [u8])
//   5     clock: [u8] below 200: that many 10 ms, else (value - 199) x 3 s
//   6     external command: [code u8] [param1 i32] [param2 i32] [privileges u16] [text length u8] [text]
//   7     the slot's client turns deaf (or hears again): it drops what the server sends
// Lengths are taken modulo a bound and cut to what the input still holds.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <iterator>
#include <string>
#include <vector>

#include "client/protocol.h"
#include "fuzz_input.h"
#include "session_oracle.h"
#include "session_world.h"

namespace {

using namespace vx;
using namespace vx::fuzz;

// An input is a session of at most this many records; the rest of it is ignored. Longer sessions reached
// no more of the code in trial runs, and cost as much per record: the bound keeps an execution short as
// the fuzzer's inputs grow towards their maximum length.
constexpr int kMaxRecords = 24;

TRecord Command(int slot, TInput& in) {
  const auto& codes = TSessionWorld::CommandCodes();
  const uint8_t selector = in.U8();
  TRecord r;
  r.Slot = slot;
  r.Code = selector >= 0xF0 ? in.U16() : static_cast<uint16_t>(codes[selector % codes.size()]);
  const size_t length = in.U16() % 8192;  // up to 15 fragments: texts far beyond every limit
  r.Payload = in.Bytes(length);
  return r;
}

void Voice(TSessionWorld& world, int slot, TInput& in) {
  const uint8_t target = in.U8() % 4;  // 3: a target without a relay
  const uint8_t attr = in.U8();
  const size_t length = in.U16() % 2048;
  world.SendVoice(slot, target, attr, in.Bytes(length));
}

void Raw(TSessionWorld& world, TRecord& r, uint8_t flags, std::vector<uint8_t> bytes) {
  const int slot = r.Slot;
  auto packet = std::make_unique<TPacket>();
  packet->LoadFromBuffer(bytes.data(), static_cast<int32_t>(bytes.size()));
  TSimClient* c = world.Client(slot);
  uint32_t connectionId = 0, nextCommandIn = 0;
  const bool known = c && world.ServerConnection(c->Key, connectionId, nextCommandIn);
  if ((flags & 1) && known && packet->Size() >= wire::any_header::PlayerID.End()) {
    wire::any_header::ConnectionID.Put(packet->Memory(), connectionId);
    wire::any_header::PlayerID.Put(packet->Memory(), c->Key);
  }
  if ((flags & 2) && known && packet->IsCommand()) packet->CommandHeader().SetSequenceNr(nextCommandIn);
  if ((flags & 4) && (packet->IsCommand() || packet->IsMaintenance())) packet->UpdateCRC();
  const bool stranger = (flags & 8) || !c;
  // Its sequence numbers may now be taken: what the server acknowledged no longer tells what it sent.
  if (c && (!stranger || ((flags & 1) && known))) c->Forged = true;
  world.Inject(std::move(packet), stranger ? TSessionWorld::StrangerIP(slot) : c->IP,
               stranger ? static_cast<uint16_t>(6000 + slot) : c->Port);
}

void Login(TSessionWorld& world, int slot, TInput& in) {
  const uint8_t flags = in.U8();
  client::TLoginRequest request;
  request.NickName = "fuzz" + std::to_string(slot);
  if (flags & 1) {
    const uint8_t account = in.U8() % 3;
    request.Account = true;
    request.LoginName = kAccountNames[account];
    request.Password = (flags & 2) ? "wrong" : kAccountPasswords[account];
  }
  request.GuestName = (flags & 4) != 0;
  TPacketPtr packet = client::BuildLoginRequest(request);
  for (uint8_t patches = in.U8() % 4; patches > 0; --patches) {
    const int32_t offset = in.U8() % client::kLoginRequestSize;
    std::vector<uint8_t> bytes = in.Bytes(in.U8() % 32);
    packet->SetPosition(offset);
    packet->Write(bytes.data(), static_cast<int32_t>(bytes.size()));
  }
  std::unique_ptr<client::TJoinRequest> join;
  if (flags & 8) {
    join = std::make_unique<client::TJoinRequest>();
    const uint8_t channel = in.U8();
    join->Channel = kChannelNames[channel % std::size(kChannelNames)];
    if (channel & 0x40) join->SubChannel = "Sub";
    if (channel & 0x80) join->Password = kLockedPassword;
  }
  world.Login(slot, std::move(packet), std::move(join));
}

void External(TSessionWorld& world, TSessionOracle& oracle, TRecord& r, TInput& in) {
  TExternalCommand command;
  command.CommandCode = in.U8() % 16;
  command.CommandParam1 = r.Params[0] = static_cast<int32_t>(in.U32());
  command.CommandParam2 = r.Params[1] = static_cast<int32_t>(in.U32());
  command.CommandPrivileges = in.U16();
  std::vector<uint8_t> text = in.Bytes(in.U8() % 64);
  command.CommandText.assign(text.begin(), text.end());
  command.CommandUser = "fuzz";
  oracle.Before(r);
  world.External(command);
}

// The raw record's fields, read before the oracle looks at the world; the code of a command it holds.
TRecord ReadRaw(int slot, TInput& in, uint8_t& flags, std::vector<uint8_t>& bytes) {
  flags = in.U8();
  bytes = in.Bytes(in.U16() % 4096);
  TRecord r;
  r.Kind = TRecord::Raw;
  r.Slot = slot;
  // With the slot's ids in it, a datagram from a stranger's address is the slot's player's all the same.
  r.Stranger = (flags & 8) && !((flags & 1) && bytes.size() >= wire::any_header::PlayerID.End());
  if (bytes.size() >= CommandHeaderSize && (bytes[0] | (bytes[1] << 8)) == pcCommand) {
    TPacket packet;
    packet.LoadFromBuffer(bytes.data(), static_cast<int32_t>(bytes.size()));
    r.Code = packet.CommandHeader().PacketType();
    r.Payload.assign(bytes.begin() + CommandHeaderSize, bytes.end());
  }
  return r;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static TSessionWorld world;
  world.Reset();
  TSessionOracle oracle(world);
  TInput in(data, size);
  for (int records = 0; !in.Empty() && records < kMaxRecords; ++records) {
    const uint8_t op = in.U8();
    const int slot = (op >> 3) % kSlots;
    TRecord r;
    r.Slot = slot;
    switch (op & 7) {
      case 0:
      case 1:
        r = Command(slot, in);
        oracle.Before(r);
        world.SendCommand(slot, r.Code, r.Payload);
        break;
      case 2:
        r.Kind = TRecord::Voice;
        oracle.Before(r);
        Voice(world, slot, in);
        break;
      case 3: {
        uint8_t flags = 0;
        std::vector<uint8_t> bytes;
        r = ReadRaw(slot, in, flags, bytes);
        if (!world.Client(slot)) r.Stranger = true;
        oracle.Before(r);
        Raw(world, r, flags, std::move(bytes));
        break;
      }
      case 4:
        r.Kind = TRecord::Login;
        oracle.Before(r);
        Login(world, slot, in);
        break;
      case 5: {
        r.Kind = TRecord::Clock;
        oracle.Before(r);
        const uint8_t v = in.U8();
        world.Advance(v < 200 ? v * 10 : (v - 199) * 3000);
        break;
      }
      case 6:
        r.Kind = TRecord::External;
        External(world, oracle, r, in);  // reads its fields first: the oracle needs the ids it names
        break;
      default:
        // Only the client changes: the server has nothing to do and the oracle nothing new to see.
        if (TSimClient* c = world.Client(slot)) c->Deaf = !c->Deaf;
        continue;
    }
    world.Pump();
    oracle.After();
  }
  return 0;
}
