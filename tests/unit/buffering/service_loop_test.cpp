// The service's task with its two sources: filing goes on while an export writes, a lag is
// told with its count, and the buffer says when it grows large.
#include <gtest/gtest.h>

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/post.hpp>
#include <cstddef>
#include <string>
#include <utility>
#include <vector>

#include "buffering/service.hpp"
#include "export/recording.hpp"
#include "platform/log/log.hpp"
#include "platform/runtime/blocking_pool.hpp"
#include "support/runtime.hpp"
#include "support/scratch_dir.hpp"

namespace orvane::buffering {
namespace {

namespace rt = platform::runtime;
using device::BioChannel;
using device::DataPacket;
using device::PacketType;
using test_support::ScratchDir;

constexpr std::string_view kTarget = "orvane::buffering::service";

DataPacket ecg(double at, std::size_t samples = 1) {
  DataPacket p;
  p.id = "dev";
  p.packet_type = PacketType::Ecg;
  for (std::size_t i = 0; i < samples; ++i) {
    p.timestamps.push_back(at + static_cast<double>(i) / 500.0);
    p.data[BioChannel::Ecg].push_back(static_cast<double>(i));
  }
  return p;
}

// The service running as its task, fed and asked by the test.
class Running {
 public:
  Running(StreamingService service, std::size_t capacity) {
    auto [data_tx, data_rx] = rt::broadcast::channel<DataPacket>(capacity);
    auto [commands_tx, commands_rx] = rt::mpsc::channel<StreamingCommand>();
    data_tx_.emplace(std::move(data_tx));
    commands_tx_.emplace(std::move(commands_tx));
    data_rx_.emplace(std::move(data_rx));
    commands_rx_.emplace(std::move(commands_rx));
    service_.emplace(std::move(service));
  }
  void start() {
    asio::co_spawn(
        runtime_.executor(),
        StreamingService::run(std::move(*service_), std::move(*data_rx_), std::move(*commands_rx_)),
        asio::detached);
  }
  void send(const DataPacket& packet) { ASSERT_TRUE(data_tx_->send(packet)); }
  void command(StreamingCommand command) { ASSERT_TRUE(commands_tx_->send(std::move(command))); }

  std::size_t total_samples() {
    auto [reply_tx, reply_rx] = rt::oneshot::channel<ServiceResult<std::vector<AcquisitionInfo>>>();
    command({StreamingCommand::List{std::nullopt, std::move(reply_tx)}});
    auto listed = reply_rx.blocking_recv();
    std::size_t total = 0;
    if (listed && *listed) {
      for (const auto& info : **listed) total += info.total_samples;
    }
    return total;
  }
  // Packets and requests that both wait are taken in either order: ask until the service
  // has filed `expected` samples (bounded).
  bool reaches(std::size_t expected) {
    for (int attempt = 0; attempt < 100'000; ++attempt) {
      if (total_samples() == expected) return true;
    }
    return false;
  }

 private:
  rt::Runtime runtime_ = test_support::make_runtime(2, 1);
  std::optional<rt::broadcast::Sender<DataPacket>> data_tx_;
  std::optional<StreamingCommandSender> commands_tx_;
  std::optional<DataReceiver> data_rx_;
  std::optional<StreamingCommandReceiver> commands_rx_;
  std::optional<StreamingService> service_;
};

// An export wrote its files inside the service's task, so a slow target stopped the filing
// and the packets that overflowed the service's receiver meanwhile vanished from the buffer
// while the export replied success.
TEST(ServiceLoop, FilingGoesOnWhileAnExportIsHeldUpOnTheBlockingPool) {
  platform::log::Capture log;
  ScratchDir dir;
  rt::BlockingPool files(1);
  // The pool's one thread is busy until released: the export's writing waits behind it, as
  // behind a slow USB stick.
  auto [release_tx, release_rx] = rt::oneshot::channel<int>();
  asio::post(files.executor(),
             [rx = std::move(release_rx)]() mutable { (void)rx.blocking_recv(); });
  config::DeviceConfigRegistry registry;
  Running service(StreamingService(registry, files.executor()), 1024);
  service.start();
  service.send(ecg(0, 2));
  ASSERT_TRUE(service.reaches(2));

  auto [export_tx, export_rx] = rt::oneshot::channel<ServiceResult<std::vector<std::string>>>();
  service.command(
      {StreamingCommand::Export{"dev", ExportFormat::Csv, dir.path(), std::move(export_tx)}});
  // Requests are served in order: once this one is answered the export has taken its copy.
  ASSERT_EQ(service.total_samples(), 2u);
  // Four times the broadcast's capacity, in batches the service keeps up with.
  std::size_t expected = 2;
  for (int batch = 0; batch < 8; ++batch) {
    for (int i = 0; i < 512; ++i) service.send(ecg(1 + batch * 512 + i));
    expected += 512;
    ASSERT_TRUE(service.reaches(expected)) << "batch " << batch;
  }
  EXPECT_EQ(export_rx.try_recv().error().kind, rt::RecvError::Kind::Empty);

  ASSERT_TRUE(release_tx.send(1));
  const auto exported = export_rx.blocking_recv();
  ASSERT_TRUE(exported);
  ASSERT_TRUE(*exported) << exported->error();
  ASSERT_EQ(exported->value().size(), 1u);
  // The recording as it stood when the export was asked for.
  EXPECT_EQ(test_support::read_file(dir / exported->value()[0]), "time,ecg\n0,0\n0.002,1\n");
  EXPECT_EQ(service.total_samples(), expected);
  for (const std::string& message : log.messages(kTarget)) {
    EXPECT_EQ(message.find("lagged"), std::string::npos) << message;
  }
}

// Packets lost because the service fell behind the data broadcast left a silent gap in the
// recording.
TEST(ServiceLoop, ALagIsWarnedWithTheNumberOfPacketsLost) {
  platform::log::Capture log;
  config::DeviceConfigRegistry registry;
  Running service(StreamingService{registry}, 16);
  for (int i = 0; i < 40; ++i) service.send(ecg(i));
  service.start();
  ASSERT_TRUE(service.reaches(16));
  const auto messages = log.messages(kTarget);
  EXPECT_EQ(std::count(messages.begin(), messages.end(),
                       "Buffering service lagged, dropped 24 packets: the buffer misses them"),
            1);
}

// The buffer keeps every recording without bound, and an overnight run ended in the
// out-of-memory killer without a word.
TEST(ServiceMemory, WarnsEachTimeItPassesAnotherStepAndAgainAfterAClear) {
  platform::log::Capture log;
  config::DeviceConfigRegistry registry;
  StreamingService service(registry);
  service.set_memory_warning_step(800);  // 100 numbers; each packet files 50
  const auto warning = [](std::size_t bytes) {
    return fmt::format(
        "The buffer now holds 0.00 GiB ({} bytes) of recordings and keeps all of it until "
        "`buffer clear`",
        bytes);
  };
  for (int i = 0; i < 5; ++i) service.handle_packet("dev", ecg(i, 25));
  EXPECT_EQ(log.messages(kTarget).size(), 3u);  // the implicit acquisition, then two steps
  service.clear_all();
  for (int i = 0; i < 2; ++i) service.handle_packet("dev", ecg(i, 25));
  std::vector<std::string> warnings;
  for (const auto& record : log.records()) {
    if (record.level == platform::log::Level::Warn) warnings.push_back(record.message);
  }
  EXPECT_EQ(warnings, (std::vector<std::string>{warning(800), warning(1600), warning(800)}));
}

}  // namespace
}  // namespace orvane::buffering
