/*
 * Tests the completion subcommand against each of the four shells. For every shell, the script
 * main writes must equal the generator's output for the program's command definition. It must name
 * every command-line option and subcommand in that shell's form, and contain no word of the
 * interactive command language. Where bash, fish or zsh is installed, the script must also pass
 * the shell's syntax check and make the real shell offer the expected words for typed lines.
 * script_for captures a script in memory, and SavedScript writes it to disk for the shell tests.
 * The last two tests run main in a child process whose output fails, and expect a panic report
 * naming the OS error.
 */
#include "cmd/completion.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <fstream>
#include <string>
#include <string_view>
#include <vector>

#include "main/panic_hook.hpp"
#include "platform/cli/completion/completion.hpp"
#include "repl/cli.hpp"
#include "support/run_in_child.hpp"
#include "support/run_program.hpp"
#include "support/scratch_dir.hpp"
#include "support/shell_completion.hpp"
#include "support/zsh_pane.hpp"

namespace orvane::cmd::completion {
namespace {

using repl::CompletionShell;
using test_support::find_program;
using test_support::run_program;
using Words = std::vector<std::string>;

// Whether `word` stands in `text` between a character of `before` and one of `after`
// (the text's ends count as a line end).
bool occurs(const std::string& text, const std::string& word, std::string_view before,
            std::string_view after) {
  // Each match is tried in turn, restarting one past the last hit, so a match with wrong
  // neighbours does not hide a later one. For example, finding "-v" in "--verbose -v" with
  // `before` " " first hits inside "--verbose" with front "-", then the standalone one.
  for (auto at = text.find(word); at != std::string::npos; at = text.find(word, at + 1)) {
    // Text ends read as '\n', so a match at either edge counts only if '\n' is in the set.
    const char front = at == 0 ? '\n' : text[at - 1];
    const std::size_t end = at + word.size();
    const char back = end < text.size() ? text[end] : '\n';
    if (before.find(front) != std::string_view::npos &&
        after.find(back) != std::string_view::npos) {
      return true;
    }
  }
  return false;
}

// Whether `word` stands in `text` as a word of its own: not next to a letter, digit or "_".
bool has_word(const std::string& text, const std::string& word) {
  // Since '-', '/' and '\n' are boundaries, "help" is found inside "--help" and at the text's
  // ends. A letter is not a boundary, so "led" is not found inside "failed".
  constexpr std::string_view kNonWord = " \t\n'\"()[]{}<>:;,.=|/\\*@$`-";
  return occurs(text, word, kNonWord, kNonWord);
}

// The four shells every per-shell test loops over.
constexpr CompletionShell kShells[] = {CompletionShell::Bash, CompletionShell::Fish,
                                       CompletionShell::PowerShell, CompletionShell::Zsh};

// main writes the script to a temporary file, which is rewound and read back in 4096-byte chunks
// until fread returns 0; closing the stream removes the file.
std::string script_for(CompletionShell shell) {
  std::FILE* sink = std::tmpfile();
  main(shell, sink);
  std::rewind(sink);
  std::string text;
  char buffer[4096];
  for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, sink)) > 0;) text.append(buffer, n);
  std::fclose(sink);
  return text;
}

// The program's script for `shell` saved in a scratch directory under `file_name`.
class SavedScript {
 public:
  // path_ is built from dir_, which works only because dir_ is declared first and so is
  // constructed first.
  SavedScript(CompletionShell shell, const std::string& file_name)
      : path_((dir_ / file_name).string()) {
    // The temporary stream is closed at the end of the statement, so the file is complete before
    // the constructor returns.
    std::ofstream(path_) << script_for(shell);
  }
  const std::string& path() const { return path_; }
  std::string dir() const { return dir_.path().string(); }

 private:
  test_support::ScratchDir dir_;
  std::string path_;
};

// Order matters: the bash test compares offered words in order, and this list is what "orvane -"
// must offer.
const Words kRootOptions = {"-p",        "--pretty", "--tcp-in",         "--tcp-out",
                            "--udp-out", "--lsl",    "--no-stdout-data", "-v",
                            "--verbose", "-q",       "--quiet",          "-h",
                            "--help",    "-V",       "--version"};
// In the order offered for an empty word after "orvane".
const Words kSubcommands = {"repl", "dfu", "completion", "schema", "help"};

