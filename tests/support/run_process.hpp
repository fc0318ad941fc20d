// Runs a program (the orvane binary, say) as a process of its own: arguments, environment,
// working directory and standard input chosen by the test, standard output and error
// captured, and a time limit after which the process is killed.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

extern char** environ;

namespace test_support {

struct ProcessOptions {
  // "NAME=value" entries that replace or add to the test's environment. The colour
  // variables NO_COLOR, CLICOLOR and CLICOLOR_FORCE are never passed on from the test's own
  // environment; give them here.
  std::vector<std::string> env = {};
  // Names removed from the environment.
  std::vector<std::string> unset = {};
  // Standard input: these bytes through a pipe that closes after them (or, with
  // `hold_input_open`, only when the program has ended); none: /dev/null.
  std::optional<std::string> input = std::nullopt;
  bool hold_input_open = false;
  // Working directory; empty: the test's own.
  std::string cwd = {};
  // Standard output is a pipe whose reading end is closed before the program starts.
  bool broken_stdout = false;
  std::chrono::milliseconds timeout{20000};
};

struct ProcessRun {
  bool started = false;
  bool timed_out = false;  // killed after the time limit
  int status = -1;         // exit status; -1 when it ended by a signal
  int signal = 0;          // the signal that ended it
  std::string out;
  std::string err;
};

namespace detail {

inline std::vector<std::string> environment(const ProcessOptions& options) {
  const auto name_of = [](const std::string& entry) { return entry.substr(0, entry.find('=')); };
  std::vector<std::string> removed = {"NO_COLOR", "CLICOLOR", "CLICOLOR_FORCE"};
  removed.insert(removed.end(), options.unset.begin(), options.unset.end());
  for (const auto& entry : options.env) removed.push_back(name_of(entry));
  std::vector<std::string> result;
  for (char** e = environ; *e != nullptr; ++e) {
    const std::string entry(*e);
    if (std::find(removed.begin(), removed.end(), name_of(entry)) == removed.end()) {
      result.push_back(entry);
    }
  }
  result.insert(result.end(), options.env.begin(), options.env.end());
  return result;
}

// Blocks SIGPIPE on the calling thread while alive, so that writing to a program that has
// stopped reading fails with EPIPE instead of killing the test; a SIGPIPE raised meanwhile
// is taken back before the mask is restored.
class PipeSignalBlock {
 public:
  PipeSignalBlock() {
    sigemptyset(&pipe_);
    sigaddset(&pipe_, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &pipe_, &previous_);
  }
  ~PipeSignalBlock() {
    const timespec none{0, 0};
    while (sigtimedwait(&pipe_, nullptr, &none) == SIGPIPE) {
    }
    pthread_sigmask(SIG_SETMASK, &previous_, nullptr);
  }
  PipeSignalBlock(const PipeSignalBlock&) = delete;
  PipeSignalBlock& operator=(const PipeSignalBlock&) = delete;

