// The history file: where the prompt's history outlives the process.
//
// Format (text):
//   #V2
//   one line per entry, oldest first, each ending with a line feed; inside an entry a
//   backslash is written "\\" and a line feed "\n".
// Reading also accepts the older form without the "#V2" line, where every line, the
// first included, is one entry as it stands. Empty lines are skipped, and the history's
// own rules apply (no repeat of the newest entry, the last History::kLimit kept).
// The file is readable and writable by its owner only (mode 0600). Only a regular file
// (or a symbolic link to one) is read or written; anything else is an error.
#pragma once

#include <filesystem>
#include <optional>
#include <string_view>
#include <system_error>

#include "platform/line_editor/history.hpp"
#include "platform/result/expected.hpp"

namespace platform::line_editor {

// Adds the entries of the file at `path` to `history`. A "#V2" line whose backslash is
// followed by anything but a backslash or "n" is taken as it stands and reported as the
// warning "bad escaped line: {line}" under `log_target`. On a failure (a missing file
// included) the entries read before it stay. Afterwards `history` counts as saved.
Expected<void, std::error_code> load_history(History& history, const std::filesystem::path& path,
                                             std::string_view log_target);

// Writes the whole history to `path` in the "#V2" form, with mode 0600 whether the file is
// new or not; writes nothing when no entry was added since the last load or save. The text
// goes to a new file beside the one `path` finally names and is renamed over it, so a
// failed save leaves the old file whole and a symbolic link stays one.
Expected<void, std::error_code> save_history(History& history, const std::filesystem::path& path);

// The prompt's use of the two above, where a failure only costs the history: it is logged
// under `log_target` as the warning "Could not load history: {error}" or
// "Could not save history: {error}".
void load_history_or_warn(History& history, const std::filesystem::path& path,
                          std::string_view log_target);
void save_history_or_warn(History& history, const std::filesystem::path& path,
                          std::string_view log_target);

// The user's home directory: $HOME when it is set and not empty, otherwise the home of
// the current user in the user database; none when neither gives one.
std::optional<std::filesystem::path> home_directory();

}  // namespace platform::line_editor