TEST(CompletionCommand, WritesTheGeneratorsScriptForOrvane) {
  for (CompletionShell shell : kShells) {
    SCOPED_TRACE(repl::completion_shell_name(shell));
    const std::string text = script_for(shell);
    EXPECT_FALSE(text.empty());
    // Maps the test's shell to the generator's own enum; Bash is the starting value, so the Bash
    // case needs no branch.
    platform::cli::completion::Shell generator = platform::cli::completion::Shell::Bash;
    if (shell == CompletionShell::Fish) generator = platform::cli::completion::Shell::Fish;
    if (shell == CompletionShell::PowerShell) {
      generator = platform::cli::completion::Shell::PowerShell;
    }
    if (shell == CompletionShell::Zsh) generator = platform::cli::completion::Shell::Zsh;
    // The script must match byte for byte what the generator makes for the command definition
    // under the name "orvane".
    EXPECT_EQ(text, platform::cli::completion::generate(
                        generator, repl::BridgeCli::command_definition(), "orvane"));
  }
}

// Every option and subcommand word of the program is in every script, in the form that
// shell's script gives it; no word of the interactive command language is.
TEST(CompletionCommand, EveryScriptNamesTheCommandLineAndNothingOfTheCommandLanguage) {
  const Words options = [] {
    Words all = kRootOptions;
    // Adds the dfu and schema subcommand options, which the queries below offer after "dfu" and
    // "schema".
    for (const char* word : {"-r", "--resume", "-o", "--output"}) all.push_back(word);
    return all;
  }();
  const Words subcommands = {"repl", "dfu",  "completion", "schema", "help",
                             "bash", "fish", "powershell", "zsh"};
  for (CompletionShell shell : kShells) {
    SCOPED_TRACE(repl::completion_shell_name(shell));
    const std::string text = script_for(shell);
    for (const auto& word : options) {
      // Strips one or two leading dashes: "--tcp-in" gives "tcp-in", "-p" gives "p".
      const std::string bare = word.substr(word.starts_with("--") ? 2 : 1);
      bool named = false;
      switch (shell) {
        case CompletionShell::Bash:
          // In bash's form, the word stands after "(", a space or "'", and before a space, ")" or
          // "'".
          named = occurs(text, word, "( '", " )'");
          break;
        case CompletionShell::Fish:
          // Fish gives long options as " -l tcp-in " and short ones as " -s p ", so the bare name
          // is used.
          named = text.find((word.starts_with("--") ? " -l " : " -s ") + bare + " ") !=
                  std::string::npos;
          break;
        case CompletionShell::PowerShell:
          // Each PowerShell row opens as ",@('--tcp-in', ", as in the rows checked further down.
          named = text.find(",@('" + word + "', ") != std::string::npos;
          break;
        case CompletionShell::Zsh:
          // In zsh's form, the word follows ")" or "*" and is followed by "[", "=" or "+".
          named = occurs(text, word, ")*", "[=+");
          break;
      }
      EXPECT_TRUE(named) << word;
    }
    for (const auto& word : subcommands) {
      EXPECT_TRUE(has_word(text, word)) << word;
    }
    // Words of the interactive command language, none of which may appear as a word of its own.
    for (const char* word : {"connect", "disconnect", "select", "buffer", "configure", "led",
                             "motor", "status-update", "erase-memory", "power-off", "start", "stop",
                             "event", "rename", "quit", "pull", "export"}) {
      EXPECT_FALSE(has_word(text, word)) << word;
    }
  }
}

