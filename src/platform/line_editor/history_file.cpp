#include "platform/line_editor/history_file.hpp"

#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <string>
#include <vector>

#include "platform/fs/files.hpp"
#include "platform/line_editor/fd.hpp"
#include "platform/log/log.hpp"

namespace platform::line_editor {

namespace {

constexpr std::string_view kVersionLine = "#V2";

// Undoes the "\\" and "\n" escapes; nullopt when a backslash starts any other sequence.
std::optional<std::string> unescape(std::string_view line) {
  std::string out;
  out.reserve(line.size());
  for (std::size_t i = 0; i < line.size(); ++i) {
    if (line[i] != '\\') {
      out.push_back(line[i]);
      continue;
    }
    if (i + 1 == line.size()) return std::nullopt;
    const char escaped = line[++i];
    if (escaped == 'n') {
      out.push_back('\n');
    } else if (escaped == '\\') {
      out.push_back('\\');
    } else {
      return std::nullopt;
    }
  }
  return out;
}

void append_escaped(std::string& out, std::string_view entry) {
  for (const char c : entry) {
    if (c == '\\') {
      out += "\\\\";
    } else if (c == '\n') {
      out += "\\n";
    } else {
      out.push_back(c);
    }
  }
}

// Turns the file's lines into entries as they arrive, so that a read failure keeps
// every complete line before it.
class Parser {
 public:
  Parser(History& history, std::string_view log_target)
      : history_(history), log_target_(log_target) {}

  void line(std::string_view text) {
    const bool first = first_;
    first_ = false;
    if (first && text == kVersionLine) {
      escaped_ = true;
      return;
    }
    if (text.empty()) return;
    if (!escaped_) {
      history_.add(std::string(text));
      return;
    }
    if (auto entry = unescape(text)) {
      history_.add(std::move(*entry));
    } else {
      log::warn(log_target_, "bad escaped line: {}", text);
      history_.add(std::string(text));
    }
  }

 private:
  History& history_;
  std::string_view log_target_;
  bool first_ = true;
  bool escaped_ = false;
};

Expected<void, std::error_code> read_lines(int fd, Parser& parser) {
  std::string pending;
  char buffer[8192];
  for (;;) {
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0) {
      if (errno == EINTR) continue;
      return unexpected(detail::last_error());
    }
    if (n == 0) break;
    // Only the new bytes are searched, so a long line costs its length once, not once per read.
    std::size_t searched = pending.size();
    pending.append(buffer, static_cast<std::size_t>(n));
    std::size_t start = 0;
    for (std::size_t end; (end = pending.find('\n', searched)) != std::string::npos;
         start = searched = end + 1) {
      parser.line(std::string_view(pending).substr(start, end - start));
    }
    pending.erase(0, start);
  }
  if (!pending.empty()) parser.line(pending);
  return {};
}

// Only a regular file holds a history: a FIFO would block the read, a device such as
// /dev/zero would never end it.
Expected<void, std::error_code> require_regular(const struct stat& st) {
  if (S_ISREG(st.st_mode)) return {};
  return unexpected(std::make_error_code(S_ISDIR(st.st_mode) ? std::errc::is_a_directory
                                                             : std::errc::invalid_argument));
}

// The file a path finally names, through any chain of symbolic links, so that a history
// that is a link is rewritten where it points and stays a link.
Expected<std::filesystem::path, std::error_code> link_target(std::filesystem::path path) {
  for (int hops = 0; hops < 40; ++hops) {
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0) {
      if (errno == ENOENT) return path;
      return unexpected(detail::last_error());
    }
    if (!S_ISLNK(st.st_mode)) {
      if (auto regular = require_regular(st); !regular) return unexpected(regular.error());
      return path;
    }
    std::string target(static_cast<std::size_t>(st.st_size > 0 ? st.st_size : 4096), '\0');
    const ssize_t n = ::readlink(path.c_str(), target.data(), target.size());
    if (n < 0) return unexpected(detail::last_error());
    target.resize(static_cast<std::size_t>(n));
    path = path.parent_path() / target;
  }
  return unexpected(std::make_error_code(std::errc::too_many_symbolic_link_levels));
}

