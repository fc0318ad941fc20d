/*
 * Checks extract_dfu_package against zip packages that a Python script builds once into a scratch
 * directory, and checks safe_join on its own. Packages runs the script on first use and serves
 * package paths and the expected file contents. Each parameterised case names one package together
 * with its whole error text, or an empty text for success. Every case also checks that the
 * extraction directory was left empty and that no entry escaped to its parent. ScopedEnv points
 * TMPDIR elsewhere for the tests that let the extractor pick its own directory.
 */
#include "dfu/package.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

#include "platform/log/log.hpp"
#include "support/case_name.hpp"
#include "support/run_process.hpp"
#include "support/scratch_dir.hpp"

namespace orvane::dfu {
namespace {

// The packages, built once for the suite by tests/support/make_dfu_packages.py.
class Packages {
 public:
  // A function-local static, so the script runs once per test binary on the first get(), and the
  // scratch directory lives until exit.
  static const Packages& get() {
    static const Packages packages;
    return packages;
  }
  // Path of the package file called name plus .zip; the file need not exist, which the missing
  // case relies on.
  std::string path(const std::string& name) const { return (dir_ / (name + ".zip")).string(); }
  std::string expected(const std::string& file) const {
    // Contents of a reference file the script wrote next to the packages.
    return test_support::read_file(dir_.path() / file);
  }
  bool built() const { return built_; }

