// Similarity of words, for the "tip:" lines that name a close candidate.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace platform::cli {

// Jaro similarity of two texts, compared code point by code point: 1.0 for equal texts,
// 0.0 when they share nothing (and when exactly one of them is empty).
double jaro(std::string_view a, std::string_view b);

// The candidates whose Jaro similarity to `word` exceeds 0.7, from the least to the most
// similar; equally similar ones keep their order, so the last entry is the best match and,
// among equals, the one listed last.
std::vector<std::string> similar_candidates(std::string_view word,
                                            const std::vector<std::string>& candidates);

}  // namespace platform::cli