// Each script is saved under the file name its shell expects and checked with the path appended;
// success is exit status 0 and nothing on stderr.
TEST(CompletionCommand, ScriptsPassEachShellsSyntaxCheck) {
  const struct {
    CompletionShell shell;
    const char* file;
    Words check;
  } cases[] = {
      {CompletionShell::Bash, "orvane.bash", {"bash", "-n"}},
      {CompletionShell::Zsh, "_orvane", {"zsh", "-n"}},
      {CompletionShell::Fish, "orvane.fish", {"fish", "--no-execute"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file);
    // A missing checker skips just its case, with a note printed, so the other shells are still
    // checked.
    if (!find_program(c.check.front())) {
      std::printf("%s is not installed (scripts/deps.sh); its check is skipped\n",
                  c.check.front().c_str());
      continue;
    }
    SavedScript script(c.shell, c.file);
    Words argv = c.check;
    argv.push_back(script.path());
    const auto checked = run_program(argv);
    EXPECT_EQ(checked.status, 0) << checked.err;
    EXPECT_EQ(checked.err, "");
  }
}

// What a user gets at the prompt, as each shell works it out.
const struct {
  Words words;  // the last one holds the cursor
  // Expected in the order bash gives them; the fish test sorts both sides. An empty list means no
  // completion, as for "connect".
  Words offered;
} kQueries[] = {
    {{"orvane", ""}, kSubcommands},
    {{"orvane", "--"},
     {"--pretty", "--tcp-in", "--tcp-out", "--udp-out", "--lsl", "--no-stdout-data", "--verbose",
      "--quiet", "--help", "--version"}},
    {{"orvane", "-"}, kRootOptions},
    {{"orvane", "completion", ""}, {"bash", "fish", "powershell", "zsh", "help"}},
    {{"orvane", "--tcp-in", "0.0.0.0:9000", "-p", "comp"}, {"completion"}},
    {{"orvane", "dfu", "-"},
     {"-r", "--resume", "-v", "--verbose", "-q", "--quiet", "-h", "--help"}},
    {{"orvane", "schema", "--"}, {"--output", "--verbose", "--quiet", "--help"}},
    {{"orvane", "-v", "completion", "zsh", "-"},
     {"-v", "--verbose", "-q", "--quiet", "-h", "--help"}},
    {{"orvane", "repl", "--"}, {"--verbose", "--quiet", "--help"}},
    {{"orvane", "help", ""}, {"repl", "dfu", "completion", "schema"}},
    {{"orvane", "help", "completion", ""}, {"bash", "fish", "powershell", "zsh"}},
    {{"orvane", "connect"}, {}},
};

TEST(CompletionCommand, BashOffersTheCommandLineWords) {
  if (!find_program("bash")) GTEST_SKIP() << "bash is not installed";
  SavedScript script(CompletionShell::Bash, "orvane.bash");
  for (const auto& query : kQueries) {
    Words words = query.words;
    // bash makes a word of its own of the ":" in an address.
    if (words.size() > 2 && words[2] == "0.0.0.0:9000") {
      words.erase(words.begin() + 2);
      words.insert(words.begin() + 2, {"0.0.0.0", ":", "9000"});
    }
    std::string line;
    // Brackets make an empty cursor word visible in the trace, as in "[orvane][]".
    for (const auto& word : words) line += "[" + word + "]";
    SCOPED_TRACE(line);
    const auto result = test_support::bash_complete(script.path(), "orvane", words);
    ASSERT_TRUE(result.ran) << result.err;
    EXPECT_EQ(result.words, query.offered);
  }
}

TEST(CompletionCommand, FishOffersTheCommandLineWords) {
  if (!find_program("fish")) GTEST_SKIP() << "fish is not installed (scripts/deps.sh)";
  SavedScript script(CompletionShell::Fish, "orvane.fish");
  for (const auto& query : kQueries) {
    std::string line;
    // The words are joined with single spaces, so a trailing empty word leaves the line ending in
    // a space, as in "orvane ".
    for (const auto& word : query.words) line += (line.empty() ? "" : " ") + word;
    SCOPED_TRACE(line);
    auto result = test_support::fish_complete(script.path(), script.dir(), line);
    ASSERT_TRUE(result.ran) << result.err;
    Words expected = query.offered;
    // Fish's order is not compared, so both lists are sorted first.
    std::sort(expected.begin(), expected.end());
    std::sort(result.words.begin(), result.words.end());
    EXPECT_EQ(result.words, expected);
  }
}

TEST(CompletionCommand, ZshCompletesTheCommandLine) {
  if (!find_program("zsh")) GTEST_SKIP() << "zsh is not installed (scripts/deps.sh)";
  // The zsh test needs both zsh and tmux; either missing skips it.
  if (!find_program("tmux")) GTEST_SKIP() << "tmux is not installed; terminal test skipped";
  SavedScript script(CompletionShell::Zsh, "_orvane");
  test_support::ZshPane pane(script.dir());
  ASSERT_TRUE(pane.started());
  // Waits for the ">" prompt row before anything is typed.
  ASSERT_TRUE(pane.wait_for_row(">")) << pane.shown();
  const struct {
    std::string typed;
    // The whole row expected after completing `typed`, ending in "@" right after the completed
    // text. A unique match gets a trailing space, "--output" gets "=", and "connect" gets nothing.
    std::string line;
  } cases[] = {
      {"orvane comp", "> orvane completion @"},
      {"orvane completion p", "> orvane completion powershell @"},
      {"orvane --no", "> orvane --no-stdout-data @"},
      {"orvane --tcp-in 0.0.0.0:9000 sch", "> orvane --tcp-in 0.0.0.0:9000 schema @"},
      {"orvane dfu --re", "> orvane dfu --resume @"},
      {"orvane schema --out", "> orvane schema --output=@"},
      {"orvane help completion z", "> orvane help completion zsh @"},
      {"orvane connect", "> orvane connect@"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.typed);
    pane.complete(c.typed);
    EXPECT_TRUE(pane.wait_for_row(c.line)) << pane.shown();
  }
}

// The PowerShell script is not run; its text is searched for the native completer registration and
// four sample rows.
TEST(CompletionCommand, PowerShellScriptRegistersANativeCompleterForOrvane) {
  const std::string text = script_for(CompletionShell::PowerShell);
  EXPECT_NE(text.find("Register-ArgumentCompleter -Native -CommandName 'orvane' -ScriptBlock {"),
            std::string::npos);
  // Each row must appear verbatim.
  for (const char* row : {",@('repl', 1, 'Read-Eval-Print Loop (REPL) mode (default)')",
                          ",@('--tcp-in', $true, @(), 'Bind a TCP port for input')",
                          ",@('-r', $false, @(), 'Resume a previously interrupted DFU process')",
                          ",@('zsh', 7, 'Generate the autocompletion script for zsh')"}) {
    EXPECT_NE(text.find(row), std::string::npos) << row;
  }
}

// ---- a write that fails ----

std::string panic_report_start() { return "panicked at src/cmd/completion.cpp:"; }

// The child must exit with status 1 and print nothing on stderr, which also means "returned" was
// never printed and main did not return.
void expect_write_panic(const test_support::ChildResult& result, const std::string& cause) {
  EXPECT_TRUE(result.exited);
  EXPECT_EQ(result.status, 1);
  EXPECT_TRUE(result.out.starts_with(panic_report_start())) << result.out;
  // Only the start and end of the report are fixed, so the location between them may change.
  const std::string end = ":\nfailed to write completion file: " + cause + "\n";
  EXPECT_TRUE(result.out.ends_with(end)) << result.out;
  EXPECT_EQ(result.err, "");
}

TEST(CompletionCommand, AClosedPipeIsAPanicNamingTheCause) {
  const auto result = test_support::run_in_child([] {
    app::setup_panic_handler();
    std::signal(SIGPIPE, SIG_IGN);  // as the program runs: the write fails instead
    int ends[2];
    // If no pipe can be made, the child returns and the expectations fail.
    if (::pipe(ends) != 0) return;
    ::close(ends[0]);
    // The read end is closed, so writing to ends[1] fails with a broken pipe.
    main(CompletionShell::Bash, ::fdopen(ends[1], "w"));
    // Reached only if main returns, and it would then fail the empty-stderr check.
    std::fputs("returned\n", stderr);
  });
  expect_write_panic(result, "Broken pipe (os error 32)");
}

TEST(CompletionCommand, AFailedFlushIsAPanicNamingTheCause) {
  const auto result = test_support::run_in_child([] {
    app::setup_panic_handler();
    // Every write that reaches /dev/full fails with no space left on the device.
    std::FILE* full = std::fopen("/dev/full", "w");
    if (full == nullptr) return;
    // The whole script fits in the buffer, so only the flush reaches the device.
    static char buffer[1 << 20];
    // Full buffering in a 1 MiB buffer.
    std::setvbuf(full, buffer, _IOFBF, sizeof buffer);
    main(CompletionShell::Zsh, full);
    std::fputs("returned\n", stderr);
  });
  expect_write_panic(result, "No space left on device (os error 28)");
}

}  // namespace
}  // namespace orvane::cmd::completion
