#include "platform/zip/archive.hpp"

#include <archive.h>
#include <archive_entry.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unarr.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string_view>
#include <system_error>
#include <utility>
#include <vector>

#include "platform/fs/files.hpp"

namespace platform::zip {

namespace {

constexpr std::string_view kUnsupportedMethod = "Unsupported ZIP compression method";
// libarchive's codes for a malformed archive and for a misuse; other positive codes are the
// operating system's.
constexpr int kFormatErrno = EILSEQ;
constexpr int kProgrammerErrno = EINVAL;

Error io_error(int code) {
  return {Error::Kind::Io, fs::error_text(std::error_code(code, std::system_category()))};
}

Error invalid(std::string detail) { return {Error::Kind::Invalid, std::move(detail)}; }

// libarchive's last error, sorted into the reader's forms.
Error archive_failure(::archive* a) {
  const int code = ::archive_errno(a);
  const char* text = ::archive_error_string(a);
  std::string detail = text != nullptr ? text : "unknown error";
  if (detail.starts_with(kUnsupportedMethod)) return {Error::Kind::Compression, std::move(detail)};
  if (code > 0 && code != kFormatErrno && code != kProgrammerErrno) {
    return io_error(code);
  }
  return invalid(std::move(detail));
}

// A zip of no entries at all: only its end-of-directory record, perhaps with a comment.
// libarchive does not recognise it, yet it is a valid archive.
bool is_empty_zip(int fd) {
  struct stat st {};
  unsigned char r[22];
  if (::fstat(fd, &st) != 0 || ::pread(fd, r, sizeof r, 0) != static_cast<ssize_t>(sizeof r)) {
    return false;
  }
  const std::size_t entries = r[10] | (r[11] << 8);
  const std::size_t comment = r[20] | (r[21] << 8);
  return r[0] == 'P' && r[1] == 'K' && r[2] == 5 && r[3] == 6 && entries == 0 &&
         static_cast<std::size_t>(st.st_size) == sizeof r + comment;
}

// Path components of an entry name or link target, "." dropped; none for a bad name.
std::vector<std::string> components(std::string_view path) {
  std::vector<std::string> out;
  while (!path.empty()) {
    const auto slash = path.find('/');
    const auto part = path.substr(0, slash);
    if (!part.empty() && part != ".") out.emplace_back(part);
    if (slash == std::string_view::npos) break;
    path.remove_prefix(slash + 1);
  }
  return out;
}

// Where `path`, read from the folder `base` (components below the root), leads: its
// components below the root with every ".." taken back, or nothing when it climbs out of
// the root or starts at the file system's. Entry names and link targets alike.
std::optional<std::vector<std::string>> resolve(std::vector<std::string> base,
                                                std::string_view path) {
  if (path.starts_with('/')) return std::nullopt;
  for (auto& part : components(path)) {
    if (part == "..") {
      if (base.empty()) return std::nullopt;
      base.pop_back();
    } else {
      base.push_back(std::move(part));
    }
  }
  return base;
}

std::string joined(const std::vector<std::string>& parts) {
  std::string out;
  for (const auto& part : parts) {
    if (!out.empty()) out += '/';
    out += part;
  }
  return out;
}

// libarchive names the method it cannot read in its message: "... method (9: deflation)".
bool is_deflate64_failure(const Error& failure) {
  constexpr std::string_view kDeflate64 = "(9:";
  return failure.kind == Error::Kind::Compression &&
         failure.detail.find(kDeflate64) != std::string::npos;
}

// An open descriptor, closed when it goes.
class Fd {
 public:
  explicit Fd(int fd = -1) : fd_(fd) {}
  Fd(Fd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  Fd& operator=(Fd&& other) noexcept {
    std::swap(fd_, other.fd_);
    return *this;
  }
  ~Fd() {
    if (fd_ >= 0) ::close(fd_);
  }
  int get() const { return fd_; }

 private:
  int fd_;
};

// The folder that holds the entry's last component, made as needed, reached without ever
// following a link.
Expected<Fd, Error> open_parent(int root, const std::vector<std::string>& parts) {
  Fd dir(::fcntl(root, F_DUPFD_CLOEXEC, 0));
  if (dir.get() < 0) return unexpected(io_error(errno));
  for (std::size_t i = 0; i + 1 < parts.size(); ++i) {
    if (::mkdirat(dir.get(), parts[i].c_str(), 0777) != 0 && errno != EEXIST) {
      return unexpected(io_error(errno));
    }
    Fd next(::openat(dir.get(), parts[i].c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (next.get() < 0) return unexpected(io_error(errno));
    dir = std::move(next);
  }
  return dir;
}

Expected<void, Error> write_all(int fd, const void* data, std::size_t size) {
  const auto* bytes = static_cast<const char*>(data);
  while (size > 0) {
    const auto n = ::write(fd, bytes, size);
    if (n < 0) {
      if (errno == EINTR) continue;
      return unexpected(io_error(errno));
    }
    bytes += n;
    size -= static_cast<std::size_t>(n);
  }
  return {};
}

}  // namespace

std::string Error::text() const {
  switch (kind) {
    case Kind::Io:
      return "i/o error: " + detail;
    case Kind::Invalid:
      return "invalid Zip archive: " + detail;
    case Kind::Unsupported:
      return "unsupported Zip archive: " + detail;
    case Kind::Compression:
      return "compression method not supported: " + detail;
  }
  return detail;
}

struct Archive::State {
  Fd fd;
  ::archive* reader = nullptr;
  bool empty = false;
  // libunarr's view of the same file, opened the first time an entry needs it.
  ar_stream* unarr_stream = nullptr;
  ar_archive* unarr = nullptr;

  ~State() {
    if (unarr != nullptr) ::ar_close_archive(unarr);
    if (unarr_stream != nullptr) ::ar_close(unarr_stream);
    if (reader != nullptr) ::archive_read_free(reader);
  }

  // A link written: its name in the archive and its path below the root.
  struct Link {
    std::string name;
    std::string path;
  };
  // For a link, where it leads is checked once all entries are in place.
  Expected<std::optional<Link>, Error> extract_entry(int root, ::archive_entry* entry);
  Expected<void, Error> copy_data(int out, const std::string& name);
  Expected<void, Error> copy_with_unarr(int out, const std::string& name);
};

Archive::Archive(std::unique_ptr<State> state) : state_(std::move(state)) {}
Archive::Archive(Archive&&) noexcept = default;
Archive& Archive::operator=(Archive&&) noexcept = default;
Archive::~Archive() = default;

Expected<Archive, Error> Archive::open(int fd) {
  auto state = std::make_unique<State>();
  state->fd = Fd(fd);
  state->reader = ::archive_read_new();
  if (state->reader == nullptr) return unexpected(io_error(ENOMEM));
  // The central directory is the archive's own index; only the zip format is read.
  ::archive_read_support_format_zip_seekable(state->reader);
  if (::archive_read_open_fd(state->reader, fd, 64 * 1024) != ARCHIVE_OK) {
    if (is_empty_zip(fd)) {
      state->empty = true;
      return Archive(std::move(state));
    }
    return unexpected(archive_failure(state->reader));
  }
  return Archive(std::move(state));
}

Expected<void, Error> Archive::extract_to(const std::string& dir) {
  if (state_->empty) return {};
  Fd root(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (root.get() < 0) return unexpected(io_error(errno));
  std::vector<State::Link> links;
  for (;;) {
    ::archive_entry* entry = nullptr;
    const int r = ::archive_read_next_header(state_->reader, &entry);
    if (r == ARCHIVE_EOF) break;
    if (r != ARCHIVE_OK) return unexpected(archive_failure(state_->reader));
    auto done = state_->extract_entry(root.get(), entry);
    if (!done) return unexpected(std::move(done).error());
    if (*done) links.push_back(std::move(**done));
  }
  // Links checked one by one can still lead out together ("a" -> "b/..", "b" -> ".");
  // what they resolve to once all are in place is what a reader would follow.
  char real_root[PATH_MAX];
  if (::realpath(dir.c_str(), real_root) == nullptr) return unexpected(io_error(errno));
  const std::string inside = std::string(real_root) + "/";
  for (const auto& link : links) {
    char real[PATH_MAX];
    const std::string path = dir + "/" + link.path;
    if (::realpath(path.c_str(), real) == nullptr) continue;  // dangling: leads nowhere
    if (std::string(real) + "/" != inside && !std::string_view(real).starts_with(inside)) {
      return unexpected(invalid("link '" + link.name + "' leads outside the directory"));
    }
  }
  return {};
}

Expected<std::optional<Archive::State::Link>, Error> Archive::State::extract_entry(
    int root, ::archive_entry* entry) {
  using Done = std::optional<Link>;
  const char* raw = ::archive_entry_pathname(entry);
  if (raw == nullptr) return unexpected(invalid("entry without a name"));
  const std::string name = raw;
  // Resolved by its text alone, so no link already unpacked is ever followed.
  const auto parts = resolve({}, name);
  if (!parts) return unexpected(invalid("entry '" + name + "' leads outside the directory"));
  if (::archive_entry_is_encrypted(entry) != 0) {
    return unexpected(Error{Error::Kind::Unsupported, "Password required to decrypt file"});
  }
  const auto type = ::archive_entry_filetype(entry);
  if (parts->empty()) {
    // The directory itself ("./", "sub/.."): there already as a folder, nothing else fits.
    if (type == AE_IFDIR) return Done();
    return unexpected(io_error(EISDIR));
  }
  auto parent = open_parent(root, *parts);
  if (!parent) return unexpected(std::move(parent).error());
  const std::string& last = parts->back();

  switch (type) {
    case AE_IFDIR:
      if (::mkdirat(parent->get(), last.c_str(), 0777) != 0 && errno != EEXIST) {
        return unexpected(io_error(errno));
      }
      return Done();
    case AE_IFLNK: {
      const char* target = ::archive_entry_symlink(entry);
      if (target == nullptr) return unexpected(invalid("link '" + name + "' without a target"));
      const std::vector<std::string> base(parts->begin(), parts->end() - 1);
      if (!resolve(base, target)) {
        return unexpected(invalid("link '" + name + "' leads outside the directory"));
      }
      if (::symlinkat(target, parent->get(), last.c_str()) != 0) return unexpected(io_error(errno));
      return Done(Link{name, joined(*parts)});
    }
    case AE_IFREG: {
      Fd out(::openat(parent->get(), last.c_str(),
                      O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0666));
      if (out.get() < 0) return unexpected(io_error(errno));
      auto copied = copy_data(out.get(), name);
      if (!copied) return unexpected(std::move(copied).error());
      return Done();
    }
    default:
      return unexpected(Error{Error::Kind::Unsupported,
                              "entry '" + name + "' is neither a file, a folder nor a link"});
  }
}

Expected<void, Error> Archive::State::copy_data(int out, const std::string& name) {
  bool wrote = false;
  for (;;) {
    const void* block = nullptr;
    std::size_t size = 0;
    la_int64_t offset = 0;
    const int r = ::archive_read_data_block(reader, &block, &size, &offset);
    if (r == ARCHIVE_EOF) return {};
    if (r != ARCHIVE_OK) {
      // libarchive has no deflate64; libunarr has. Other methods neither reads.
      Error failure = archive_failure(reader);
      if (is_deflate64_failure(failure) && !wrote) return copy_with_unarr(out, name);
      return unexpected(std::move(failure));
    }
    wrote = true;
    if (::lseek(out, offset, SEEK_SET) < 0) return unexpected(io_error(errno));
    auto written = write_all(out, block, size);
    if (!written) return written;
  }
}

Expected<void, Error> Archive::State::copy_with_unarr(int out, const std::string& name) {
  if (unarr == nullptr) {
    // The same open file, not whatever its path names now.
    const std::string self = "/proc/self/fd/" + std::to_string(fd.get());
    unarr_stream = ::ar_open_file(self.c_str());
    if (unarr_stream != nullptr) unarr = ::ar_open_zip_archive(unarr_stream, false);
    if (unarr == nullptr) return unexpected(invalid("cannot read the archive's directory"));
  }
  Error failure = archive_failure(reader);
  if (!::ar_parse_entry_for(unarr, name.c_str())) return unexpected(std::move(failure));
  std::size_t left = ::ar_entry_get_size(unarr);
  std::array<char, 64 * 1024> buffer{};
  while (left > 0) {
    const std::size_t n = std::min(left, buffer.size());
    // libunarr checks the entry's CRC-32 with its last bytes.
    if (!::ar_entry_uncompress(unarr, buffer.data(), n)) {
      return unexpected(invalid("entry '" + name + "' is corrupt"));
    }
    auto written = write_all(out, buffer.data(), n);
    if (!written) return written;
    left -= n;
  }
  return {};
}

}  // namespace platform::zip
