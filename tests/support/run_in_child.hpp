// Runs a piece of code in a forked child with its standard output and error captured, for
// tests of paths that end the process (panics, exits).
#pragma once

#include <grp.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <functional>
#include <optional>
#include <string>

namespace test_support {

struct ChildResult {
  bool exited = false;  // ended by exit rather than by a signal
  int status = -1;      // exit status, or the signal number
  std::string out;
  std::string err;
};

// `body` runs in the child; if it returns, the child ends with status 0 (unflushed
// output is flushed first).
inline ChildResult run_in_child(const std::function<void()>& body) {
  int out_pipe[2];
  int err_pipe[2];
  if (::pipe(out_pipe) != 0 || ::pipe(err_pipe) != 0) return {};
  std::fflush(nullptr);  // nothing the parent buffered may be written twice
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::dup2(out_pipe[1], STDOUT_FILENO);
    ::dup2(err_pipe[1], STDERR_FILENO);
    for (int fd : {out_pipe[0], out_pipe[1], err_pipe[0], err_pipe[1]}) ::close(fd);
    body();
    std::fflush(nullptr);
    ::_exit(0);
  }
  ::close(out_pipe[1]);
  ::close(err_pipe[1]);
  ChildResult result;
  pollfd fds[2] = {{out_pipe[0], POLLIN, 0}, {err_pipe[0], POLLIN, 0}};
  std::string* sinks[2] = {&result.out, &result.err};
  int open = 2;
  while (open > 0) {
    if (::poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      break;
    }
    for (int i = 0; i < 2; ++i) {
      if (fds[i].fd < 0 || fds[i].revents == 0) continue;
      char buffer[4096];
      const ssize_t n = ::read(fds[i].fd, buffer, sizeof buffer);
      if (n > 0) {
        sinks[i]->append(buffer, static_cast<std::size_t>(n));
      } else {
        ::close(fds[i].fd);
        fds[i].fd = -1;
        --open;
      }
    }
  }
  int wait_status = 0;
  ::waitpid(pid, &wait_status, 0);
  result.exited = WIFEXITED(wait_status);
  result.status = result.exited ? WEXITSTATUS(wait_status) : WTERMSIG(wait_status);
  return result;
}

// What `attempt` says when it runs without the right to write where root may: as this user
// when it is not root, or else in a child dropped to the unprivileged user and group 65534.
// nullopt when the child could not drop its rights or did not end normally.
inline std::optional<std::string> without_root(const std::function<std::string()>& attempt) {
  if (::geteuid() != 0) return attempt();
  const ChildResult child = run_in_child([&attempt] {
    constexpr uid_t kNobody = 65534;
    if (::setgroups(0, nullptr) != 0 || ::setresgid(kNobody, kNobody, kNobody) != 0 ||
        ::setresuid(kNobody, kNobody, kNobody) != 0) {
      ::_exit(3);
    }
    const std::string said = attempt();
    std::fwrite(said.data(), 1, said.size(), stdout);
  });
  if (!child.exited || child.status != 0) return std::nullopt;
  return child.out;
}

}  // namespace test_support
