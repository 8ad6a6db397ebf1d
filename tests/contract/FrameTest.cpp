// The frame's side of the host contract, driven through the host layer.
#include <gtest/gtest.h>

#include <xmmintrin.h>
#include <cstdint>
#include <cstring>

#include "AllocationCounter.h"
#include "HostRecord.h"
#include "ProbeHost.h"
#include "SeEvent.h"

using modhost::Instance;
using modhost::InstanceSetup;

// The host layer keeps its own offsets and record types, so the two sides can drift apart without
// a compile error; this compares them field by field.
TEST(HostRecord, LayoutIsWhatTheHostReadsByOffset) {
  EXPECT_EQ(offsetof(HostRecord, magic), modhost::RecordLayout::kMagic);
  EXPECT_EQ(offsetof(HostRecord, dispatcher), modhost::RecordLayout::kDispatcher);
  EXPECT_EQ(offsetof(HostRecord, object), modhost::RecordLayout::kObject);
  EXPECT_EQ(offsetof(HostRecord, version), modhost::RecordLayout::kVersion);
  EXPECT_EQ(offsetof(HostRecord, process), modhost::RecordLayout::kProcess);
  EXPECT_EQ(sizeof(PinInfo), sizeof(modhost::PinInfoRecord));
  EXPECT_EQ(kSeEventHostBytes, sizeof(modhost::EventRecord));
  // The fixed byte counts hold only where pointers take four bytes; on other platforms just the
  // agreement of both sides is checked.
  if (sizeof(void*) == 4) {
    EXPECT_EQ(sizeof(HostRecord), 108u);
    EXPECT_EQ(sizeof(PinInfo), 32u);
    EXPECT_EQ(kSeEventHostBytes, 20u);
  }
}

TEST(HostRecord, EveryInstanceHasItsOwnRecord) {
  ProbeHost a;
  ProbeHost b;
  EXPECT_NE(a.instance->Record(), b.instance->Record());
  EXPECT_NE(a.instance->Object(), b.instance->Object());
  for (ProbeHost* h : {&a, &b}) {
    EXPECT_EQ(h->instance->Magic(), 0x5345507B);
    EXPECT_EQ(h->instance->Version(), 1);
    unsigned char bytes[4];
    std::memcpy(bytes, h->instance->Record(), 4);
    // The magic number 0x5345507B lies in memory lowest byte first, as 7B 50 45 53, which reads as
    // these four characters.
    EXPECT_EQ(std::string(reinterpret_cast<char*>(bytes), 4), "{PES");
    // Every byte the constructor does not write is zero.
    const auto* record = static_cast<const unsigned char*>(h->instance->Record());
    // Checks the half-open range from `from` up to but not including `to`, so the end of one field
    // and the start of the next can be passed as they are.
    auto expectZero = [&](size_t from, size_t to) {
      for (size_t i = from; i < to; ++i) EXPECT_EQ(record[i], 0) << "byte " << i;
    };
    expectZero(modhost::RecordLayout::kDispatcher + sizeof(void*), modhost::RecordLayout::kObject);
    expectZero(modhost::RecordLayout::kObject + sizeof(void*), modhost::RecordLayout::kVersion);
    expectZero(modhost::RecordLayout::kProcess + sizeof(void*), sizeof(HostRecord));
  }
}

TEST(Dispatcher, AnswersVersionIdleAndUnknownOpcodes) {
  ProbeHost h;
  Instance& in = *h.instance;
  EXPECT_EQ(in.Dispatch(kOpGetVersion), 1000);
  EXPECT_EQ(in.Dispatch(kOpIsIdle), 1);
  // An unknown opcode is answered with 0 and has no other effect that the caller would have to
  // handle.
  for (int op : {12, 13, 99, -1}) EXPECT_EQ(in.Dispatch(op), 0) << op;
  in.Open();
  EXPECT_EQ(in.Dispatch(kOpGetVersion), 1000);
  // The event is due at 100. The first block covers frames 0 to 63 and leaves it queued, so the
  // instance is still busy; the second covers 64 to 127 and delivers it, after which the queue is
  // empty.
  in.SetEnum(ProbeModule::kEnum, 1, 100);
  EXPECT_EQ(in.Dispatch(kOpIsIdle), 0);
  in.Process(64);
  EXPECT_EQ(in.Dispatch(kOpIsIdle), 0);
  in.Process(64);
  EXPECT_EQ(in.Dispatch(kOpIsIdle), 1);
}

