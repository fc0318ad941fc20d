// The completion scripts as the shells run them: syntax checked by each shell, and what bash,
// fish and zsh actually offer for a grammar with values, aliases, globals, nested and hidden
// subcommands. PowerShell is not installed here; its script is checked for its structure.
#include "platform/cli/completion/completion.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <string>
#include <vector>

#include "support/run_program.hpp"
#include "support/scratch_dir.hpp"
#include "support/shell_completion.hpp"
#include "support/zsh_pane.hpp"

namespace platform::cli::completion {
namespace {

using test_support::bash_complete;
using test_support::find_program;
using test_support::fish_complete;
using test_support::run_program;
using Words = std::vector<std::string>;

// Builds the grammar every test completes against. It has top-level options with free values and
// fixed choices, a hidden flag, and a counted global verbose that conflicts with quiet. The run
// subcommand has alias r and a required positional offering fast and slow but not the hidden
// debug-mode. The remote subcommand requires one of two nested subcommands, and internal is a
// hidden subcommand.
Command tool_grammar() {
  return Command("tool")
      .version("1.0")
      .about("Tool does things")
      .arg(Arg("config").short_name('c').long_name("config").value_name("FILE").help(
          "Read settings from FILE [default: none]"))
      .arg(Arg("colour")
               .long_name("colour")
               .value_name("WHEN")
               .value_parser(ValueParser::one_of(Words{"auto", "always", "never"}))
               .help("When to use colour"))
      .arg(Arg("listen")
               .long_name("listen")
               .value_name("ADDR")
               .value_parser(ValueParser::one_of(Words{"localhost:8080", "[::1]:8080"}))
               .help("Where to listen: host:port"))
      .arg(Arg("secret").long_name("secret").action(ArgAction::SetTrue).hide())
      .arg(Arg("verbose")
               .short_name('v')
               .long_name("verbose")
               .action(ArgAction::Count)
               .global()
               .help("More output"))
      .arg(Arg("quiet")
               .short_name('q')
               .long_name("quiet")
               .action(ArgAction::SetTrue)
               .conflicts_with("verbose")
               .help("Less output"))
      .subcommand(
          Command("run")
              .alias("r")
              .about("Run a job")
              .arg(Arg("mode")
                       .value_name("MODE")
                       .required()
                       .value_parser(ValueParser::one_of(
                           std::vector<PossibleValue>{{"fast", "Quick", false},
                                                      {"slow", "Careful", false},
                                                      {"debug-mode", "", true}}))
                       .help("How to run"))
              .arg(Arg("inputs").value_name("INPUT").action(ArgAction::Append).help("Input files"))
              .arg(Arg("level")
                       .short_name('l')
                       .long_name("level")
                       .value_name("LEVEL")
                       .value_parser(ValueParser::one_of(Words{"low", "high"}))
                       .help("Priority")))
      .subcommand(Command("remote")
                      .about("Manage remotes")
                      .subcommand_required()
                      .subcommand(Command("add")
                                      .about("Add a remote")
                                      .arg(Arg("name").value_name("NAME").required().help(
                                          "The remote's name")))
                      .subcommand(Command("remove").about("Remove a remote")))
      .subcommand(Command("internal").about("Not for users").hide());
}

constexpr Shell kShells[] = {Shell::Bash, Shell::Zsh, Shell::Fish, Shell::PowerShell};

// Labels each shell in SCOPED_TRACE output, so a failure names the script it came from.
const char* shell_name(Shell shell) {
  switch (shell) {
    case Shell::Bash:
      return "bash";
    case Shell::Zsh:
      return "zsh";
    case Shell::Fish:
      return "fish";
    case Shell::PowerShell:
      return "powershell";
  }
  // Reached only for a value outside the listed enumerators; it keeps the function from ending
  // without a return.
  return "?";
}

// A script written into a scratch directory, which also serves as the directory the shell
// completes file names in (holding a.txt and b.txt).
class Script {
 public:
  // dir_ is declared before path_, so it is built first and can be used in path_'s initializer;
  // reordering the members would break this.
  Script(Shell shell, const std::string& file_name, const std::string& bin = "tool")
      : path_((dir_ / file_name).string()), text_(generate(shell, tool_grammar(), bin)) {
    // The temporary stream writes and closes the file within this statement, so the script is
    // complete before any shell reads it.
    std::ofstream(path_) << text_;
    // Two empty files give file-name completion known candidates.
    std::ofstream(dir_ / "a.txt");
    std::ofstream(dir_ / "b.txt");
  }
  const std::string& path() const { return path_; }
  const std::string& text() const { return text_; }
  std::string dir() const { return dir_.path().string(); }

