// How the program ends as users meet it: a start-up step that fails while standard input
// stays open, termination signals with a device streaming, a file-size limit under an
// export and under standard output, readers of the data that have stopped reading, a
// non-blocking standard output, a standard error nobody reads, one pipe for standard output
// and standard error, and the LSL publishers at `quit`.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "platform/json/reader.hpp"
#include "sim/child_process.hpp"
#include "sim/fake_bluez.hpp"
#include "support/case_name.hpp"
#include "support/command_port.hpp"
#include "support/exported_files.hpp"
#include "support/frame_builder.hpp"
#include "support/pty_process.hpp"
#include "support/run_process.hpp"
#include "support/run_program.hpp"
#include "support/scratch_dir.hpp"
#include "support/tmux_pane.hpp"

namespace {

using namespace std::chrono_literals;
using platform::dbus::Value;
using test_support::read_file;

constexpr const char* kMac = "AA:00:00:00:5D:01";
const std::string kStandInDir = std::filesystem::path(LSL_STAND_IN).parent_path().string();
const std::string kNoLiblsl =
    "Error: failed to load liblsl: liblsl.so.2: cannot open shared object file: No such file or "
    "directory\n";

bool contains(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

// --lsl without liblsl and standard input a pipe that stays open: nothing was shown and the
// program waited until standard input ended.
TEST(StartUpFailure, EndsAtOnceWhileStandardInputStaysOpen) {
  test_support::ScratchDir home;
  const auto run = test_support::run_process(
      ORVANE_BINARY, {"--lsl"},
      {.env = {"HOME=" + home.path().string(), "LD_LIBRARY_PATH=" + home.path().string()},
       .input = "",
       .hold_input_open = true,
       .timeout = 10s});
  ASSERT_TRUE(run.started);
  EXPECT_FALSE(run.timed_out) << "the program waited for its input";
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.err, kNoLiblsl);
}

// At a terminal the error of --lsl without liblsl showed only after a line was typed.
TEST(StartUpFailure, EndsAtOnceAtATerminalWithItsSettingsAsTheyWere) {
  if (!test_support::find_program("tmux")) GTEST_SKIP() << "tmux is not installed";
  test_support::RecordedProgramPane pane("orvane", 100, 24,
                                         "LD_LIBRARY_PATH=\"$PWD\" '" ORVANE_BINARY "' --lsl");
  ASSERT_TRUE(pane.started());
  EXPECT_EQ(pane.exit_status(), "1");
  EXPECT_TRUE(pane.terminal_restored());
  EXPECT_TRUE(pane.wait_for_row(kNoLiblsl.substr(0, kNoLiblsl.size() - 1))) << pane.shown();
}

// The status of `argv` run with standard error a pipe that is full already and never read,
// once it has ended within `limit`; none when it is still running then (it is killed).
std::optional<int> status_with_standard_error_full(const std::vector<std::string>& argv,
                                                   std::chrono::milliseconds limit) {
  int err[2];
  if (::pipe2(err, O_CLOEXEC) != 0) return std::nullopt;
  ::fcntl(err[1], F_SETFL, O_NONBLOCK);
  const std::string page(4096, 'x');
  while (::write(err[1], page.data(), page.size()) > 0) {
  }
  ::fcntl(err[1], F_SETFL, 0);
  std::vector<char*> args;
  for (const auto& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
  args.push_back(nullptr);
  const pid_t pid = ::fork();
  if (pid == 0) {
    const int null = ::open("/dev/null", O_RDWR);
    ::dup2(null, STDIN_FILENO);
    ::dup2(null, STDOUT_FILENO);
    ::dup2(err[1], STDERR_FILENO);
    ::execv(args[0], args.data());
    ::_exit(127);
  }
  ::close(err[1]);
  std::optional<int> status;
  int wait_status = 0;
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (!status && std::chrono::steady_clock::now() < deadline) {
    if (::waitpid(pid, &wait_status, WNOHANG) == pid) {
      status = WIFEXITED(wait_status) ? WEXITSTATUS(wait_status) : -1;
    } else {
      std::this_thread::sleep_for(10ms);
    }
  }
  if (!status) {
    ::kill(pid, SIGKILL);
    ::waitpid(pid, &wait_status, 0);
  }
  ::close(err[0]);
  return status;
}

// With standard error a pipe nobody read, the "Error: " line of a failed start-up waited for
// it for good.
TEST(StartUpFailure, EndsWhenStandardErrorTakesNothing) {
  test_support::ScratchDir home;
  const std::string script = "export HOME='" + home.path().string() + "' LD_LIBRARY_PATH='" +
                             home.path().string() + "'; exec '" ORVANE_BINARY "' --lsl";
  EXPECT_EQ(status_with_standard_error_full({"/bin/sh", "-c", script}, 20s), 1);
}

// The orvane binary at its prompt on pipes, with a simulated device "PE_SD" on the fake
// BlueZ sending an ECG frame every `kFrameIntervalMs` once started. Its standard error goes
// to the file "err" of the scratch directory, which is also its home.
class WithADeviceStreaming : public ::testing::Test {
 protected:
  static constexpr std::uint32_t kFrameIntervalMs = 5;
  static constexpr const char* kErrorsOnOutput = "&1";

  void SetUp() override {
    ASSERT_TRUE(env_.ok()) << env_.error();
    auto path = env_.fake().add_device("hci0", kMac,
                                       {{"Name", Value(std::string("pe_sd"))},
                                        {"Known", Value(true)},
                                        {"ServiceData", sim::service_data("PE_SD")},
                                        {"EcgIntervalMs", Value(kFrameIntervalMs)}});
    ASSERT_TRUE(path) << path.error();
    path_ = *path;
  }

  // `before`: shell words before the program (a ulimit, say); `arguments`: after it; `err`:
  // where standard error goes, `kErrorsOnOutput` for the pipe of standard output.
  void start(const std::string& arguments, const std::string& before = "",
             const std::string& err = "") {
    const std::string err_file = err.empty() ? dir_.path().string() + "/err" : err;
    launch(arguments, before, err == kErrorsOnOutput ? "2>&1" : "2> '" + err_file + "'");
  }

  // With standard error on the pipe of standard output, as `orvane 2>&1 | reader` has it.
  void start_on_one_pipe(const std::string& arguments) { start(arguments, "", kErrorsOnOutput); }

  // The first line of standard output holding `part` (data lines are skipped), if one comes.
  std::optional<std::string> line_with(const std::string& part) {
    const auto deadline = std::chrono::steady_clock::now() + 30s;
    while (std::chrono::steady_clock::now() < deadline) {
      auto line = process_.read_line(20s);
      if (!line) return std::nullopt;
      if (contains(*line, part)) return line;
    }
    return std::nullopt;
  }

  // The reply tagged `tag` to `line`; with no tag, the next line.
  std::optional<std::string> ask(const std::string& line, const std::string& tag = "") {
    if (!process_.write_input(line + "\n")) return std::nullopt;
    return line_with(tag.empty() ? "" : "\"" + tag + "\"");
  }

  // Connected and started; then streaming for `streaming`.
  void stream(std::chrono::milliseconds streaming = 500ms) {
    ASSERT_TRUE(ask("connect PE_SD", "connect")) << err();
    ASSERT_TRUE(ask("start", "start")) << err();
    std::this_thread::sleep_for(streaming);
  }

  // Streams until the program's standard output, unread, is full (bounded): most of the pipe
  // holds data that no longer grows.
  void fill_standard_output() {
    stream(0ms);
    const int out = process_.output_fd();
    const int capacity = ::fcntl(out, F_GETPIPE_SZ);
    int held = -1;
    for (int unchanged = 0, i = 0; i < 120 && unchanged < 3; ++i) {
      std::this_thread::sleep_for(250ms);
      int now = 0;
      ASSERT_EQ(::ioctl(out, FIONREAD, &now), 0);
      unchanged = now > capacity / 2 && now == held ? unchanged + 1 : 0;
      held = now;
    }
    ASSERT_GT(held, capacity / 2) << "standard output never filled";
  }

  // Writes `offered` bytes of `text`, over and over, to the program's standard input until
  // it has taken nothing for `patience`; returns how many it took.
  std::size_t offer(const std::string& text, std::size_t offered,
                    std::chrono::milliseconds patience) {
    const int in = process_.input_fd();
    ::fcntl(in, F_SETFL, ::fcntl(in, F_GETFL) | O_NONBLOCK);
    std::size_t given = 0;
    auto last_progress = std::chrono::steady_clock::now();
    while (given < offered && std::chrono::steady_clock::now() - last_progress < patience) {
      const std::size_t from = given % text.size();
      const ssize_t n = ::write(in, text.data() + from, text.size() - from);
      if (n > 0) {
        given += static_cast<std::size_t>(n);
        last_progress = std::chrono::steady_clock::now();
      } else {
        std::this_thread::sleep_for(20ms);
      }
    }
    return given;
  }

  // Twelve rounds, each: `typed` (if any) written to standard input, then standard output's
  // lines taken slowly for 300 ms, keeping the pipe all but full, so that the program's writes
  // wait for room in the middle of its bursts; then a pause of 300 ms. Then `quit`: every line
  // to the end goes to `lines`, and the program must end with success.
  void read_slowly_then_quit(const std::string& typed, std::vector<std::string>& lines) {
    for (int round = 0; round < 12; ++round) {
      if (!typed.empty()) {
        ASSERT_TRUE(process_.write_input(typed));
      }
      for (const auto until = std::chrono::steady_clock::now() + 300ms;
           std::chrono::steady_clock::now() < until;) {
        auto line = process_.read_line(10s);
        ASSERT_TRUE(line) << "the program stopped writing";
        lines.push_back(std::move(*line));
        std::this_thread::sleep_for(1ms);
      }
      std::this_thread::sleep_for(300ms);
    }
    ASSERT_TRUE(process_.write_input("quit\n"));
    while (auto line = process_.read_line(20s)) lines.push_back(std::move(*line));
    EXPECT_EQ(process_.wait_exit(20s), 0);
  }

  std::string err() const { return read_file(dir_.path() / "err"); }

  // Sends `signal` to the program.
  void send(int signal) { ASSERT_EQ(::kill(process_.pid(), signal), 0); }
  std::string history() const { return read_file(dir_.path() / ".orvane_history"); }

  std::vector<std::string> commands() { return env_.fake().device_commands(path_); }
  bool disconnected() {
    for (const auto& call : env_.fake().calls_of("Disconnect")) {
      if (call.path == path_) return true;
    }
    return false;
  }

  sim::BluezEnvironment env_;
  test_support::ScratchDir dir_;
  std::string path_;
  sim::ChildProcess process_;

 private:
  void launch(const std::string& arguments, const std::string& before,
              const std::string& redirect) {
    // Standard error's redirection first: a redirection of standard output among the
    // arguments leaves standard error where it was sent.
    const std::string line = "export HOME='" + dir_.path().string() + "'; " + before +
                             " exec '" ORVANE_BINARY "' " + redirect + " " + arguments;
    const auto error = process_.start({"/bin/sh", "-c", line}, /*quiet=*/false,
                                      /*with_input=*/true);
    ASSERT_EQ(error, std::nullopt) << *error;
  }
};

// One way to end the program: a line typed, the end of standard input, or a signal.
struct Ending {
  std::string name;
  std::string input;  // written to standard input; empty: none
  bool closes_input = false;
  int signal = 0;
  std::string history;  // the history file it leaves
  std::string sent;     // the signal as the log names it
};

class QuitWithADeviceStreaming : public WithADeviceStreaming,
                                 public ::testing::WithParamInterface<Ending> {};

// Quitting wrote StopAcquisition to every device, which stopped a device set to go on
// recording into its own memory after the program ended; only the link is to be released.
TEST_P(QuitWithADeviceStreaming, ReleasesTheLinkWritesNothingSavesTheHistoryAndEndsWithSuccess) {
  const Ending& ending = GetParam();
  start("-vv --no-stdout-data");
  stream();
  ASSERT_TRUE(env_.fake().clear_calls());
  if (!ending.input.empty()) {
    ASSERT_TRUE(process_.write_input(ending.input));
  }
  if (ending.closes_input) process_.close_input();
  if (ending.signal != 0) {
    ASSERT_EQ(::kill(process_.pid(), ending.signal), 0);
  }
  EXPECT_EQ(process_.wait_exit(20s), 0) << err();
  EXPECT_TRUE(disconnected()) << err();
  EXPECT_EQ(commands(), std::vector<std::string>{}) << err();
  EXPECT_EQ(history(), ending.history);
  if (!ending.sent.empty()) {
    EXPECT_TRUE(contains(err(), "Received signal " + ending.sent + ", quitting")) << err();
  }
}

const std::string kStreamed = "#V2\nconnect PE_SD\nstart\n";

// A termination signal outside the line editor's read killed the process at once: the device
// stayed connected, and the history was lost.
INSTANTIATE_TEST_SUITE_P(
    Cases, QuitWithADeviceStreaming,
    ::testing::Values(Ending{"Quit", "quit\n", false, 0, kStreamed + "quit\n", ""},
                      Ending{"EndOfInput", "", true, 0, kStreamed, ""},
                      Ending{"Terminate", "", false, SIGTERM, kStreamed, "SIGTERM"},
                      Ending{"Interrupt", "", false, SIGINT, kStreamed, "SIGINT"},
                      Ending{"HangUp", "", false, SIGHUP, kStreamed, "SIGHUP"}),
    test_support::CaseName());

// Standard output and standard error on one pipe that stops being read, with a log line for
// every frame (-vvv): the pipe fills at once with data and log lines alike.
class QuitOnASignalWithOnePipeUnread : public WithADeviceStreaming,
                                       public ::testing::WithParamInterface<Ending> {};

// With standard output and standard error on one pipe nobody read, a log record held the
// runtime's one worker in its write, and no signal but SIGKILL ended the program.
TEST_P(QuitOnASignalWithOnePipeUnread, DisconnectsTheDeviceAndEndsWithSuccess) {
  start_on_one_pipe("-vvv");
  fill_standard_output();
  send(GetParam().signal);
  EXPECT_EQ(process_.wait_exit(20s), 0);
  EXPECT_TRUE(disconnected());
}

INSTANTIATE_TEST_SUITE_P(Cases, QuitOnASignalWithOnePipeUnread,
                         ::testing::Values(Ending{"Terminate", "", false, SIGTERM, "", "SIGTERM"},
                                           Ending{"Interrupt", "", false, SIGINT, "", "SIGINT"},
                                           Ending{"HangUp", "", false, SIGHUP, "", "SIGHUP"}),
                         test_support::CaseName());

// With standard output and standard error on one pipe nobody read, a second signal was left
// to a task on a worker held by a log write, and ended nothing.
TEST_F(WithADeviceStreaming, ASecondSignalEndsAtOnceWithOnePipeUnread) {
  start_on_one_pipe("-vvv");
  fill_standard_output();
  // Two kinds, so that the kernel cannot merge them into one. Left to itself, the program
  // would end with status 0 once its outputs' grace had passed.
  send(SIGTERM);
  send(SIGINT);
  EXPECT_EQ(process_.wait_exit(20s), -1) << "not ended by the second signal";
}

// With standard output and standard error on one pipe nobody read, `quit` was read but the
// worker, held by a log write, never ran the quit steps.
TEST_F(WithADeviceStreaming, QuitEndsWithOnePipeUnread) {
  start_on_one_pipe("-vvv");
  fill_standard_output();
  ASSERT_TRUE(process_.write_input("quit\n"));
  EXPECT_EQ(process_.wait_exit(20s), 0);
  EXPECT_TRUE(disconnected());
}

// Where a log record ("[2025-03-01T14:05:09Z ") starts in `line` at or after `from`, if
// one does.
std::optional<std::size_t> log_record_start(std::string_view line, std::size_t from) {
  constexpr std::string_view kForm = "[0000-00-00T00:00:00Z ";  // 0: any digit
  for (auto at = line.find('[', from); at != std::string_view::npos; at = line.find('[', at + 1)) {
    const auto candidate = line.substr(at, kForm.size());
    if (candidate.size() == kForm.size() &&
        std::equal(kForm.begin(), kForm.end(), candidate.begin(), [](char form, char c) {
          return form == '0' ? std::isdigit(static_cast<unsigned char>(c)) != 0 : form == c;
        })) {
      return at;
    }
  }
  return std::nullopt;
}

// With standard output and standard error on one pipe whose reader paused now and then, log
// records landed inside documents: the log writer wrote between the pieces of a burst.
TEST_F(WithADeviceStreaming, LogRecordsLandOnlyBetweenDocumentsOnOnePipeThatPauses) {
  // As fast as the device sends: the pipe fills within a pause, and every frame is logged.
  ASSERT_TRUE(env_.fake().set_behaviour(path_, {{"EcgIntervalMs", Value(std::uint32_t{1})}}));
  start_on_one_pipe("-vvv");
  stream(0ms);
  std::vector<std::string> lines;
  ASSERT_NO_FATAL_FAILURE(read_slowly_then_quit("", lines));
  int documents = 0;
  int records = 0;
  int cut = 0;
  for (const auto& line : lines) {
    const bool document = line.starts_with("{");
    const bool record = log_record_start(line, 0) == 0;
    const bool continued = line.starts_with("    ");  // a record's later line
    // Every line is a document that parses or a record's, and no record starts inside one.
    if (document ? !platform::json::read(line)
                 : !(record || continued) || log_record_start(line, 1)) {
      const auto at = log_record_start(line, 1).value_or(0);
      if (++cut <= 3) ADD_FAILURE() << "cut: …" << line.substr(at > 60 ? at - 60 : 0, 160);
      continue;
    }
    documents += document ? 1 : 0;
    records += record ? 1 : 0;
  }
  EXPECT_EQ(cut, 0) << "of " << lines.size() << " lines";
  // Both kinds came, in numbers: the test shared the pipe.
  EXPECT_GT(documents, 500);
  EXPECT_GT(records, 500);
}

// With standard output a pipe nobody reads, the end waits up to its bound for the output;
// a second signal meanwhile ends the process by that signal at once.
TEST_F(WithADeviceStreaming, ASecondSignalWhileQuittingEndsAtOnce) {
  start("");
  fill_standard_output();
  ASSERT_EQ(::kill(process_.pid(), SIGTERM), 0);
  std::this_thread::sleep_for(300ms);
  ASSERT_TRUE(process_.running()) << "nothing left to interrupt";
  ASSERT_EQ(::kill(process_.pid(), SIGTERM), 0);
  EXPECT_EQ(process_.wait_exit(1500ms), -1) << "not ended by the second signal";
}

// With standard output a pipe nobody reads (a paused consumer), a reply blocked the prompt
// and `quit` was never read; the data output never ended either. The replies it could not
// write are now a failure, said on standard error.
TEST_F(WithADeviceStreaming, QuitEndsWhileStandardOutputIsNotRead) {
  start("-v");
  fill_standard_output();
  ASSERT_TRUE(process_.write_input("info\ninfo\nquit\n"));
  EXPECT_EQ(process_.wait_exit(10s), 1) << err();
  EXPECT_TRUE(contains(err(), "stdout output: its reader took nothing for 2 s")) << err();
  EXPECT_TRUE(contains(err(), "Error: 2 replies not written: standard output took nothing for 2 s"))
      << err();
  EXPECT_TRUE(disconnected());
}

// The same with standard error on that pipe too, where the loss cannot be said: the end
// neither waits on it nor says success.
TEST_F(WithADeviceStreaming, QuitEndsWhileStandardOutputAndErrorAreNotRead) {
  start_on_one_pipe("");
  fill_standard_output();
  ASSERT_TRUE(process_.write_input("info\ninfo\nquit\n"));
  EXPECT_EQ(process_.wait_exit(10s), 1);
  EXPECT_TRUE(disconnected());
}

// With standard output a pipe nobody reads, a few dozen large `buffer pull` replies queued
// gigabytes' worth for a writer that could not write them: the queue was bounded by the
// number of replies alone.
TEST_F(WithADeviceStreaming, LargeUnreadRepliesStopThePromptBeforeTheirNumberDoes) {
  start("--no-stdout-data");
  stream(4000ms);
  ASSERT_TRUE(ask("stop", "stop")) << err();
  // Fewer lines than the bound on the number of replies, each padded so that together they
  // are more than the pipe and the reader hold.
  const std::string line = "buffer pull -s ecg" + std::string(2000, ' ') + "\n";
  constexpr std::size_t kLines = 200;
  EXPECT_LT(offer(line, kLines * line.size(), 5s), kLines * line.size())
      << "every line was taken while nobody read the replies";
  EXPECT_TRUE(process_.running()) << err();
}

// The bytes the local TCP connection from `from_port` to `to_port` holds unsent or unacknowledged
// (/proc/net/tcp); -1 when there is no such connection.
long unsent(int from_port, int to_port) {
  std::ifstream in("/proc/net/tcp");
  std::string line;
  std::getline(in, line);  // the header
  const auto port_of = [](const std::string& address) {
    return std::stoi(address.substr(address.find(':') + 1), nullptr, 16);
  };
  while (std::getline(in, line)) {
    std::istringstream fields(line);
    std::string slot, local, remote, state, queues;
    fields >> slot >> local >> remote >> state >> queues;
    if (port_of(local) == from_port && port_of(remote) == to_port) {
      return std::stol(queues.substr(0, queues.find(':')), nullptr, 16);
    }
  }
  return -1;
}

// What `fd` gives until its writers close it or `limit` passes, in reads of 8 KiB at most,
// `pause` apart.
std::string read_until_closed(int fd, std::chrono::seconds limit,
                              std::chrono::milliseconds pause = 0ms) {
  std::string text;
  for (const auto deadline = std::chrono::steady_clock::now() + limit;
       std::chrono::steady_clock::now() < deadline;) {
    pollfd ready{fd, POLLIN, 0};
    if (::poll(&ready, 1, 100) <= 0) continue;
    char piece[8192];
    const ssize_t n = ::read(fd, piece, sizeof piece);
    if (n <= 0) break;
    text.append(piece, static_cast<std::size_t>(n));
    std::this_thread::sleep_for(pause);
  }
  return text;
}

struct ErrorsGo {
  std::string name;
  bool on_output;  // on the pipe of standard output; otherwise to a file
};

const auto kErrorsGo =
    ::testing::Values(ErrorsGo{"ErrorsToAFile", false}, ErrorsGo{"ErrorsOnTheSamePipe", true});

class LargeReplyAtTheEnd : public WithADeviceStreaming,
                           public ::testing::WithParamInterface<ErrorsGo> {};

// The end of the input gave the replies still being written 2 s in all: a large reply that
// a slow reader was taking steadily was cut mid-document, with nothing said and status 0.
TEST_P(LargeReplyAtTheEnd, ReachesASlowSteadyReaderWhole) {
  start("--no-stdout-data", "", GetParam().on_output ? kErrorsOnOutput : "");
  stream(4000ms);
  ASSERT_TRUE(ask("stop", "stop")) << err();
  ASSERT_TRUE(process_.write_input("buffer pull -s ecg\n"));
  process_.close_input();
  // About 400 kB a second, a piece at a time, until the program closes its output.
  const auto started = std::chrono::steady_clock::now();
  const std::string out = read_until_closed(process_.output_fd(), 60s, 20ms);
  const auto took = std::chrono::steady_clock::now() - started;
  EXPECT_EQ(process_.wait_exit(10s), 0) << err();
  // The reply is the longest line; with standard error on the same pipe, a log line may
  // stand before it.
  std::string reply;
  std::istringstream lines(out);
  for (std::string line; std::getline(lines, line);) {
    if (line.size() > reply.size()) reply = line;
  }
  const auto document = platform::json::read(reply);
  EXPECT_TRUE(document) << document.error() << " in a reply of " << reply.size() << " bytes";
  // Read for longer than the bound, or the reader tested nothing.
  EXPECT_GT(took, 3s) << out.size() << " bytes read";
}

INSTANTIATE_TEST_SUITE_P(Cases, LargeReplyAtTheEnd, kErrorsGo, test_support::CaseName());

// Standard output that nobody reads, with standard error written to a file or on the same pipe.
class UnreadOutput : public WithADeviceStreaming, public ::testing::WithParamInterface<ErrorsGo> {};

// With standard output a pipe nobody reads, the prompt went on serving every line it was
// given and queued the replies without bound; it now stops taking lines once a few hundred
// replies wait, so its input stays in the pipe.
TEST_P(UnreadOutput, RepliesStopThePromptFromTakingMoreLines) {
  start("", "", GetParam().on_output ? kErrorsOnOutput : "");
  std::string lines;
  for (int i = 0; i < 1000; ++i) lines += "info\n";
  // Far more than the pipes and the queue together hold with the bound, little enough for a
  // program that takes everything to take it soon.
  constexpr std::size_t kOffered = 256 * 1024;
  EXPECT_LT(offer(lines, kOffered, 2s), kOffered)
      << "every line was taken while nobody read the replies";
  EXPECT_TRUE(process_.running()) << err();
}

// A TCP subscriber that had stopped reading held the end of the program.
TEST_P(UnreadOutput, QuitEndsWhileATcpSubscriberIsNotReading) {
  const int port = test_support::free_port();
  start("-v --pretty --no-stdout-data --tcp-out 127.0.0.1:" + std::to_string(port), "",
        GetParam().on_output ? kErrorsOnOutput : "");
  // A small window, never read.
  const int subscriber = ::socket(AF_INET, SOCK_STREAM, 0);
  ASSERT_GE(subscriber, 0);
  const int small = 1024;
  ::setsockopt(subscriber, SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<std::uint16_t>(port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  bool connected = false;
  for (int attempt = 0; attempt < 400 && !connected; ++attempt) {
    connected =
        ::connect(subscriber, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
    if (!connected) std::this_thread::sleep_for(25ms);
  }
  ASSERT_TRUE(connected);
  stream(0ms);
  // Large pretty documents fill the program's send buffer soonest; once it is full its
  // writes to the subscriber wait for good.
  sockaddr_in local{};
  socklen_t length = sizeof local;
  ASSERT_EQ(::getsockname(subscriber, reinterpret_cast<sockaddr*>(&local), &length), 0);
  const int client_port = ntohs(local.sin_port);
  long held = -1;
  for (int unchanged = 0, i = 0; i < 120 && unchanged < 3; ++i) {
    std::this_thread::sleep_for(250ms);
    const long now = unsent(port, client_port);
    unchanged = now > 0 && now == held ? unchanged + 1 : 0;
    held = now;
  }
  ASSERT_GT(held, 0) << "the program's send buffer never filled";
  ASSERT_TRUE(process_.write_input("quit\n"));
  // On the shared pipe the warning is read after the end: the test reads that pipe only now.
  std::string said;
  if (GetParam().on_output) {
    while (auto line = process_.read_line(10s)) said += *line + "\n";
  }
  EXPECT_EQ(process_.wait_exit(10s), 0) << err();
  if (!GetParam().on_output) said = err();
  EXPECT_TRUE(contains(said, "TCP output: its reader took nothing for 2 s")) << said;
  ::close(subscriber);
}

INSTANTIATE_TEST_SUITE_P(Cases, UnreadOutput, kErrorsGo, test_support::CaseName());

struct Stall {
  std::string name;
  bool typed_quit;        // `quit` typed; otherwise SIGTERM
  bool errors_to_a_file;  // standard error to a file; otherwise on the terminal too
};

class QuitOnAStalledTerminal : public WithADeviceStreaming,
                               public ::testing::WithParamInterface<Stall> {};

// A terminal that stopped reading while packets were printed there held `quit` and every
// signal: the prompt's thread sat in a write to it, and the quit steps waited for that thread.
TEST_P(QuitOnAStalledTerminal, EndsDisconnectsSavesTheHistoryAndRestoresTheTerminal) {
  const std::string home = dir_.path().string();
  const std::string errors = GetParam().errors_to_a_file ? " 2> '" + home + "/err'" : "";
  test_support::PtyProcess terminal;
  ASSERT_TRUE(terminal.start("export HOME='" + home + "'; exec '" ORVANE_BINARY "'" + errors));
  ASSERT_TRUE(terminal.read_until("> ", 10s)) << terminal.shown();
  ASSERT_TRUE(terminal.type("connect PE_SD\r"));
  ASSERT_TRUE(terminal.read_until("\"connect\"", 20s)) << terminal.shown();
  ASSERT_TRUE(terminal.type("start\r"));
  ASSERT_TRUE(terminal.read_until("\"start\"", 20s)) << terminal.shown();
  terminal.forget_shown();
  ASSERT_TRUE(terminal.read_until("\"packet_type\"", 10s)) << "no packet printed";
  ASSERT_TRUE(terminal.stall()) << "the terminal never filled";
  ASSERT_TRUE(env_.fake().clear_calls());
  if (GetParam().typed_quit) {
    ASSERT_TRUE(terminal.type("quit\r"));
  } else {
    ASSERT_EQ(::kill(terminal.pid(), SIGTERM), 0);
  }
  EXPECT_EQ(terminal.wait_exit(10s), 0) << err();
  EXPECT_TRUE(disconnected()) << err();
  const std::string entered = GetParam().typed_quit ? "quit\n" : "";
  EXPECT_EQ(history(), "#V2\nconnect PE_SD\nstart\n" + entered);
  EXPECT_TRUE(terminal.settings_restored());
}

INSTANTIATE_TEST_SUITE_P(Cases, QuitOnAStalledTerminal,
                         ::testing::Values(Stall{"QuitTypedErrorsOnTheTerminal", true, false},
                                           Stall{"QuitTypedErrorsToAFile", true, true},
                                           Stall{"TerminateErrorsOnTheTerminal", false, false},
                                           Stall{"TerminateErrorsToAFile", false, true}),
                         test_support::CaseName());

// Under a file-size limit an export killed the whole process with SIGXFSZ.
TEST_F(WithADeviceStreaming, AnExportUnderAFileSizeLimitFailsAndTheProgramGoesOn) {
  const auto out = dir_.path() / "export";
  std::filesystem::create_directories(out);
  // The log would meet the limit too: it goes nowhere.
  start("--no-stdout-data", "ulimit -f 1;", "/dev/null");
  stream(1000ms);
  ASSERT_TRUE(ask("stop", "stop"));
  const auto exported = ask("buffer export --format csv --dir " + out.string());
  ASSERT_TRUE(exported) << "no reply: the program ended";
  EXPECT_TRUE(contains(*exported, "Failed to write")) << *exported;
  EXPECT_TRUE(contains(*exported, "File too large")) << *exported;
  EXPECT_TRUE(ask("list devices", "list")) << "the program did not go on";
  ASSERT_TRUE(process_.write_input("quit\n"));
  EXPECT_EQ(process_.wait_exit(20s), 0);
}

// A dataset's last piece, which reaches the file when the dataset is closed, failed past a
// file-size limit unheard of: the HDF5 export replied success and put a file no reader could
// open in place of the good one exported before under that name.
TEST_F(WithADeviceStreaming, AnHdf5ExportCutAtADatasetsLastPieceFailsAndKeepsTheEarlierFile) {
  const auto out = dir_.path() / "export";
  std::filesystem::create_directories(out);
  // 840 blocks of 512 bytes: 430080 bytes, past everything an export of 500 frames writes
  // before the last piece of its timestamps (56001 samples, 437.5 KiB), within that piece.
  start("--no-stdout-data", "trap '' XFSZ; ulimit -f 840;");
  ASSERT_TRUE(ask("connect PE_SD", "connect")) << err();
  // The device is never started: the frames the test sends are all it records.
  test_support::Frame ecg(0x00);
  const platform::dbus::Bytes frame(ecg.bytes().begin(), ecg.bytes().end());
  // The samples the program files, as a model of the device decodes them.
  test_support::Decoder decoder;
  std::size_t samples = 0;
  const auto record = [&](std::size_t frames) {
    ASSERT_TRUE(
        env_.fake().inject_frames(path_, std::vector<platform::dbus::Bytes>(frames, frame)));
    for (std::size_t n = 0; n < frames; ++n) {
      samples += decoder.decode_one(ecg).data.at(orvane::device::BioChannel::Ecg).size();
    }
    const std::string filed = "\"num_samples\":" + std::to_string(samples) + "}";
    std::optional<std::string> listed;
    for (int attempt = 0; attempt < 200; ++attempt) {
      listed = ask("buffer list", "buffer_list");
      if (!listed || contains(*listed, filed)) break;
      std::this_thread::sleep_for(50ms);
    }
    ASSERT_TRUE(listed && contains(*listed, filed)) << listed.value_or("no reply") << err();
  };
  const std::string command = "buffer export --format hdf5 --dir " + out.string();

  record(10);
  const auto first = ask(command);
  ASSERT_TRUE(first && contains(*first, "\"buffer_export\"")) << first.value_or("no reply");
  const auto file = test_support::only_file(out, ".h5");
  const std::string earlier = read_file(file);
  ASSERT_EQ(test_support::read_dataset(file, "/ecg/ecg").size(), samples);

  record(490);
  const auto again = ask(command);
  ASSERT_TRUE(again) << "no reply: the program ended";
  EXPECT_EQ(
      *again,
      "{\"error\":{\"message\":\"Failed to export: HDF5 error writing ecg: H5Dclose failed on " +
          file.filename().string() + ": File too large (os error 27)\"}}");
  EXPECT_TRUE(read_file(file) == earlier) << "the earlier file was replaced";
  std::vector<std::filesystem::path> left;
  for (const auto& entry : std::filesystem::directory_iterator(out)) left.push_back(entry.path());
  EXPECT_EQ(left, std::vector<std::filesystem::path>{file}) << "a staged file was left behind";
  ASSERT_TRUE(process_.write_input("quit\n"));
  EXPECT_EQ(process_.wait_exit(20s), 0) << err();
}

// The HDF5 library kept its printing of error stacks per thread and it was switched off on
// the first thread only: a failed export on any other thread of the blocking pool printed the
// library's own report to standard error at any level, and with standard error a pipe nobody
// read, the reports filled it, one export never answered, and nothing after it was answered,
// `quit` included.
TEST_F(WithADeviceStreaming, FailedHdf5ExportsPrintNothingOfTheLibrarysOwnAndAreEachAnswered) {
  const auto out = dir_.path() / "export";
  std::filesystem::create_directories(out);
  const auto unread = dir_.path() / "unread";
  ASSERT_EQ(::mkfifo(unread.c_str(), 0600), 0);
  // Standard error: a pipe held open and read only at the end.
  const int errors = ::open(unread.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  ASSERT_GE(errors, 0);
  // 117 blocks of 512 bytes: every export fails within its first 60 KB, past the attributes.
  // The data go on to standard output meanwhile, so that the exports run on several threads
  // of the blocking pool, beside the writes of the data.
  start("", "ulimit -f 117;", unread.string());
  stream(1000ms);
  const std::string command = "buffer export --format hdf5 --dir " + out.string();
  for (int i = 0; i < 150; ++i) {
    const auto reply = ask(command, "error");
    ASSERT_TRUE(reply) << "export " << i << " was not answered";
    ASSERT_TRUE(contains(*reply, "Failed to export: ") && contains(*reply, "File too large"))
        << *reply;
  }
  ASSERT_TRUE(process_.write_input("quit\n"));
  EXPECT_EQ(process_.wait_exit(20s), 0);
  std::string said(1 << 16, '\0');
  const ssize_t n = ::read(errors, said.data(), said.size());
  said.resize(n > 0 ? static_cast<std::size_t>(n) : 0);
  ::close(errors);
  EXPECT_EQ(said, "");
}

// The first line of `path` holding `part` once one is there (bounded), if one comes.
std::optional<std::string> line_of_file_with(const std::filesystem::path& path,
                                             const std::string& part) {
  for (int attempt = 0; attempt < 300; ++attempt) {
    std::istringstream lines(read_file(path));
    for (std::string line; std::getline(lines, line);) {
      if (contains(line, part)) return line;
    }
    std::this_thread::sleep_for(50ms);
  }
  return std::nullopt;
}

// With standard output a file that met a file-size limit (as a full disk does), the data
// stopped mid-document without a word at the default level, a later reply was lost unsaid,
// and the run ended with status 0.
TEST_F(WithADeviceStreaming, AFailedWriteToStandardOutputIsSaidAndFailsTheRun) {
  const auto data = dir_.path() / "data.jsonl";
  // 400 blocks of 512 bytes: the replies to `connect` and `start` fit, a second of data does
  // not. The log (its file under the same limit) holds a few lines.
  start("> '" + data.string() + "'", "ulimit -f 400;");
  ASSERT_TRUE(process_.write_input("connect PE_SD\n"));
  ASSERT_TRUE(line_of_file_with(data, "\"connect\"")) << err();
  ASSERT_TRUE(process_.write_input("start\n"));
  ASSERT_TRUE(line_of_file_with(data, "\"start\"")) << err();
  const auto said = line_of_file_with(dir_.path() / "err", "stdout write failed");
  ASSERT_TRUE(said) << "nothing said: " << err();
  EXPECT_TRUE(contains(*said,
                       " ERROR orvane::standard] stdout write failed: File too large (os "
                       "error 27); nothing more goes to standard output"))
      << *said;
  const auto before = read_file(data);
  ASSERT_TRUE(process_.write_input("list devices\nquit\n"));
  EXPECT_EQ(process_.wait_exit(20s), 1) << err();
  EXPECT_EQ(read_file(data), before) << "written to after its failure";
  EXPECT_TRUE(disconnected());
  const std::string errors = err();
  std::size_t told = 0;
  for (auto at = errors.find("stdout write failed"); at != std::string::npos;
       at = errors.find("stdout write failed", at + 1)) {
    ++told;
  }
  EXPECT_EQ(told, 1u) << errors;
  EXPECT_TRUE(
      errors.ends_with("\nError: 1 reply not written: standard output failed: File too "
                       "large (os error 27)\n"))
      << errors;
}

// The lines standard output's pipe holds until the program closes it.
std::vector<std::string> rest_of(sim::ChildProcess& process) {
  std::vector<std::string> lines;
  while (auto line = process.read_line(20s)) lines.push_back(std::move(*line));
  return lines;
}

// Nothing guarded that a standard output that had failed (a file at its size limit) was left
// alone once it had room again: the later replies and documents would have landed after the
// cut document.
TEST_F(WithADeviceStreaming, NothingMoreGoesToAFailedStandardOutputOnceItHasRoomAgain) {
  const auto data = dir_.path() / "data.jsonl";
  // Standard output a file that takes nothing until the test lifts its (soft) limit; standard
  // error on the pipe the test reads.
  start("> '" + data.string() + "'", "ulimit -S -f 0;", kErrorsOnOutput);
  ASSERT_TRUE(process_.write_input("connect PE_SD\n"));
  const auto said = line_with("stdout write failed");
  ASSERT_TRUE(said) << "the failed reply was not said";
  EXPECT_TRUE(contains(*said, " ERROR orvane] stdout write failed: File too large (os error 27)"))
      << *said;
  const rlimit no_limit{RLIM_INFINITY, RLIM_INFINITY};
  ASSERT_EQ(::prlimit(process_.pid(), RLIMIT_FSIZE, &no_limit, nullptr), 0);
  // A reply and data, each with a writer of its own, then a reply again.
  ASSERT_TRUE(process_.write_input("start\n"));
  for (int i = 0; i < 200 && commands().empty(); ++i) std::this_thread::sleep_for(25ms);
  ASSERT_FALSE(commands().empty()) << "the device was never started";
  std::this_thread::sleep_for(500ms);
  ASSERT_TRUE(process_.write_input("list devices\nquit\n"));
  EXPECT_EQ(process_.wait_exit(20s), 1);
  EXPECT_EQ(read_file(data), "");
  const auto lines = rest_of(process_);
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(lines.back(),
            "Error: 3 replies not written: standard output failed: File too large (os error 27)");
}

// At -q, where the error record is not shown, the closing line said only "standard output
// failed": a full disk could not be told from a size limit or an I/O error.
TEST_F(WithADeviceStreaming, TheCauseOfAFailedStandardOutputIsSaidAtTheEndAtQuiet) {
  const auto data = dir_.path() / "data.jsonl";
  start("-q > '" + data.string() + "'", "ulimit -f 0;", kErrorsOnOutput);
  ASSERT_TRUE(process_.write_input("list devices\nlist devices\nquit\n"));
  EXPECT_EQ(process_.wait_exit(20s), 1);
  EXPECT_EQ(rest_of(process_),
            std::vector<std::string>{"Error: 2 replies not written: standard output failed: File "
                                     "too large (os error 27)"});
}

// With standard output a pipe whose open file description another process had made
// non-blocking, the first write that found the pipe full was taken for a failure: the data
// stopped for good, the later replies were lost though the pipe had room again, and the run
// ended with status 1.
TEST_F(WithADeviceStreaming, ANonBlockingStandardOutputIsWaitedForAsABlockingOne) {
  ASSERT_TRUE(env_.fake().set_behaviour(path_, {{"EcgIntervalMs", Value(std::uint32_t{3})}}));
  start("", "python3 -c 'import fcntl, os; fcntl.fcntl(1, fcntl.F_SETFL, os.O_NONBLOCK)';");
  stream(0ms);
  // Slower than the data for 4 s: the pipe fills, and the program's writes find no room.
  for (const auto until = std::chrono::steady_clock::now() + 4s;
       std::chrono::steady_clock::now() < until;) {
    ASSERT_TRUE(process_.read_line(10s)) << "the program stopped writing: " << err();
    std::this_thread::sleep_for(20ms);
  }
  // Then as fast as it comes: the data goes on.
  int documents = 0;
  for (const auto until = std::chrono::steady_clock::now() + 1s;
       std::chrono::steady_clock::now() < until;) {
    const auto line = process_.read_line(10s);
    ASSERT_TRUE(line) << "the program stopped writing: " << err();
    documents += line->starts_with("{") ? 1 : 0;
  }
  EXPECT_GT(documents, 100) << err();
  EXPECT_TRUE(ask("list devices", "list")) << err();
  ASSERT_TRUE(process_.write_input("quit\n"));
  (void)rest_of(process_);
  EXPECT_EQ(process_.wait_exit(20s), 0) << err();
  EXPECT_FALSE(contains(err(), " ERROR ")) << err();
}

// With standard error a pipe nobody read, the prompt's messages (help texts, refused lines)
// held its replies behind them: once the pipe was full no reply reached standard output, and
// `quit` ended with status 1, saying standard output had taken nothing.
TEST_F(WithADeviceStreaming, PromptMessagesNobodyReadsHoldNoReply) {
  const auto unread = dir_.path() / "unread";
  ASSERT_EQ(::mkfifo(unread.c_str(), 0600), 0);
  const int errors = ::open(unread.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  ASSERT_GE(errors, 0);
  start("", "", unread.string());
  for (int round = 0; round < 4; ++round) {
    for (int i = 0; i < 40; ++i) {
      ASSERT_TRUE(process_.write_input("help buffer export\nbogus\n"));
      std::this_thread::sleep_for(50ms);
    }
    EXPECT_TRUE(ask("list devices", "list")) << "round " << round << " was not answered";
  }
  ASSERT_TRUE(process_.write_input("quit\n"));
  // Read at last: what standard error still takes ends with the count of what it missed.
  const std::string said = read_until_closed(errors, 20s);
  ::close(errors);
  EXPECT_EQ(process_.wait_exit(20s), 0);
  EXPECT_TRUE(contains(said, " prompt messages dropped: standard error was not read\n"))
      << said.substr(said.size() > 300 ? said.size() - 300 : 0);
}

// With standard output and standard error on one pipe read slowly, the prompt's messages (a
// help text typed again and again) landed inside documents: they were written without the
// lock under which the stdout output writes whole lines.
TEST_F(WithADeviceStreaming, PromptMessagesLandOnlyBetweenDocumentsOnOnePipeReadSlowly) {
  ASSERT_TRUE(env_.fake().set_behaviour(path_, {{"EcgIntervalMs", Value(std::uint32_t{3})}}));
  start_on_one_pipe("");
  stream(0ms);
  // A message of more than one piece: its pieces must not be parted either.
  const std::string word(6000, 'x');
  const std::string refused = "error: unrecognized subcommand '" + word + "'";
  std::vector<std::string> lines;
  ASSERT_NO_FATAL_FAILURE(read_slowly_then_quit("help buffer export\n" + word + "\n", lines));
  int documents = 0;
  int helps = 0;
  int cut = 0;
  for (const auto& line : lines) {
    helps += line == "Export device acquisitions" ? 1 : 0;
    if (line.starts_with("error: ")) {
      if (line != refused && ++cut <= 3)
        ADD_FAILURE() << "message cut: " << line.size() << " bytes";
      continue;
    }
    if (!line.starts_with("{")) continue;
    if (platform::json::read(line)) {
      ++documents;
    } else if (++cut <= 3) {
      ADD_FAILURE() << "cut: " << line.substr(line.size() > 160 ? line.size() - 160 : 0);
    }
  }
  EXPECT_EQ(cut, 0) << "of " << documents << " documents";
  // Both kinds came, in numbers: the test shared the pipe.
  EXPECT_GT(documents, 500);
  EXPECT_EQ(helps, 12);
}

struct ExportFormat {
  std::string name;
  std::string word;  // as `buffer export --format` takes it
};

class ReExport : public WithADeviceStreaming, public ::testing::WithParamInterface<ExportFormat> {
 protected:
  // A recording exported once into "export": the names of its files, each found there.
  std::vector<std::filesystem::path> export_once() {
    start("--no-stdout-data");
    stream(300ms);
    EXPECT_TRUE(ask("stop", "stop"));
    const auto first = exported();
    EXPECT_TRUE(first && contains(*first, "buffer_export")) << first.value_or("no reply");
    std::vector<std::filesystem::path> files;
    for (const auto& entry : std::filesystem::directory_iterator(out_)) {
      files.push_back(entry.path());
    }
    std::sort(files.begin(), files.end());
    return files;
  }
  std::optional<std::string> exported() {
    return ask("buffer export --format " + GetParam().word + " --dir " + out_.string());
  }

  const std::filesystem::path out_ = dir_.path() / "export";
};

// A re-export renamed a new file over the one the user had made private: 600 came back 644.
TEST_P(ReExport, KeepsTheModeTheUserGaveTheFile) {
  const auto files = export_once();
  ASSERT_FALSE(files.empty()) << err();
  for (const auto& file : files) std::filesystem::permissions(file, std::filesystem::perms(0600));
  const auto again = exported();
  ASSERT_TRUE(again) << err();
  EXPECT_TRUE(contains(*again, "buffer_export")) << *again;
  std::vector<std::filesystem::path> now;
  for (const auto& entry : std::filesystem::directory_iterator(out_)) {
    now.push_back(entry.path());
    EXPECT_EQ(entry.status().permissions(), std::filesystem::perms(0600)) << entry.path();
  }
  std::sort(now.begin(), now.end());
  EXPECT_EQ(now, files) << "a staged file was left behind";
}

// A link planted at an export's name was refused as "File exists", which reads as if a
// regular file had been refused.
TEST_P(ReExport, RefusesALinkAtTheNameAsNotARegularFile) {
  const auto files = export_once();
  ASSERT_FALSE(files.empty()) << err();
  const auto victim = dir_.path() / "victim";
  std::ofstream(victim) << "precious";
  std::filesystem::remove(files.front());
  std::filesystem::create_symlink(victim, files.front());
  const auto again = exported();
  ASSERT_TRUE(again) << err();
  EXPECT_TRUE(contains(*again, files.front().string() + ": not a regular file")) << *again;
  EXPECT_EQ(read_file(victim), "precious");
  EXPECT_TRUE(std::filesystem::is_symlink(files.front()));
}

INSTANTIATE_TEST_SUITE_P(Formats, ReExport,
                         ::testing::Values(ExportFormat{"Csv", "csv"},
                                           ExportFormat{"Hdf5", "hdf5"}),
                         test_support::CaseName());

// The LSL publisher threads were detached at `quit`: the process could end before one had
// published what it held and logged their end.
TEST_F(WithADeviceStreaming, EveryLslPublisherEndsBeforeTheProgram) {
  // The device's publisher is slow: its first push waits until the gate opens.
  const auto gate = dir_.path() / "gate";
  ASSERT_EQ(::mkfifo(gate.c_str(), 0600), 0);
  start("-vv --no-stdout-data --lsl", "export LD_LIBRARY_PATH='" + kStandInDir +
                                          "' LSL_STAND_IN_FAIL='hold PE_SD:ecg " + gate.string() +
                                          "';");
  stream();
  ASSERT_TRUE(process_.write_input("quit\n"));
  // Well within the time the end gives the outputs, and far more than the rest of the end
  // takes: the program waits for its publisher.
  EXPECT_EQ(process_.wait_exit(1s), std::nullopt) << "ended while a publisher was held";
  const int opened = ::open(gate.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
  EXPECT_GE(opened, 0) << "no push was held";
  if (opened >= 0) ::close(opened);
  EXPECT_EQ(process_.wait_exit(20s), 0) << err();
  EXPECT_TRUE(contains(err(), "LSL manager data channel closed, shutting down")) << err();
  EXPECT_TRUE(contains(err(), "LSL publisher PE_SD channel closed, exiting")) << err();
  EXPECT_FALSE(contains(err(), "did not finish writing")) << err();
}

}  // namespace