TEST(Dispatcher, CloseDestroysTheInstanceAndAnswersOne) {
  probeLog = {};
  // Built without ProbeHost, since the close request destroys the object and a host wrapper would
  // go on to use it. The callback answers 0 to everything.
  void* record = ProbeEntry([](void*, int32_t, int32_t, int32_t, void*, float) -> intptr_t { return 0; });
  // Fetched through the record, as a host does; after the call below the record is gone together
  // with the instance that contains it.
  auto dispatch = reinterpret_cast<HostRecord*>(record)->dispatcher;
  EXPECT_EQ(dispatch(static_cast<HostRecord*>(record), kOpClose, 0, 0, nullptr, 0.0f), 1);
  EXPECT_TRUE(probeLog.destroyed);
}

TEST(Open, BindsEveryPinByDatatypeAndTheCopiesOfTheLast) {
  ProbeHost h(Blocks64(2));
  h.instance->Open();
  // Asked about every index up to the count once, then the last described again.
  EXPECT_EQ(probeLog.described, (std::vector<int32_t>{0, 1, 2, 3, 4, 5, 6, 5}));
  ProbeModule& m = h.Module();
  // Six described pins plus the two further copies that Blocks64(2) adds.
  ASSERT_EQ(m.PinCount(), 8);
  EXPECT_EQ(m.GetPin(ProbeModule::kEnum)->Variable(), &m.enumVar);
  EXPECT_EQ(m.GetPin(ProbeModule::kAudio)->Variable(), &m.audioVar);
  EXPECT_EQ(m.audioVar, h.instance->Buffer(ProbeModule::kAudio));
  for (int32_t copy : {5, 6, 7}) {
    SEPin* pin = m.GetPin(copy);
    ASSERT_NE(pin->Variable(), nullptr);
    // A copy's variable is the pin's own storage, which holds the buffer address the host gave, so
    // one more dereference leads to the buffer.
    EXPECT_EQ(*static_cast<float**>(pin->Variable()), h.instance->Buffer(copy)) << copy;
    EXPECT_EQ(pin->Status(), kStatic);
  }
}

TEST(Open, NoPinDescribedLeavesEveryPinUnbound) {
  ProbeHost h(Blocks64(0));
  // The setting is shared by all probes, so it is switched on only around Open and does not reach
  // into other tests.
  probeConfig.describeNothing = true;
  h.instance->Open();
  probeConfig.describeNothing = false;
  // Index 0 is declined, so the last described index works out as 0 - 1 = -1, and that is asked
  // about next.
  EXPECT_EQ(probeLog.described, (std::vector<int32_t>{0, -1}));
  ProbeModule& m = h.Module();
  for (int32_t i = 0; i < m.PinCount(); ++i) {
    EXPECT_EQ(m.GetPin(i)->Variable(), nullptr);
    // Even without a variable each pin keeps its place in the array and its own index.
    EXPECT_EQ(m.GetPin(i)->Index(), i);
  }
}

TEST(Open, AHostCountOfZeroStillAsksAboutIndexZero) {
  probeLog = {};
  // A host that answers 0 to every request and therefore reports no pins at all.
  void* record = ProbeEntry([](void*, int32_t, int32_t, int32_t, void*, float) -> intptr_t { return 0; });
  auto* r = static_cast<HostRecord*>(record);
  r->dispatcher(r, kOpOpen, 0, 0, nullptr, 0.0f);
  EXPECT_EQ(probeLog.described, (std::vector<int32_t>{0, -1}));
  EXPECT_EQ(static_cast<SEModule_base*>(r->object)->PinCount(), 0);
  // Events for pins the host never reported are ignored.
  SeEvent e{0, kEventPinChange, kStep, 1, reinterpret_cast<void*>(intptr_t{3}), nullptr};
  r->dispatcher(r, kOpQueueEvent, 0, 0, &e, 0.0f);
  r->process(r, 0, 16);
  EXPECT_TRUE(probeLog.changes.empty());
  r->dispatcher(r, kOpClose, 0, 0, nullptr, 0.0f);
}

