/*
 * Tests the schema subcommand, which writes one JSON schema file per device schema type into a
 * directory and reports each file on the given stream. run calls main with a temporary stream and
 * returns its result together with everything printed. messages builds the expected report for a
 * directory text, and expect_documents_in compares each file against device::root_schema. The
 * tests cover nested creation and replacement, the directory text shown as given, the empty text,
 * directories that cannot be created, and a failure partway through.
 */
#include "cmd/schema.hpp"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "device/schema.hpp"
#include "support/scratch_dir.hpp"

namespace orvane::cmd::schema {
namespace {

namespace fs = std::filesystem;

using test_support::read_file;

// Runs the subcommand with its messages captured.
struct Outcome {
  platform::Expected<void, std::string> result;
  std::string out;
};

Outcome run(const std::string& output) {
  std::FILE* sink = std::tmpfile();
  // main runs first in the brace initialisation; what it printed is read back afterwards.
  Outcome r{main(output, sink), ""};
  std::rewind(sink);
  char buffer[512];
  for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, sink)) > 0;)
    r.out.append(buffer, n);
  std::fclose(sink);
  return r;
}

// Five lines in writing order, then a blank line and the summary, all using `shown` exactly. For
// example, messages("d") starts "Generated: d/DataPacket.schema.json".
std::string messages(const std::string& shown) {
  std::string text;
  for (const char* file :
       {"DataPacket", "PacketType", "BioChannel", "PacketStatus", "DeviceType"}) {
    text += "Generated: " + shown + "/" + file + ".schema.json\n";
  }
  return text + "\nSuccessfully exported all schemas to: " + shown + "\n";
}

// Each file holds its type's document exactly, without a final line end.
void expect_documents_in(const fs::path& dir) {
  for (device::SchemaType type : device::kAllSchemaTypes) {
    const std::string name = std::string(device::schema_name(type)) + ".schema.json";
    EXPECT_EQ(read_file(dir / name), device::root_schema(type)) << name;
  }
}

TEST(SchemaCommand, CreatesNestedDirectoryAndReplacesOldFiles) {
  test_support::ScratchDir tmp;
  const std::string output = tmp / "out/schemas";
  const Outcome first = run(output);
  ASSERT_TRUE(first.result) << first.result.error();
  EXPECT_EQ(first.out, messages(output));
  expect_documents_in(output);

  // Puts other content in one file, so the second run must replace it rather than keep or append
  // to it.
  std::ofstream(fs::path(output) / "DeviceType.schema.json") << std::string(4096, 'x');
  const Outcome again = run(output);
  ASSERT_TRUE(again.result) << again.result.error();
  EXPECT_EQ(again.out, messages(output));
  expect_documents_in(output);
}

TEST(SchemaCommand, DirectoryTextIsShownAsGiven) {
  test_support::ScratchDir tmp;
  // The trailing slash is kept in the messages, while the files still land in "with-slash".
  const std::string output = tmp / "with-slash/";
  const Outcome r = run(output);
  ASSERT_TRUE(r.result) << r.result.error();
  EXPECT_EQ(r.out, messages(output));  // two slashes before each file name
  EXPECT_NE(r.out.find("with-slash//DataPacket.schema.json"), std::string::npos);
  expect_documents_in(tmp / "with-slash");
}

TEST(SchemaCommand, EmptyDirectoryTextIsTheWorkingDirectoryShownAsDot) {
  // An empty directory text wrote into the working directory but reported "/DataPacket...".
  test_support::ScratchDir tmp;
  const fs::path before = fs::current_path();
  fs::current_path(tmp.path());
  const Outcome r = run("");
  // The working directory is restored before any assertion, so a failing ASSERT cannot leave it
  // changed for later tests.
  fs::current_path(before);
  ASSERT_TRUE(r.result) << r.result.error();
  EXPECT_EQ(r.out, messages("."));
  expect_documents_in(tmp.path());
}

TEST(SchemaCommand, DirectoryThatCannotBeCreatedIsAnError) {
  test_support::ScratchDir tmp;
  std::ofstream(tmp / "file") << "x";
  // A path under a regular file cannot be created; the error text is the OS message, and nothing
  // is printed.
  const Outcome under_file = run(tmp / "file/schemas");
  ASSERT_FALSE(under_file.result);
  EXPECT_EQ(under_file.result.error(), "Not a directory (os error 20)");
  EXPECT_EQ(under_file.out, "");

  // Naming the existing file itself as the output directory gives "File exists".
  const Outcome is_file = run(tmp / "file");
  ASSERT_FALSE(is_file.result);
  EXPECT_EQ(is_file.result.error(), "File exists (os error 17)");
}

TEST(SchemaCommand, FailedFileKeepsEarlierFilesAndMessages) {
  test_support::ScratchDir tmp;
  // A directory where the second file belongs: the first file is written, the second is not.
  ASSERT_TRUE(fs::create_directories(tmp.path() / "PacketType.schema.json"));
  const Outcome r = run(tmp.path().string());
  ASSERT_FALSE(r.result);
  EXPECT_EQ(r.result.error(), "Is a directory (os error 21)");
  // Only the first file's message is printed before the failure.
  EXPECT_EQ(r.out, "Generated: " + tmp.path().string() + "/DataPacket.schema.json\n");
  EXPECT_EQ(read_file(tmp.path() / "DataPacket.schema.json"),
            device::root_schema(device::SchemaType::DataPacket));
  // The third file is absent, so writing stops at the first failing file.
  EXPECT_FALSE(fs::exists(tmp.path() / "BioChannel.schema.json"));
}

}  // namespace
}  // namespace orvane::cmd::schema
