#include "platform/cli/suggest.hpp"

#include <gtest/gtest.h>

namespace platform::cli {
namespace {

TEST(Jaro, MatchesKnownSimilarities) {
  struct Case {
    const char* a;
    const char* b;
    double expected;
  };
  const Case cases[] = {
      {"On", "on", 2.0 / 3.0},  // one match of two letters
      {"emg-armband", "emg_armband", (10.0 / 11 + 10.0 / 11 + 1.0) / 3},
      {"emg-armband", "emg", (3.0 / 11 + 1.0 + 1.0) / 3},
      {"rpel", "repl", (1.0 + 1.0 + 3.0 / 4) / 3},  // two out-of-order matches: one transposition
      {"nushell", "powershell", (5.0 / 7 + 5.0 / 10 + 4.0 / 5) / 3},
      {"BLE", "ble", 0.0},
      {"", "", 1.0},
      {"a", "", 0.0},
      {"same", "same", 1.0},
  };
  for (const auto& c : cases) {
    EXPECT_NEAR(jaro(c.a, c.b), c.expected, 1e-12) << c.a << " / " << c.b;
  }
}

TEST(Jaro, ComparesCodePointsNotBytes) {
  // "é" is two bytes; byte-wise the texts would share a lead byte.
  EXPECT_DOUBLE_EQ(jaro("é", "è"), 0.0);
  EXPECT_DOUBLE_EQ(jaro("éa", "éa"), 1.0);
}

TEST(SimilarCandidates, KeepsOnlyCloseOnesBestLastAndLaterOnTies) {
  EXPECT_EQ(similar_candidates("emg-armband", {"ecg", "emg", "emg_armband", "eda"}),
            (std::vector<std::string>{"emg", "emg_armband"}));
  EXPECT_TRUE(similar_candidates("On", {"off", "on"}).empty());
  // Equal similarity: the one listed later comes last.
  EXPECT_EQ(similar_candidates("ab", {"ax", "ay"}), (std::vector<std::string>{}));
  EXPECT_EQ(similar_candidates("abcd", {"abce", "abcf"}),
            (std::vector<std::string>{"abce", "abcf"}));
}

}  // namespace
}  // namespace platform::cli
