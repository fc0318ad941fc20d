/*
 * Drives a BootloaderConnection against a ScriptedBootloader over a scripted link and checks the
 * exact request stream it sends, the bytes the fake device ends up holding, and the text of each
 * failure. The transfer helper follows the update order: create the connection, send the init
 * packet as a command object, then send the image as data objects. It stops at the first step that
 * fails and tags the error with that step's name. Settings choose the MTU, the maximum object
 * size, the read timeout and a script that may replace any reply, while the shared Log records
 * every request, the executed command object and image, and the receipts. Opcode bytes follow the
 * request encodings: 0x00 version, 0x01 create, 0x02 SetPrn, 0x03 CRC, 0x04 execute, 0x06 select,
 * 0x07 MTU, 0x08 write.
 */
#include "dfu/bootloader.hpp"

#include <gtest/gtest.h>
#include <zlib.h>

#include <chrono>
#include <string>

#include "platform/log/log.hpp"
#include "support/case_name.hpp"
#include "support/run_async.hpp"
#include "support/scripted_bootloader.hpp"

#if defined(__GNUC__) && !defined(__clang__)
// g++ 12: see "Inlined coroutine lambdas" in docs/conventions.md.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
#endif

namespace orvane::dfu {
namespace {

using test_support::ScriptedBootloader;
using Reply = ScriptedBootloader::Reply;
using namespace std::chrono_literals;

// Fills size bytes with i*7+seed kept to its low 8 bits, so neighbouring bytes differ and a chunk
// sent out of place or twice changes the image or its CRC; e.g. seed 1 gives 1, 8, 15, and so on,
// and index 37 wraps 260 to 4.
Bytes pattern(std::size_t size, std::uint8_t seed) {
  Bytes out(size);
  for (std::size_t i = 0; i < size; ++i) out[i] = static_cast<std::uint8_t>(i * 7 + seed);
  return out;
}

// Computes the zlib CRC-32 of the first length bytes from a zero start; a prefix of the image
// gives the running CRC the host expects at the end of a given object.
std::uint32_t crc_of(const Bytes& bytes, std::size_t length) {
  return static_cast<std::uint32_t>(::crc32(0, bytes.data(), static_cast<uInt>(length)));
}

struct Transfer {
  // "ok", or the failing step and its text: "new: …", "init: …", "firmware: …".
  std::string outcome;
  // Stays 0 when the connection could not be created.
  std::uint16_t mtu = 0;
};

// Sets up the connection, then sends the init packet and the image, as the update does.
Transfer transfer(ScriptedBootloader::Settings settings,
                  std::shared_ptr<ScriptedBootloader::Log> log, const Bytes& init,
                  const Bytes& image) {
  Transfer result;
  // The lambda captures result and the inputs by reference, and result is read only after
  // run_coroutine returns.
  EXPECT_TRUE(test_support::run_coroutine([&]() -> asio::awaitable<void> {
    auto created = co_await BootloaderConnection::create(ScriptedBootloader::link(settings, log));
    if (!created) {
      result.outcome = "new: " + created.error();
      co_return;
    }
    // Recorded right after creation and before either send, so it holds the MTU even when a later
    // step fails.
    result.mtu = created->mtu();
    auto sent = co_await created->send_init_packet(init);
    if (!sent) {
      result.outcome = "init: " + sent.error();
      co_return;
    }
    // The image goes only after the init packet was accepted; "ok" is set only when both sends
    // succeed.
    auto flashed = co_await created->send_firmware(image, false);
    result.outcome = flashed ? "ok" : "firmware: " + flashed.error();
  }));
  return result;
}

// Counts logged requests whose first byte is op; each logged request is read at index 0, so each
// must hold at least its opcode.
std::size_t count_op(const ScriptedBootloader::Log& log, std::uint8_t op) {
  std::size_t n = 0;
  for (const auto& r : log.requests) n += r[0] == op ? 1 : 0;
  return n;
}

TEST(BootloaderTransfer, SendsObjectsInMtuChunksWithReceiptsAndChainedCrc) {
  auto log = std::make_shared<ScriptedBootloader::Log>();
  const Bytes init = pattern(141, 3);
  const Bytes image = pattern(10000, 1);
  // Default settings: MTU 240 and data objects of at most 4096 bytes, as the expected heads show.
  const auto done = transfer({}, log, init, image);
  ASSERT_EQ(done.outcome, "ok");
  EXPECT_EQ(done.mtu, 240);
  EXPECT_EQ(log->command_object, init);
  EXPECT_EQ(log->image, image);

  // The set-up, then the command object, then three data objects of 4096, 4096 and 1808.
  std::vector<Bytes> heads;
  std::vector<std::size_t> object_writes;
  // Splits the log into non-write requests (heads) and, for each created object, the number of
  // writes (0x08) that followed its create (0x01).
  for (const auto& r : log->requests) {
    if (r[0] == 0x08) {
      // In this flow writes always follow a create, so back() has an element to add to.
      object_writes.back() += 1;
      // The payload length, without the opcode byte, must not exceed the MTU.
      EXPECT_LE(r.size() - 1, 240U);
      continue;
    }
    heads.push_back(r);
    if (r[0] == 0x01) object_writes.push_back(0);
  }
  // Version, a SetPrn interval of 2, and the MTU come first. Each object then gets a select, a
  // create with its type and little-endian size, a CRC and an execute, but only the first data
  // object is preceded by a data select. 0x10,0x07 is 1808 little-endian.
  const std::vector<Bytes> expected_heads{{0x00},
                                          {0x02, 0x02, 0x00},
                                          {0x07},
                                          {0x06, 0x01},
                                          {0x01, 0x01, 141, 0, 0, 0},
                                          {0x03},
                                          {0x04},
                                          {0x06, 0x02},
                                          {0x01, 0x02, 0x00, 0x10, 0, 0},
                                          {0x03},
                                          {0x04},
                                          {0x01, 0x02, 0x00, 0x10, 0, 0},
                                          {0x03},
                                          {0x04},
                                          {0x01, 0x02, 0x10, 0x07, 0, 0},
                                          {0x03},
                                          {0x04}};
  EXPECT_EQ(heads, expected_heads);
  // 4096 = 17 × 240 + 16; 1808 = 7 × 240 + 128; each object counts its receipts afresh.
  EXPECT_EQ(object_writes, (std::vector<std::size_t>{1, 18, 18, 8}));
  // With a receipt every 2 writes, 18 writes give 9 receipts and 8 give 4; the command object's
  // single write gives none.
  EXPECT_EQ(log->receipts, 0U + 9 + 9 + 4);
}

TEST(BootloaderTransfer, LastChunkOfAnObjectFallsShortAndGetsNoReceiptOffTheInterval) {
  auto log = std::make_shared<ScriptedBootloader::Log>();
  ScriptedBootloader::Settings settings;
  // One object of 1000 bytes with the default MTU of 240 is cut into 240, 240, 240, 240 and 40.
  settings.data_max_size = 1000;
  ASSERT_EQ(transfer(settings, log, {}, pattern(1000, 5)).outcome, "ok");
  std::vector<std::size_t> sizes;
  for (const auto& r : log->requests) {
    if (r[0] == 0x08) sizes.push_back(r.size() - 1);
  }
  EXPECT_EQ(sizes, (std::vector<std::size_t>{240, 240, 240, 240, 40}));
  // Receipts come after writes 2 and 4; the fifth and last write falls off the interval, so it
  // gets none.
  EXPECT_EQ(log->receipts, 2U);
}

TEST(BootloaderTransfer, CrcMismatchStopsBeforeExecute) {
  const Bytes image = pattern(10000, 1);
  // Each pass makes the CRC answer wrong for one of the three data objects.
  for (std::size_t bad_object : {0U, 1U, 2U}) {
    auto log = std::make_shared<ScriptedBootloader::Log>();
    ScriptedBootloader::Settings settings;
    bool data_phase = false;
    settings.script = [&](const Bytes& r, std::size_t executed) {
      // The data select marks the switch from the init packet to the image, so the init packet's
      // CRC is left alone.
      if (r[0] == 0x06 && r[1] == 0x02) data_phase = true;
      if (data_phase && r[0] == 0x03 && executed == bad_object) {
        // A successful CRC answer with offset 0 and CRC 0, each four little-endian bytes, so the
        // host sees a mismatch.
        return Reply::custom({0x60, 0x03, 0x01, 0, 0, 0, 0, 0, 0, 0, 0});
      }
      return Reply::normal();
    };
    // The chained CRC covers the image from its start to the end of the bad object: 4096, 8192,
    // then 10000 for the short last one.
    const std::size_t end = std::min<std::size_t>((bad_object + 1) * 4096, image.size());
    EXPECT_EQ(transfer(settings, log, {1, 2, 3}, image).outcome,
              fmt::format("firmware: crc failed: expected {} - received 0", crc_of(image, end)));
    // The last request is the CRC, so the object that failed is never executed.
    EXPECT_EQ(log->requests.back(), (Bytes{0x03})) << "object " << bad_object;
    // The fake device keeps only executed objects, here the bad_object objects before the bad one,
    // at 4096 bytes each.
    EXPECT_EQ(log->image.size(), bad_object * 4096);
  }
}

TEST(BootloaderTransfer, InitPacketCrcMismatchIsNotExecuted) {
  auto log = std::make_shared<ScriptedBootloader::Log>();
  ScriptedBootloader::Settings settings;
  // Every CRC answer is replaced, so the first one, which is for the command object, fails.
  settings.script = [](const Bytes& r, std::size_t) {
    return r[0] == 0x03 ? Reply::custom({0x60, 0x03, 0x01, 0, 0, 0, 0, 0, 0, 0, 0})
                        : Reply::normal();
  };
  const Bytes init = pattern(64, 9);
  EXPECT_EQ(transfer(settings, log, init, {}).outcome,
            fmt::format("init: crc failed: expected {} - received 0", crc_of(init, init.size())));
  // Not a single execute was sent.
  EXPECT_EQ(count_op(*log, 0x04), 0U);
}

struct RefusalCase {
  const char* name;
  ScriptedBootloader::Settings settings;
  std::string outcome;
  // Execute requests the host sent, the init packet's included.
  std::size_t executes;
};

// Answers `reply` in place of the device's answer to the `nth` (from 0) request with
// opcode `op`. The count lives in the script itself, so each run's copy of the settings
// counts afresh: a count shared by the copies would carry over into a repeated run.
std::function<Reply(const Bytes&, std::size_t)> replace(std::uint8_t op, std::size_t nth,
                                                        Reply reply) {
  return [=, seen = std::size_t{0}](const Bytes& r, std::size_t) mutable {
    // Requests with other opcodes pass through without touching the count.
    if (r[0] != op) return Reply::normal();
    return seen++ == nth ? reply : Reply::normal();
  };
}

ScriptedBootloader::Settings with(std::function<Reply(const Bytes&, std::size_t)> script,
                                  std::uint16_t mtu = 240, std::uint32_t max_size = 4096) {
  ScriptedBootloader::Settings settings;
  settings.script = std::move(script);
  settings.mtu = mtu;
  settings.data_max_size = max_size;
  // A short timeout keeps the silent cases quick; the expected texts quote it as 20ms.
  settings.read_timeout = 20ms;
  return settings;
}

class BootloaderRefusal : public ::testing::TestWithParam<RefusalCase> {};

TEST_P(BootloaderRefusal, EndsWithItsTextAndExecutesNothingAfter) {
  auto log = std::make_shared<ScriptedBootloader::Log>();
  // An image of 10000 bytes makes three data objects, so a full run sends four executes counting
  // the init packet's.
  const auto done = transfer(GetParam().settings, log, pattern(100, 2), pattern(10000, 4));
  EXPECT_EQ(done.outcome, GetParam().outcome);
  EXPECT_EQ(count_op(*log, 0x04), GetParam().executes);
}

// nth counts from 0 per opcode over the whole run. For creates and CRCs, 0 is the command object
// and 1 is the first data object. For writes, the command object's one write is 0, so write 2 is
// the second data write, the first that gets a receipt. A refused execute is still counted as
// sent, and MTU 10 fails on the 15-byte select answer before anything is executed.
INSTANTIATE_TEST_SUITE_P(
    Cases, BootloaderRefusal,
    ::testing::Values(
        RefusalCase{"version_two", with(replace(0x00, 0, Reply::custom({0x60, 0x00, 0x01, 2}))),
                    "new: device reports protocol version 2, we only support 1", 0},
        RefusalCase{"version_refused_means_one",
                    with(replace(0x00, 0, Reply::custom({0x60, 0x00, 0x02}))), "ok", 4},
        RefusalCase{"version_unanswered_means_one", with(replace(0x00, 0, Reply::silent())), "ok",
                    4},
        RefusalCase{"receipts_refused", with(replace(0x02, 0, Reply::custom({0x60, 0x02, 0x02}))),
                    "new: opcode not supported", 0},
        RefusalCase{"mtu_refused_means_240",
                    with(replace(0x07, 0, Reply::custom({0x60, 0x07, 0x02}))), "ok", 4},
        RefusalCase{"mtu_too_small_for_select", with(nullptr, 10),
                    "init: error while reading from transport: DFU notification (15 bytes) "
                    "exceeds read buffer (10 bytes)",
                    0},
        RefusalCase{"create_refused_on_object_two",
                    with(replace(0x01, 2, Reply::custom({0x60, 0x01, 0x04}))),
                    "firmware: not enough memory to create object", 2},
        RefusalCase{"execute_refused_ext",
                    with(replace(0x04, 1, Reply::custom({0x60, 0x04, 0x0B, 0x0C}))),
                    "firmware: hash verification failed", 2},
        RefusalCase{"receipt_refusal_ignored",
                    with(replace(0x08, 2, Reply::custom({0x60, 0x03, 0x08}))), "ok", 4},
        RefusalCase{"receipt_timeout", with(replace(0x08, 2, Reply::silent())),
                    "firmware: DFU read timed out after 20ms", 1},
        RefusalCase{"response_timeout", with(replace(0x03, 2, Reply::silent())),
                    "firmware: error while reading from transport: DFU read timed out after 20ms",
                    2},
        RefusalCase{"dropped_before_crc", with(replace(0x03, 1, Reply::drop())),
                    "firmware: truncated response (expected at least 3 bytes, got 0)", 1},
        RefusalCase{"wrong_echo", with(replace(0x06, 1, Reply::custom({0x60, 0x04, 0x01}))),
                    "firmware: malformed response (expected echoed opcode Select (0x06), got 0x04)",
                    1},
        // A device reporting no room for any object must not make the host divide by zero.
        RefusalCase{"max_size_zero", with(nullptr, 240, 0),
                    "firmware: device reported maximum object size 0", 1}),
    test_support::CaseName());

// With an empty init packet and image, the host still selects data and then stops: there are no
// writes and no create beyond the command object's.
TEST(BootloaderTransfer, EmptyImageSelectsButCreatesNothing) {
  auto log = std::make_shared<ScriptedBootloader::Log>();
  ASSERT_EQ(transfer({}, log, {}, {}).outcome, "ok");
  EXPECT_EQ(count_op(*log, 0x08), 0U);
  // The data select is the last request, so no CRC or execute follows it.
  EXPECT_EQ(log->requests.back(), (Bytes{0x06, 0x02}));
  // The empty init packet still goes as a command object of size 0 with CRC 0.
  EXPECT_EQ(count_op(*log, 0x01), 1U);
}

TEST(BootloaderTransfer, LogsRequestsAndReceiptsAtTheirLevels) {
  platform::log::Capture capture;
  // Raises the log limit to 5 so the request and reply lines are captured along with the summary
  // lines.
  platform::log::set_max_level(5);
  auto log = std::make_shared<ScriptedBootloader::Log>();
  ScriptedBootloader::Settings settings;
  settings.script = replace(0x08, 2, Reply::custom({0x60, 0x03, 0x08}));
  // Write 2 is the second data write, the one that gets a receipt, and its refusal must only be
  // logged.
  ASSERT_EQ(transfer(settings, log, pattern(3, 0), pattern(600, 0)).outcome, "ok");
  const auto messages = capture.messages("orvane::dfu");
  auto has = [&](const std::string& m) {
    return std::find(messages.begin(), messages.end(), m) != messages.end();
  };
  // Requests and replies are logged as decimal byte lists: [6, 1] is the command select, and [96,
  // 0, 1, 1] is the version answer 0x60, 0x00, 0x01, 0x01.
  EXPECT_TRUE(has("--> [6, 1]"));
  EXPECT_TRUE(has("<-- [96, 0, 1, 1]"));
  EXPECT_TRUE(has("MTU = 240 Bytes"));
  EXPECT_TRUE(has("Object selected: SelectResponse { max_size: 512, offset: 0, crc: 0 }"));
  EXPECT_TRUE(
      has("Receipt response: Err(DfuError { code: OperationNotPermitted, ext_error: None })"));
  EXPECT_TRUE(has("Sending firmware image of size 600..."));
  EXPECT_TRUE(has("crc passed."));
  EXPECT_EQ(messages.back(), "Done.");
}

// As the cases show, a duration is written in the largest of s, ms, µs and ns it reaches, with a
// decimal fraction where needed (1500ms gives 1.5s); zero falls to ns.
TEST(DurationText, UsesTheShortForm) {
  EXPECT_EQ(duration_text(30s), "30s");
  EXPECT_EQ(duration_text(1500ms), "1.5s");
  EXPECT_EQ(duration_text(20ms), "20ms");
  EXPECT_EQ(duration_text(std::chrono::microseconds(7)), "7µs");
  EXPECT_EQ(duration_text(std::chrono::nanoseconds(0)), "0ns");
}

}  // namespace
}  // namespace orvane::dfu