 private:
  sigset_t pipe_;
  sigset_t previous_;
};

inline void close_fd(int& fd) {
  if (fd >= 0) ::close(fd);
  fd = -1;
}

}  // namespace detail

// Starts `path` with `arguments` (argv[0] is `path`) and waits until it has ended and closed
// its output streams, or until the time limit, when it is killed.
inline ProcessRun run_process(const std::string& path, const std::vector<std::string>& arguments,
                              const ProcessOptions& options = {}) {
  ProcessRun result;
  detail::PipeSignalBlock block_pipe_signal;
  std::array<int, 2> out_pipe{-1, -1};
  std::array<int, 2> err_pipe{-1, -1};
  std::array<int, 2> in_pipe{-1, -1};
  if (::pipe2(out_pipe.data(), O_CLOEXEC) != 0 || ::pipe2(err_pipe.data(), O_CLOEXEC) != 0 ||
      (options.input && ::pipe2(in_pipe.data(), O_CLOEXEC) != 0)) {
    for (int* fd :
         {&out_pipe[0], &out_pipe[1], &err_pipe[0], &err_pipe[1], &in_pipe[0], &in_pipe[1]}) {
      detail::close_fd(*fd);
    }
    return result;
  }
  if (options.broken_stdout) detail::close_fd(out_pipe[0]);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  if (options.input) {
    posix_spawn_file_actions_adddup2(&actions, in_pipe[0], STDIN_FILENO);
  } else {
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  }
  posix_spawn_file_actions_adddup2(&actions, out_pipe[1], STDOUT_FILENO);
  posix_spawn_file_actions_adddup2(&actions, err_pipe[1], STDERR_FILENO);
  if (!options.cwd.empty()) posix_spawn_file_actions_addchdir_np(&actions, options.cwd.c_str());
  // The program starts with no signal blocked and SIGPIPE at its default action, whatever
  // the test process does with them.
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  sigset_t none;
  sigemptyset(&none);
  sigset_t pipe_only;
  sigemptyset(&pipe_only);
  sigaddset(&pipe_only, SIGPIPE);
  posix_spawnattr_setsigmask(&attributes, &none);
  posix_spawnattr_setsigdefault(&attributes, &pipe_only);
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

  std::vector<std::string> env = detail::environment(options);
  std::vector<char*> envp;
  for (auto& entry : env) envp.push_back(entry.data());
  envp.push_back(nullptr);
  std::vector<std::string> argv_storage{path};
  argv_storage.insert(argv_storage.end(), arguments.begin(), arguments.end());
  std::vector<char*> argv;
  for (auto& arg : argv_storage) argv.push_back(arg.data());
  argv.push_back(nullptr);

  pid_t pid = -1;
  const int spawned =
      posix_spawn(&pid, path.c_str(), &actions, &attributes, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attributes);
  detail::close_fd(out_pipe[1]);
  detail::close_fd(err_pipe[1]);
  detail::close_fd(in_pipe[0]);
  if (spawned != 0) {
    for (int* fd : {&out_pipe[0], &err_pipe[0], &in_pipe[1]}) detail::close_fd(*fd);
    return result;
  }
  result.started = true;

  std::size_t written = 0;
  if (in_pipe[1] >= 0) {
    ::fcntl(in_pipe[1], F_SETFL, O_NONBLOCK);
    if (options.input->empty() && !options.hold_input_open) detail::close_fd(in_pipe[1]);
  }
  const auto deadline = std::chrono::steady_clock::now() + options.timeout;
  for (;;) {
    const bool writing = in_pipe[1] >= 0 && written < options.input->size();
    std::array<pollfd, 3> fds{pollfd{out_pipe[0], POLLIN, 0}, pollfd{err_pipe[0], POLLIN, 0},
                              pollfd{writing ? in_pipe[1] : -1, POLLOUT, 0}};
    if (fds[0].fd < 0 && fds[1].fd < 0) break;
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) {
      result.timed_out = true;
      ::kill(pid, SIGKILL);
      break;
    }
    if (::poll(fds.data(), fds.size(), static_cast<int>(left.count())) < 0) {
      if (errno == EINTR) continue;
      break;
    }
    std::array<std::string*, 2> sinks{&result.out, &result.err};
    for (std::size_t i = 0; i < 2; ++i) {
      if (fds[i].fd < 0 || fds[i].revents == 0) continue;
      char buffer[4096];
      const ssize_t n = ::read(fds[i].fd, buffer, sizeof buffer);
      if (n > 0) {
        sinks[i]->append(buffer, static_cast<std::size_t>(n));
      } else if (n == 0 || errno != EINTR) {
        detail::close_fd(i == 0 ? out_pipe[0] : err_pipe[0]);
      }
    }
    if (fds[2].fd >= 0 && fds[2].revents != 0) {
      const ssize_t n =
          ::write(in_pipe[1], options.input->data() + written, options.input->size() - written);
      if (n > 0) written += static_cast<std::size_t>(n);
      if ((n < 0 && errno != EAGAIN && errno != EINTR) ||
          (written == options.input->size() && !options.hold_input_open)) {
        detail::close_fd(in_pipe[1]);
      }
    }
  }
  for (int* fd : {&out_pipe[0], &err_pipe[0], &in_pipe[1]}) detail::close_fd(*fd);
  int wait_status = 0;
  // Closed streams do not mean the end: the wait is bounded too.
  while (::waitpid(pid, &wait_status, WNOHANG) == 0) {
    if (std::chrono::steady_clock::now() > deadline) {
      result.timed_out = true;
      ::kill(pid, SIGKILL);
      ::waitpid(pid, &wait_status, 0);
      break;
    }
    ::usleep(2000);
  }
  if (WIFEXITED(wait_status)) result.status = WEXITSTATUS(wait_status);
  if (WIFSIGNALED(wait_status)) result.signal = WTERMSIG(wait_status);
  return result;
}

}  // namespace test_support