 private:
  // A failed build is recorded rather than thrown, so each test asserts built() before using the
  // packages.
  Packages() {
    // -B keeps Python from writing bytecode files; the script's only argument is the scratch
    // directory to build into.
    const auto run = test_support::run_process(
        "/usr/bin/python3",
        {"-B", ORVANE_SOURCE_DIR "/tests/support/make_dfu_packages.py", dir_.path().string()});
    built_ = run.status == 0;
    if (!built_) ADD_FAILURE() << "fixtures: " << run.err;
  }
  test_support::ScratchDir dir_;
  bool built_ = false;
};

// Turns the bytes into a string so they compare with read_file's text.
std::string as_text(const std::vector<std::uint8_t>& bytes) { return {bytes.begin(), bytes.end()}; }

struct PackageCase {
  const char* name;
  // "" for a good package, the whole message otherwise; "{path}" stands for the package's.
  std::string message;
};

class ExtractPackage : public ::testing::TestWithParam<PackageCase> {};

TEST_P(ExtractPackage, GivesTheFilesOrTheMessageAndLeavesNoDirectory) {
  const auto& packages = Packages::get();
  ASSERT_TRUE(packages.built());
  test_support::ScratchDir temp;
  const std::string path = packages.path(GetParam().name);
  // Extracts into temp, which the checks below expect to be empty again afterwards.
  const auto package = extract_dfu_package(path, temp.path().string());

  std::string expected = GetParam().message;
  // Replaces the first {path} (6 characters) with the package path; each message holds it at most
  // once.
  if (const auto at = expected.find("{path}"); at != std::string::npos)
    expected.replace(at, 6, path);
  if (expected.empty()) {
    ASSERT_TRUE(package) << package.error();
    // same_file names one file for both slots, so the firmware equals the init packet's reference
    // file.
    const bool same = std::string(GetParam().name) == "same_file";
    EXPECT_EQ(as_text(package->init_packet), packages.expected("expected.dat"));
    EXPECT_EQ(as_text(package->firmware),
              packages.expected(same ? "expected.dat" : "expected.bin"));
  } else {
    ASSERT_FALSE(package);
    EXPECT_EQ(package.error(), expected);
  }
  // Holds after success and failure alike: the extractor removes what it unpacked.
  EXPECT_TRUE(std::filesystem::is_empty(temp.path()));
  // An entry such as ../escaped.bin would land here if it were not refused.
  EXPECT_FALSE(std::filesystem::exists(temp.path().parent_path() / "escaped.bin"));
}

// Every compression method used by the packages unpacks to the same reference files.
INSTANTIATE_TEST_SUITE_P(Methods, ExtractPackage,
                         ::testing::Values(PackageCase{"stored", ""}, PackageCase{"deflate", ""},
                                           PackageCase{"deflate64", ""}, PackageCase{"bzip2", ""},
                                           PackageCase{"lzma", ""}, PackageCase{"xz", ""},
                                           PackageCase{"zstd", ""}, PackageCase{"ppmd", ""}),
                         test_support::CaseName());

// Opening, reading and extracting each have their own prefix: a missing file fails at open, a bad
// or truncated archive fails at read, and a bad entry fails at extract. Entries and links that
// leave the directory through .., an absolute name or a chain of links are refused, while those
// that stay inside succeed. write_through_link ends in the system's own error.
INSTANTIATE_TEST_SUITE_P(
    Archives, ExtractPackage,
    ::testing::Values(
        PackageCase{"missing",
                    "Failed to open DFU package '{path}': No such file or directory (os error 2)"},
        PackageCase{"not_a_zip",
                    "Failed to read DFU package '{path}': invalid Zip archive: Unrecognized "
                    "archive format"},
        PackageCase{"truncated",
                    "Failed to read DFU package '{path}': invalid Zip archive: Unrecognized "
                    "archive format"},
        PackageCase{"encrypted",
                    "Failed to extract DFU package: unsupported Zip archive: Password required to "
                    "decrypt file"},
        PackageCase{"empty", "DFU package is missing manifest.json"},
        PackageCase{"flipped_byte",
                    "Failed to extract DFU package: invalid Zip archive: ZIP bad CRC: 0x8de1ba0 "
                    "should be 0xe1a77982"},
        PackageCase{
            "deflate64_flipped",
            "Failed to extract DFU package: invalid Zip archive: entry 'app.bin' is corrupt"},
        PackageCase{"parent_entry",
                    "Failed to extract DFU package: invalid Zip archive: entry '../escaped.bin' "
                    "leads outside the directory"},
        PackageCase{"absolute_entry",
                    "Failed to extract DFU package: invalid Zip archive: entry '/tmp/escaped.bin' "
                    "leads outside the directory"},
        PackageCase{"link_out",
                    "Failed to extract DFU package: invalid Zip archive: link 'app.bin' leads "
                    "outside the directory"},
        PackageCase{"link_absolute",
                    "Failed to extract DFU package: invalid Zip archive: link 'app.bin' leads "
                    "outside the directory"},
        PackageCase{"links_together_out",
                    "Failed to extract DFU package: invalid Zip archive: link 'a' leads outside "
                    "the directory"},
        PackageCase{"write_through_link",
                    "Failed to extract DFU package: i/o error: Not a directory (os error 20)"},
        PackageCase{"link_inside", ""},
        // Names with a ".." that stays inside were refused as leading outside.
        PackageCase{"parent_inside_entry", ""}, PackageCase{"parent_inside_link", ""},
        PackageCase{"parent_climbing_out",
                    "Failed to extract DFU package: invalid Zip archive: entry "
                    "'sub/../../escaped.bin' leads outside the directory"},
        // Methods no reader knows were reported as a corrupt entry.
        PackageCase{
            "implode",
            "Failed to extract DFU package: compression method not supported: Unsupported ZIP "
            "compression method (6: imploded)"},
        PackageCase{
            "wavpack",
            "Failed to extract DFU package: compression method not supported: Unsupported ZIP "
            "compression method (97: wav-pack)"}),
    test_support::CaseName());

// Manifest errors keep the parser's text with its line and column. Lists stand in for objects: a
// manifest or slot given as a list of the right length parses, while a slot list one element too
// long is reported as trailing characters. A name that passes the plain-name check but does not
// name a readable file, such as app.dat/ or a name holding a NUL, fails when it is read, and the
// name is shown escaped. A manifest.json that is not a top-level file counts as missing.
INSTANTIATE_TEST_SUITE_P(
    Manifests, ExtractPackage,
    ::testing::Values(
        PackageCase{"extra_slot",
                    "Unsupported manifest slots [\"softdevice\", \"boot\\\"loader\"]; only "
                    "`application` is supported"},
        PackageCase{"no_application", "manifest.json has no `application` slot"},
        PackageCase{"null_application", "manifest.json has no `application` slot"},
        PackageCase{"no_manifest_key",
                    "Failed to parse manifest.json: missing field `manifest` at line 1 column 12"},
        PackageCase{
            "duplicate_manifest",
            "Failed to parse manifest.json: duplicate field `manifest` at line 1 column 31"},
        PackageCase{
            "duplicate_application",
            "Failed to parse manifest.json: duplicate field `application` at line 1 column 54"},
        PackageCase{"missing_dat_file",
                    "Failed to parse manifest.json: missing field `dat_file` at line 1 column 52"},
        PackageCase{
            "duplicate_bin_file",
            "Failed to parse manifest.json: duplicate field `bin_file` at line 1 column 74"},
        PackageCase{"bin_file_number",
                    "Failed to parse manifest.json: invalid type: integer `5`, expected a string "
                    "at line 1 column 43"},
        PackageCase{"inner_is_list",
                    "Failed to parse manifest.json: invalid type: sequence, expected struct "
                    "ManifestInner at line 1 column 16"},
        PackageCase{"manifest_is_string",
                    "Failed to parse manifest.json: invalid type: string \"manifest\", expected "
                    "struct Manifest at line 1 column 10"},
        PackageCase{"manifest_empty_list",
                    "Failed to parse manifest.json: invalid length 0, expected struct Manifest "
                    "with 1 element at line 1 column 2"},
        PackageCase{"slot_short_list",
                    "Failed to parse manifest.json: invalid length 1, expected struct ImageSlot "
                    "with 2 elements at line 1 column 40"},
        PackageCase{"slot_long_list",
                    "Failed to parse manifest.json: trailing characters at line 1 column 55"},
        PackageCase{"slot_list", ""}, PackageCase{"manifest_list", ""},
        PackageCase{"ignored_keys", ""},
        PackageCase{"trailing_comma",
                    "Failed to parse manifest.json: trailing comma at line 1 column 17"},
        PackageCase{"trailing_text",
                    "Failed to parse manifest.json: trailing characters at line 1 column 79"},
        PackageCase{"not_json", "Failed to parse manifest.json: expected ident at line 2 column 4"},
        PackageCase{
            "dat_in_folder",
            "Manifest filename 'sub/app.dat' must be a plain filename (no path separators)"},
        PackageCase{"dat_parent", "Manifest filename '..' must be a plain filename"},
        PackageCase{"dat_empty", "Manifest filename '' must be a plain filename"},
        PackageCase{"dat_trailing_slash",
                    "Failed to read init packet 'app.dat/': Not a directory (os error 20)"},
        PackageCase{
            "bin_missing",
            "Failed to read firmware image 'none.bin': No such file or directory (os error 2)"},
        // A name holding a NUL was read as the name cut there, and shown raw.
        PackageCase{"nul_in_dat_file",
                    "Failed to read init packet 'app.dat\\0evil': Invalid argument (os error 22)"},
        PackageCase{"nul_in_bin_file",
                    "Failed to read firmware image 'app.bin\\0\\u{1b}': Invalid argument (os "
                    "error 22)"},
        PackageCase{"same_file", ""},
        PackageCase{"manifest_in_folder", "DFU package is missing manifest.json"},
        PackageCase{"manifest_is_folder", "DFU package is missing manifest.json"}),
    test_support::CaseName());

// Sets an environment variable for one scope, then puts back what was there.
class ScopedEnv {
 public:
  // Saves any old value before setenv, since the pointer returned by getenv may not survive the
  // change.
  ScopedEnv(const char* name, const std::string& value) : name_(name) {
    if (const char* old = std::getenv(name)) old_ = old;
    ::setenv(name, value.c_str(), 1);
  }
  // Restores the old value, or removes the variable if it had none.
  ~ScopedEnv() {
    if (old_) {
      ::setenv(name_, old_->c_str(), 1);
    } else {
      ::unsetenv(name_);
    }
  }
  // Copying is deleted, so the restore runs only once.
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  // Kept as given, not copied, so the name's storage must outlive the object.
  const char* name_;
  std::optional<std::string> old_;
};

TEST(ExtractPackageUnderTmpdir, MakesTmpdirWithItsParentsAndJoinsWithOneSlash) {
  // A TMPDIR that did not exist yet was quietly traded for /tmp.
  const auto& packages = Packages::get();
  ASSERT_TRUE(packages.built());
  test_support::ScratchDir scratch;
  // Two directory levels that do not exist yet, to check that the parents get made.
  const std::string root = (scratch / "made/here").string();
  // The trailing slash checks that the logged path has exactly one slash before the directory
  // name.
  const ScopedEnv tmpdir("TMPDIR", root + "/");
  const platform::log::Capture logs;
  // No directory is given, so the extractor works under TMPDIR.
  const auto package = extract_dfu_package(packages.path("stored"));
  ASSERT_TRUE(package) << package.error();
  EXPECT_TRUE(std::filesystem::is_directory(root));
  // root remains, but the extraction directory inside it has been removed.
  EXPECT_TRUE(std::filesystem::is_empty(root));
  const auto messages = logs.messages(kHandlerLogTarget);
  ASSERT_FALSE(messages.empty());
  const std::string prefix = "Extracted DFU archive to " + root + "/vexo-dfu-";
  EXPECT_TRUE(messages.front().starts_with(prefix)) << messages.front();
  // The directory name runs for exactly 36 characters after the prefix.
  EXPECT_EQ(messages.front().size(), prefix.size() + 36) << messages.front();
}

TEST(ExtractPackageUnderTmpdir, TmpdirThatCannotBeMadeGivesTheSystemsTextAlone) {
  const auto& packages = Packages::get();
  ASSERT_TRUE(packages.built());
  test_support::ScratchDir scratch;
  // A regular file sits where a directory must go, so making TMPDIR fails.
  std::ofstream(scratch / "file") << "x";
  const ScopedEnv tmpdir("TMPDIR", (scratch / "file/tmp").string());
  const auto package = extract_dfu_package(packages.path("stored"));
  ASSERT_FALSE(package);
  // The error is the system's text alone, with none of the extractor's prefix.
  EXPECT_EQ(package.error(), "Not a directory (os error 20)");
}

TEST(SafeJoin, AcceptsOnlyOnePlainName) {
  EXPECT_EQ(*safe_join("/d", "app.bin"), "/d/app.bin");
  EXPECT_EQ(*safe_join("/d", "a\\b"), "/d/a\\b");
  EXPECT_EQ(*safe_join("/d", "app.bin/"), "/d/app.bin/");
  EXPECT_EQ(safe_join("/d", "./app.bin").error(),
            "Manifest filename './app.bin' must be a plain filename (no path separators)");
  EXPECT_EQ(safe_join("/d", "/app.bin").error(),
            "Manifest filename '/app.bin' must be a plain filename (no path separators)");
  EXPECT_EQ(safe_join("/d", "a//b").error(),
            "Manifest filename 'a//b' must be a plain filename (no path separators)");
  EXPECT_EQ(safe_join("/d", "/").error(), "Manifest filename '/' must be a plain filename");
  EXPECT_EQ(safe_join("/d", ".").error(), "Manifest filename '.' must be a plain filename");
  EXPECT_EQ(safe_join("/d", "a/\x1b").error(),
            "Manifest filename 'a/\\u{1b}' must be a plain filename (no path separators)");
}

}  // namespace
}  // namespace orvane::dfu