TEST(Pins, ChangesAreWrittenByDatatype) {
  ProbeHost h(Blocks64(0));
  Instance& in = *h.instance;
  in.Open();
  ProbeModule& m = h.Module();
  float* audioBefore = m.audioVar;
  // All sixteen low bits are set, which read as a signed 16-bit enum gives -1.
  in.SetEnum(ProbeModule::kEnum, 65535);
  // The low byte of 256 is zero, so a plain cast to a byte would store 0; any nonzero value has to
  // become 1.
  in.SetEnum(ProbeModule::kBool, 256);
  // 0x3F800000 is the bit pattern of 1.0f. It is queued raw so that a float pin can be given the
  // status Streaming.
  in.QueueRaw({0, 0, kStreaming, 0x3F800000, reinterpret_cast<void*>(intptr_t{ProbeModule::kFloat})});
  in.SetStream(ProbeModule::kAudio);
  in.SetText(ProbeModule::kText, "hello");
  in.Process(64);
  EXPECT_EQ(m.enumVar, -1);
  EXPECT_EQ(m.boolVar, 1);
  EXPECT_EQ(m.floatVar, 1.0f);
  // An audio change brings a new status only; the variable must go on pointing at the same buffer.
  EXPECT_EQ(m.audioVar, audioBefore);
  ASSERT_NE(m.textVar, nullptr);
  EXPECT_STREQ(m.textVar, "hello");
  ASSERT_EQ(probeLog.changes.size(), 5u);
  // Step is seen inside the handler only; Streaming stays.
  EXPECT_EQ(probeLog.changes[0].statusInside, kStep);
  EXPECT_EQ(m.GetPin(ProbeModule::kEnum)->Status(), kStatic);
  // Entry 2 is the float pin, the third change queued; changes with equal time stamps arrive in
  // the order in which they were queued.
  EXPECT_EQ(probeLog.changes[2].statusInside, kStreaming);
  EXPECT_EQ(m.GetPin(ProbeModule::kFloat)->Status(), kStreaming);
  EXPECT_EQ(m.GetPin(ProbeModule::kAudio)->Status(), kStreaming);
}

TEST(Pins, TransmitStatusAndConnectionReachTheHost) {
  ProbeHost h(Blocks64(1));
  Instance& in = *h.instance;
  in.SetConnected(ProbeModule::kAudio, true);
  in.Open();
  ProbeModule& m = h.Module();
  EXPECT_TRUE(m.GetPin(ProbeModule::kAudio)->IsConnected());
  EXPECT_FALSE(m.GetPin(ProbeModule::kFloat)->IsConnected());
  m.GetPin(6)->TransmitStatus(1234, kStreaming);
  ASSERT_EQ(in.StatusHistory(6).size(), 1u);
  // The time travels to the host in the pointer argument of the callback, so this also shows that
  // it survives the conversion.
  EXPECT_EQ(in.StatusHistory(6)[0].time, 1234u);
  EXPECT_EQ(in.StatusHistory(6)[0].status, kStreaming);
}

// One block of 64 frames that starts at clock 1000: the events queued for it, the stretches the
// block routine should be called for, and the clock at each delivery. Event times are absolute,
// not relative to the block.
struct BlockCase {
  const char* name;
  std::vector<uint32_t> eventTimes;
  std::vector<ProbeLog::Stretch> stretches;
  std::vector<uint32_t> deliveredAt;
};

class BlockDriver : public ::testing::TestWithParam<BlockCase> {};