 private:
  test_support::ScratchDir dir_;
  std::string path_;
  std::string text_;
};

bool contains(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

// Checks the generated text of every shell, with no shell run, for visible words present and
// hidden ones absent.
TEST(CompletionScripts, CoverVisibleItemsAndLeaveHiddenOnesOut) {
  for (Shell shell : kShells) {
    SCOPED_TRACE(shell_name(shell));
    const std::string text = generate(shell, tool_grammar(), "tool");
    ASSERT_FALSE(text.empty());
    // Every generated script must end with a newline.
    EXPECT_EQ(text.back(), '\n');
    for (const char* item :
         {"run", "remote", "add", "remove", "help", "fast", "slow", "low", "high", "always",
          "colour", "config", "listen", "verbose", "quiet", "level", "version"}) {
      EXPECT_TRUE(contains(text, item)) << item;
    }
    // Hidden items must not appear anywhere, not even in help text: the internal subcommand and
    // its about text, the hidden flag and the hidden possible value.
    for (const char* hidden : {"internal", "Not for users", "secret", "debug-mode"}) {
      EXPECT_FALSE(contains(text, hidden)) << hidden;
    }
  }
}

// ---- bash ----

class BashScript : public ::testing::Test {
 protected:
  // GTEST_SKIP in SetUp skips the test body, so a machine without bash reports the test as skipped
  // rather than failed.
  void SetUp() override {
    if (!find_program("bash")) GTEST_SKIP() << "bash is not installed";
  }
};

TEST_F(BashScript, PassesTheSyntaxCheckAndRegistersTheFunction) {
  Script script(Shell::Bash, "tool.bash");
  // bash -n parses the script without running it, so only syntax errors change the exit status.
  const auto checked = run_program({"bash", "-n", script.path()});
  EXPECT_EQ(checked.status, 0) << checked.err;
  // --norc and --noprofile keep startup files out; the word after the -c string becomes $0, so the
  // script path arrives as $1.
  const auto registered = run_program({"bash", "--norc", "--noprofile", "-c",
                                       "source \"$1\" && complete -p tool", "bash", script.path()});
  // The whole registration line must match, including its -o options and the function name _tool.
  EXPECT_EQ(registered.out, "complete -o bashdefault -o default -o nosort -F _tool tool\n")
      << registered.err;
}

TEST_F(BashScript, OffersWhatTheGrammarAcceptsWhereTheCursorIs) {
  Script script(Shell::Bash, "tool.bash");
  // COMP_WORDS as bash fills them: "=" and ":" stand as words of their own.
  const struct {
    Words words;
    Words offered;
  } cases[] = {
      {{"tool", ""}, {"run", "remote", "help"}},
      {{"tool", "--"},
       {"--config", "--colour", "--listen", "--verbose", "--quiet", "--help", "--version"}},
      {{"tool", "-"},
       {"-c", "--config", "--colour", "--listen", "-v", "--verbose", "-q", "--quiet", "-h",
        "--help", "-V", "--version"}},
      {{"tool", "--colour", ""}, {"auto", "always", "never"}},
      {{"tool", "--colour", "="}, {"auto", "always", "never"}},
      {{"tool", "--colour", "=", "al"}, {"always"}},
      {{"tool", "--colour=n"}, {"--colour=never"}},  // "=" not among COMP_WORDBREAKS
      {{"tool", "--listen", "localhost", ":"}, {"8080"}},
      {{"tool", "--colour", "=", "auto", "r"}, {"run", "remote"}},
      {{"tool", "-vc", "settings.toml", ""}, {"run", "remote", "help"}},
      {{"tool", "-vcsettings.toml", ""}, {"run", "remote", "help"}},
      {{"tool", "--config", "run", ""}, {"run", "remote", "help"}},
      {{"tool", "r", ""}, {"fast", "slow"}},
      {{"tool", "run", "-l", ""}, {"low", "high"}},
      {{"tool", "run", "fast", ""}, {}},  // any text: the shell completes file names
      {{"tool", "run", "fast", "a.txt", "b.txt", "--"}, {"--level", "--verbose", "--help"}},
      {{"tool", "remote", ""}, {"add", "remove", "help"}},
      {{"tool", "remote", "add", "origin", ""}, {"-v", "--verbose", "-h", "--help"}},
      {{"tool", "help", ""}, {"run", "remote"}},
      {{"tool", "help", "remote", "re"}, {"remove"}},
      {{"tool", "in"}, {}},
  };
  // Notable cases: after --config the word run is taken as its value, so top-level subcommands are
  // still offered; after a colon only the part past it is offered, since bash splits the word
  // there; the alias r leads to run's values; past run's positionals only run's options, the
  // global verbose and help remain; and internal, secret and debug-mode never show.
  for (const auto& c : cases) {
    std::string line;
    // Brackets around each word make empty words visible in the trace.
    for (const auto& word : c.words) line += "[" + word + "]";
    SCOPED_TRACE(line);
    const auto result = bash_complete(script.path(), "tool", c.words);
    ASSERT_TRUE(result.ran) << result.err;
    // The lists are compared unsorted, so the order of candidates is part of what is tested.
    EXPECT_EQ(result.words, c.offered);
    // Any stderr output fails a case, even when the words are right.
    EXPECT_EQ(result.err, "");
  }
}

TEST_F(BashScript, AProgramNameThatIsNoIdentifierStillWorks) {
  // A hyphenated program name; the script generated for it must still complete re to remote alone.
  Script script(Shell::Bash, "my-tool.bash", "my-tool");
  const auto result = bash_complete(script.path(), "my-tool", {"my-tool", "re"});
  ASSERT_TRUE(result.ran) << result.err;
  EXPECT_EQ(result.words, (Words{"remote"}));
}

// ---- fish ----

class FishScript : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!find_program("fish")) GTEST_SKIP() << "fish is not installed (scripts/deps.sh)";
  }
};