// Writes `text` to a new file beside `path` and renames it over `path`: whatever fails
// part-way, the old file stays whole.
Expected<void, std::error_code> replace_file(const std::filesystem::path& path,
                                             std::string_view text) {
  std::string temporary = (path.parent_path() / (path.filename().string() + ".XXXXXX")).string();
  detail::UniqueFd fd(::mkostemp(temporary.data(), O_CLOEXEC));
  if (!fd) return unexpected(detail::last_error());
  struct Unlink {
    const std::string* path;
    ~Unlink() {
      if (path != nullptr) ::unlink(path->c_str());
    }
  } unlink_on_failure{&temporary};
  // The history may hold secrets typed at the prompt: owner only, whatever the umask.
  if (::fchmod(fd.get(), 0600) != 0) return unexpected(detail::last_error());
  if (auto written = platform::fs::write_all(fd.get(), text); !written) return written;
  if (::fsync(fd.get()) != 0) return unexpected(detail::last_error());
  if (::close(fd.release()) != 0) return unexpected(detail::last_error());
  if (::rename(temporary.c_str(), path.c_str()) != 0) return unexpected(detail::last_error());
  unlink_on_failure.path = nullptr;
  return {};
}

}  // namespace

Expected<void, std::error_code> load_history(History& history, const std::filesystem::path& path,
                                             std::string_view log_target) {
  struct MarkSaved {
    History& history;
    ~MarkSaved() { history.mark_saved(); }
  } mark_saved{history};
  // Non-blocking, or opening a FIFO would wait for a writer before its type could be checked.
  detail::UniqueFd fd(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
  if (!fd) return unexpected(detail::last_error());
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) return unexpected(detail::last_error());
  if (auto regular = require_regular(st); !regular) return regular;
  Parser parser(history, log_target);
  return read_lines(fd.get(), parser);
}

Expected<void, std::error_code> save_history(History& history, const std::filesystem::path& path) {
  if (history.unsaved() == 0) return {};
  std::string text(kVersionLine);
  text.push_back('\n');
  for (const std::string& entry : history.entries()) {
    append_escaped(text, entry);
    text.push_back('\n');
  }
  auto target = link_target(path);
  if (!target) return unexpected(target.error());
  if (auto replaced = replace_file(*target, text); !replaced) return replaced;
  history.mark_saved();
  return {};
}

void load_history_or_warn(History& history, const std::filesystem::path& path,
                          std::string_view log_target) {
  if (auto loaded = load_history(history, path, log_target); !loaded) {
    log::warn(log_target, "Could not load history: {}", loaded.error().message());
  }
}

void save_history_or_warn(History& history, const std::filesystem::path& path,
                          std::string_view log_target) {
  if (auto saved = save_history(history, path); !saved) {
    log::warn(log_target, "Could not save history: {}", saved.error().message());
  }
}

std::optional<std::filesystem::path> home_directory() {
  // An empty HOME would put the file in whatever directory the program runs in.
  if (const char* home = std::getenv("HOME"); home != nullptr && *home != '\0') {
    return std::filesystem::path(home);
  }
  const long suggested = ::sysconf(_SC_GETPW_R_SIZE_MAX);
  std::vector<char> buffer(suggested > 0 ? static_cast<std::size_t>(suggested) : 4096);
  for (;;) {
    passwd entry{};
    passwd* found = nullptr;
    const int status = ::getpwuid_r(::getuid(), &entry, buffer.data(), buffer.size(), &found);
    if (status == ERANGE && buffer.size() < (std::size_t{1} << 20)) {
      buffer.resize(buffer.size() * 2);
      continue;
    }
    if (status != 0 || found == nullptr || found->pw_dir == nullptr || *found->pw_dir == '\0') {
      return std::nullopt;
    }
    return std::filesystem::path(found->pw_dir);
  }
}

}  // namespace platform::line_editor