TEST_P(BlockDriver, SplitsTheBlockAtEveryEvent) {
  const BlockCase& c = GetParam();
  ProbeHost h(Blocks64(0), 1000);
  h.instance->Open();
  // Queued in the order the case lists them, which need not be the order of their times.
  for (uint32_t t : c.eventTimes) h.instance->SetEnum(ProbeModule::kEnum, 1, t);
  h.instance->Process(64);
  ASSERT_EQ(probeLog.stretches.size(), c.stretches.size());
  for (size_t i = 0; i < c.stretches.size(); ++i) {
    EXPECT_EQ(probeLog.stretches[i].offset, c.stretches[i].offset) << i;
    EXPECT_EQ(probeLog.stretches[i].frames, c.stretches[i].frames) << i;
    EXPECT_EQ(probeLog.stretches[i].clock, c.stretches[i].clock) << i;
  }
  std::vector<uint32_t> delivered;
  for (const auto& ch : probeLog.changes) delivered.push_back(ch.clock);
  EXPECT_EQ(delivered, c.deliveredAt);
  // The clock moves on by the whole block, 1000 + 64, however many stretches it was cut into.
  EXPECT_EQ(h.Module().SampleClock(), 1064u);
}

// An event at 1010 cuts the 64 frames into 10 and 54; events at 1010 and 1030 cut them into 10, 20
// and 34. An event on the first frame makes no empty stretch before it, two at the same time make
// only one cut, and 1064 is the first frame of the next block, so that event stays queued.
INSTANTIATE_TEST_SUITE_P(
    Cases, BlockDriver,
    ::testing::Values(
        BlockCase{"NoEvents", {}, {{0, 64, 1000}}, {}},
        BlockCase{"AtFirstFrame", {1000}, {{0, 64, 1000}}, {1000}},
        BlockCase{"Inside", {1010}, {{0, 10, 1000}, {10, 54, 1010}}, {1010}},
        BlockCase{"SameTimeTwice", {1010, 1010}, {{0, 10, 1000}, {10, 54, 1010}}, {1010, 1010}},
        BlockCase{"OutOfOrder", {1030, 1010}, {{0, 10, 1000}, {10, 20, 1010}, {30, 34, 1030}}, {1010, 1030}},
        BlockCase{"AtNextBlock", {1064}, {{0, 64, 1000}}, {}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(BlockDriver, EventsAtTheSameTimeKeepTheirQueueOrder) {
  ProbeHost h(Blocks64(0));
  h.instance->Open();
  h.instance->SetEnum(ProbeModule::kBool, 1, 5);
  h.instance->SetEnum(ProbeModule::kEnum, 1, 5);
  h.instance->SetFloat(ProbeModule::kFloat, 1.0f, 5);
  h.instance->Process(64);
  ASSERT_EQ(probeLog.changes.size(), 3u);
  EXPECT_EQ(probeLog.changes[0].index, ProbeModule::kBool);
  EXPECT_EQ(probeLog.changes[1].index, ProbeModule::kEnum);
  EXPECT_EQ(probeLog.changes[2].index, ProbeModule::kFloat);
}

TEST(BlockDriver, BufferOffsetIsPassedOn) {
  ProbeHost h(Blocks64(0));
  h.instance->Open();
  h.instance->SetEnum(ProbeModule::kEnum, 1, 8);
  // Frames are counted from the clock and not from the buffer offset: the event at clock 8 ends
  // the first stretch after 8 frames, so the second starts at offset 16 + 8 = 24 with 32 - 8 = 24
  // frames left.
  h.instance->ProcessRaw(16, 32);
  ASSERT_EQ(probeLog.stretches.size(), 2u);
  EXPECT_EQ(probeLog.stretches[0].offset, 16);
  EXPECT_EQ(probeLog.stretches[1].offset, 24);
  EXPECT_EQ(probeLog.stretches[1].frames, 24);
}

TEST(BlockDriver, ResumeBringsOverdueEventsToTheNewClock) {
  ProbeHost h(Blocks64(0), 1000);
  Instance& in = *h.instance;
  in.Open();
  in.SetEnum(ProbeModule::kEnum, 1, 2000);
  // The host's clock jumps past the event at 2000, as it does when an instance sleeps. The
  // instance takes over the new clock only with the resume request.
  in.SetClock(5000);
  in.Dispatch(kOpResume);
  EXPECT_EQ(h.Module().SampleClock(), 5000u);
  in.Process(64);
  ASSERT_EQ(probeLog.changes.size(), 1u);
  EXPECT_EQ(probeLog.changes[0].clock, 5000u);
  ASSERT_EQ(probeLog.stretches.size(), 1u);
  // The overdue event is due at the first frame, so the block is not split; a stretch computed
  // from 2000 - 5000 would be negative.
  EXPECT_EQ(probeLog.stretches[0].clock, 5000u);
  EXPECT_EQ(probeLog.stretches[0].frames, 64);
}

TEST(BlockDriver, EventsQueuedBeforeOpenAreDeliveredByTheFirstBlock) {
  ProbeHost h(Blocks64(0));
  // Pin values arrive as events before the instance is opened.
  SeEvent e{3, kEventPinChange, kStep, 5, reinterpret_cast<void*>(intptr_t{ProbeModule::kEnum}), nullptr};
  // Goes through the plain request because the instance is not open yet; the time stamp 3 must
  // still be honoured by the first block, which starts at 0.
  h.instance->Dispatch(kOpQueueEvent, 0, 0, &e);
  h.instance->Open();
  h.instance->Process(64);
  ASSERT_EQ(probeLog.changes.size(), 1u);
  EXPECT_EQ(probeLog.changes[0].clock, 3u);
  EXPECT_EQ(h.Module().enumVar, 5);
}

// Arms or disarms the allocation counter on this thread. Outside UBSan's null
// check: the linker rewrites the thread-local access into a form that leaves
// the check reading stale flags, so it reports a store through null.
namespace {
__attribute__((no_sanitize("undefined"))) void ArmCounter(bool on) { allocationcounter::counting = on; }
}  // namespace

TEST(BlockDriver, AnEventWhoseCopyCannotBeAllocatedIsDropped) {
  // The probe is built into this program, so the counter makes the frame's
  // own allocations fail on every platform. The frame keeps a pool of
  // copies first: events of a kind nobody receives, stamped at frame 0, use
  // it up until a copy has to be allocated, and every allocation fails.
  ProbeHost h(Blocks64(0));
  Instance& in = *h.instance;
  in.Open();
  constexpr int32_t kNobody = 99;  // an event kind delivered to nobody
  SeEvent filler{0, kNobody, 0, 0, nullptr, nullptr};
  SeEvent e{10, kEventPinChange, kStep, 5, reinterpret_cast<void*>(intptr_t{ProbeModule::kEnum}), nullptr};
  allocationcounter::allocations = 0;
  // Every allocation fails from the first one counted, with no upper end.
  allocationcounter::failFrom = 1;
  allocationcounter::failTo = INT64_MAX;
  ArmCounter(true);
  int32_t fillers = 0;
  // Ends at the first filler that finds the pool used up and has to ask the heap. The limit of
  // 100000 only keeps the loop finite should that never happen.
  while (allocationcounter::allocations == 0 && fillers < 100000) {
    // A queued filler and a dropped one get the same answer, so the host cannot tell from it that
    // an event was lost.
    EXPECT_EQ(in.Dispatch(kOpQueueEvent, 0, 0, &filler), 0);
    ++fillers;
  }
  const intptr_t answer = in.Dispatch(kOpQueueEvent, 0, 0, &e);
  // Only the queueing above is meant to fail, so the counter goes off before the block and the
  // checks run.
  ArmCounter(false);
  allocationcounter::failFrom = 0;
  allocationcounter::failTo = -1;
  EXPECT_EQ(answer, 0);
  // The last filler made the first request, so the event's own request must be at least the
  // second.
  EXPECT_GT(allocationcounter::allocations, 1) << "the event's copy was asked for";
  in.Process(64);
  // Nothing is left: an event for frame 10 would have been delivered.
  EXPECT_EQ(in.Dispatch(kOpIsIdle), 1);
  EXPECT_TRUE(probeLog.changes.empty());
  EXPECT_EQ(h.Module().enumVar, 7);
  // The queue still works: a later event arrives at its time.
  in.SetEnum(ProbeModule::kEnum, 3, 100);
  in.Process(64);
  ASSERT_EQ(probeLog.changes.size(), 1u);
  EXPECT_EQ(probeLog.changes[0].clock, 100u);
  EXPECT_EQ(h.Module().enumVar, 3);
}

// MXCSR fields: the six sticky exception flags, and the mode the module code
// runs under (round to nearest, flush-to-zero, denormals-are-zero, every
// exception masked).
constexpr uint32_t kMxcsrFlags = 0x3Fu;
// Both rounding bits, 0x6000, stay clear, which selects round to nearest.
constexpr uint32_t kModuleMxcsr = 0x8000u | 0x1F80u | 0x0040u;

TEST(FloatControl, EntriesRunInTheModulesModeAndRestoreTheCallers) {
  const uint32_t saved = _mm_getcsr();
  // Hosts that leave round down, round toward zero with flush-to-zero, or
  // denormals-are-zero with round up behind.
  for (uint32_t host : {0x1F80u | 0x2000u, 0x1F80u | 0x6000u | 0x8000u, 0x1F80u | 0x4000u | 0x0040u}) {
    ProbeHost h(Blocks64(0));
    _mm_setcsr(host);
    // Run under the host's mode, so the value the probe logs inside shows whether the entry
    // switched it, and the value read right after shows whether it was put back.
    h.instance->Open();
    const uint32_t afterOpen = _mm_getcsr();
    h.instance->SetEnum(ProbeModule::kEnum, 1, 10);
    h.instance->Process(64);
    const uint32_t afterProcess = _mm_getcsr();
    // Restored before the checks, so that the test framework and the next pass do not run under
    // the odd mode.
    _mm_setcsr(saved);
    // The sticky flags are left out of the comparison, since ordinary arithmetic may set them at
    // any time.
    EXPECT_EQ(probeLog.openMxcsr & ~kMxcsrFlags, kModuleMxcsr) << std::hex << host;
    EXPECT_EQ(probeLog.processMxcsr & ~kMxcsrFlags, kModuleMxcsr) << std::hex << host;
    EXPECT_EQ(afterOpen & ~kMxcsrFlags, host) << std::hex << host;
    EXPECT_EQ(afterProcess & ~kMxcsrFlags, host) << std::hex << host;
  }
}

#ifndef SE_SDK_ASSERTIONS
// Without the contract checks a breach is survived: nothing wrapped, negative
// or empty is processed.
TEST(ContractBreach, EmptyOrNegativeBlocksProcessNothing) {
  ProbeHost h(Blocks64(0), 1000);
  h.instance->Open();
  h.instance->ProcessRaw(0, 0);
  h.instance->ProcessRaw(0, -5);
  EXPECT_TRUE(probeLog.stretches.empty());
  // A negative count must not move the clock back either, or later events would be timed against a
  // wrong clock.
  EXPECT_EQ(h.Module().SampleClock(), 1000u);
}

TEST(ContractBreach, AnEventForThePastTakesEffectAtTheClock) {
  ProbeHost h(Blocks64(0), 1000);
  h.instance->Open();
  h.instance->QueueRaw(
      {10, kEventPinChange, kStep, 1, reinterpret_cast<void*>(intptr_t{ProbeModule::kEnum})});
  h.instance->Process(64);
  ASSERT_EQ(probeLog.changes.size(), 1u);
  EXPECT_EQ(probeLog.changes[0].clock, 1000u);
  ASSERT_EQ(probeLog.stretches.size(), 1u);
  // The event is treated as due at frame 0, so the block stays whole. Taken as unsigned, 10 - 1000
  // would wrap to a huge distance and the event would seem to lie far ahead.
  EXPECT_EQ(probeLog.stretches[0].frames, 64);
}

TEST(ContractBreach, EventsForUnknownPinsAreIgnored) {
  ProbeHost h(Blocks64(0));
  h.instance->Open();
  // Below the first pin, just past the last one (pins 0 to 5 exist here), and far outside.
  for (intptr_t pin : {intptr_t{-1}, intptr_t{6}, intptr_t{1} << 20}) {
    h.instance->QueueRaw({0, kEventPinChange, kStep, 1, reinterpret_cast<void*>(pin)});
  }
  h.instance->QueueRaw({0, 77, 0, 0, nullptr});  // unknown kind
  h.instance->Process(64);
  EXPECT_TRUE(probeLog.changes.empty());
}
#endif