TEST_F(FishScript, PassesTheSyntaxCheck) {
  Script script(Shell::Fish, "tool.fish");
  // --no-execute makes fish parse the script without running it; the check also requires that
  // nothing is printed on stderr.
  const auto checked = run_program({"fish", "--no-execute", script.path()});
  EXPECT_EQ(checked.status, 0) << checked.err;
  EXPECT_EQ(checked.err, "");
}

TEST_F(FishScript, OffersWhatTheGrammarAcceptsWhereTheCursorIs) {
  Script script(Shell::Fish, "tool.fish");
  // Each case is a whole command line, where a trailing space starts a new word; after run fast,
  // fish offers file names from the scratch directory, the script file among them.
  const struct {
    std::string line;
    Words offered;
  } cases[] = {
      {"tool ", {"help", "remote", "run"}},
      {"tool --",
       {"--colour", "--config", "--help", "--listen", "--quiet", "--verbose", "--version"}},
      {"tool --colour ", {"always", "auto", "never"}},
      {"tool --colour=a", {"--colour=always", "--colour=auto"}},
      {"tool -vc x ", {"help", "remote", "run"}},
      {"tool --config=x r", {"remote", "run"}},
      {"tool r ", {"fast", "slow"}},
      {"tool run -l ", {"high", "low"}},
      {"tool run fast ", {"a.txt", "b.txt", "tool.fish"}},
      {"tool remote ", {"add", "help", "remove"}},
      {"tool remote add origin ", {}},
      {"tool help remote ", {"add", "remove"}},
      {"tool in", {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    // The scratch directory is passed so that file-name candidates come from it.
    auto result = fish_complete(script.path(), script.dir(), c.line);
    ASSERT_TRUE(result.ran) << result.err;
    // Sorted before comparing, so fish's own order does not matter, unlike in the bash cases.
    std::sort(result.words.begin(), result.words.end());
    EXPECT_EQ(result.words, c.offered);
  }
}

// ---- zsh ----

class ZshScript : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!find_program("zsh")) GTEST_SKIP() << "zsh is not installed (scripts/deps.sh)";
  }
};

TEST_F(ZshScript, PassesTheSyntaxCheck) {
  // zsh loads a completion function from a file of the same name, hence _tool, and the first line
  // must be the #compdef tag naming tool.
  Script script(Shell::Zsh, "_tool");
  EXPECT_TRUE(script.text().starts_with("#compdef tool\n"));
  const auto checked = run_program({"zsh", "-n", script.path()});
  EXPECT_EQ(checked.status, 0) << checked.err;
}

TEST_F(ZshScript, CompletesInAnInteractiveShell) {
  // This test drives an interactive zsh in a terminal, so it needs tmux as well as zsh.
  if (!find_program("tmux")) GTEST_SKIP() << "tmux is not installed; terminal test skipped";
  Script script(Shell::Zsh, "_tool");
  test_support::ZshPane pane(script.dir());
  ASSERT_TRUE(pane.started());
  // Waits for the prompt before anything is typed.
  ASSERT_TRUE(pane.wait_for_row(">")) << pane.shown();
  // One candidate: Tab writes it out; none: the line stays as typed.
  const struct {
    std::string typed;
    std::string line;
  } cases[] = {
      {"tool ru", "> tool run @"},
      {"tool run f", "> tool run fast @"},
      {"tool run d", "> tool run d@"},  // the hidden value is not offered
      {"tool r s", "> tool r slow @"},  // through the alias
      {"tool run fast -l h", "> tool run fast -l high @"},
      {"tool --colour ne", "> tool --colour never @"},
      {"tool --colour=al", "> tool --colour=always @"},
      {"tool -c settings.toml rem", "> tool -c settings.toml remote @"},
      {"tool remote rem", "> tool remote remove @"},
      {"tool help remote a", "> tool help remote add @"},
      {"tool --no", "> tool --no@"},
      {"tool in", "> tool in@"},  // the hidden subcommand is not offered
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.typed);
    // Each line is typed and completed in turn, and the case passes once a screen row shows the
    // expected line.
    pane.complete(c.typed);
    EXPECT_TRUE(pane.wait_for_row(c.line)) << pane.shown();
  }

  // Several candidates: listed below the line with their descriptions.
  pane.complete("tool ", "");
  ASSERT_TRUE(pane.wait_for_row("run     -- Run a job")) << pane.shown();
  const auto& rows = pane.last_screen();
  EXPECT_NE(std::find(rows.begin(), rows.end(), "remote  -- Manage remotes"), rows.end())
      << pane.shown();
  // No row of the listing may mention the hidden subcommand.
  for (const auto& row : rows) EXPECT_FALSE(contains(row, "internal")) << pane.shown();
}

// ---- PowerShell ----

// Braces, brackets and parentheses pair up outside quoted strings.
bool balanced(const std::string& text) {
  // open holds the still-unclosed opening brackets as a stack, innermost last.
  std::string open;
  bool quoted = false;
  bool comment = false;
  for (char c : text) {
    if (comment) {
      // A comment runs to the end of its line, and brackets inside it are not counted.
      comment = c != '\n';
    } else if (quoted) {
      // Inside single quotes only another quote ends the string; a doubled quote, as in 'it''s',
      // closes and at once reopens it, so it balances out.
      quoted = c != '\'';
    } else if (c == '#') {
      comment = true;
    } else if (c == '\'') {
      quoted = true;
    } else if (c == '(' || c == '{' || c == '[') {
      open += c;
    } else if (c == ')' || c == '}' || c == ']') {
      // Maps each closing bracket to its opener; a closer with nothing open, or with a different
      // opener on top, fails at once.
      const char wanted = c == ')' ? '(' : c == '}' ? '{' : '[';
      if (open.empty() || open.back() != wanted) return false;
      open.pop_back();
    }
  }
  // Brackets left open or a quote left unterminated also fail the check.
  return open.empty() && !quoted;
}

TEST(PowerShellScript, RegistersANativeCompleterHoldingTheGrammar) {
  const std::string text = generate(Shell::PowerShell, tool_grammar(), "tool");
  EXPECT_TRUE(contains(text,
                       "Register-ArgumentCompleter -Native -CommandName 'tool' -ScriptBlock {\n"
                       "    param($wordToComplete, $commandAst, $cursorPosition)\n"));
  EXPECT_TRUE(balanced(text));
  // Each node's rows: subcommand words with the node they lead to, options with whether
  // they take a value and their words, positional slots.
  EXPECT_TRUE(contains(text, ",@('run', 1, 'Run a job')"));
  EXPECT_TRUE(contains(text, ",@('remote', 2, 'Manage remotes')"));
  // The alias r leads to the same node 1 as run, and its row carries no description.
  EXPECT_TRUE(contains(text, ",@('r', 1)"));
  EXPECT_TRUE(contains(text,
                       ",@('--colour', $true, @('auto', 'always', 'never'), "
                       "'When to use colour')"));
  // -v takes no value, so its row has $false and an empty word list.
  EXPECT_TRUE(contains(text, ",@('-v', $false, @(), 'More output')"));
  // add, nested under remote, gets its own node number 3.
  EXPECT_TRUE(contains(text, ",@('add', 3, 'Add a remote')"));
  // The positional slot of mode lists only the visible values, without debug-mode.
  EXPECT_TRUE(contains(text, ",@('fast', 'slow')"));
}

TEST(PowerShellScript, QuotesEveryKindOfSingleQuote) {
  const Command command = Command("tool").arg(Arg("x")
                                                  .long_name("x")
                                                  .action(ArgAction::SetTrue)
                                                  .help("it's \xE2\x80\x99quoted\xE2\x80\x99"));
  const std::string text = generate(Shell::PowerShell, command, "tool");
  // The expected text has the apostrophe and each escaped byte sequence doubled, all inside one
  // pair of single quotes.
  EXPECT_TRUE(contains(text, "'it''s \xE2\x80\x99\xE2\x80\x99quoted\xE2\x80\x99\xE2\x80\x99'"));
}

}  // namespace
}  // namespace platform::cli::completion
