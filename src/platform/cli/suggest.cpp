/*
 * Decodes UTF-8 text to code points and scores two words with the Jaro similarity over those code
 * points. similar_candidates scores each candidate against a word, keeps those above a fixed
 * threshold and orders them by score, so the best match comes last.
 */
#include "platform/cli/suggest.hpp"

#include <algorithm>
#include <utility>

namespace platform::cli {

namespace {

// Decodes UTF-8; a byte that does not start a valid sequence stands for itself.
std::u32string code_points(std::string_view text) {
  std::u32string out;
  for (std::size_t i = 0; i < text.size();) {
    const auto lead = static_cast<unsigned char>(text[i]);
    // The lead byte fixes the length: below 0x80 is 1, 110xxxxx is 2, 1110xxxx is 3, 11110xxx is
    // 4, and anything else, such as a stray continuation byte, is taken as one byte.
    std::size_t length = lead < 0x80           ? 1
                         : (lead >> 5) == 0x6  ? 2
                         : (lead >> 4) == 0xE  ? 3
                         : (lead >> 3) == 0x1E ? 4
                                               : 1;
    // A sequence cut short by the end of the text falls back to its lead byte alone.
    if (i + length > text.size()) length = 1;
    // The mask keeps the payload bits of the lead: 0x1F for length 2, 0x0F for 3, 0x07 for 4.
    char32_t cp = length == 1 ? lead : lead & (0x3F >> (length - 1));
    bool valid = true;
    for (std::size_t k = 1; k < length; ++k) {
      const auto next = static_cast<unsigned char>(text[i + k]);
      if ((next & 0xC0) != 0x80) {
        valid = false;
        break;
      }
      cp = (cp << 6) | (next & 0x3F);
    }
    // On a missing continuation byte only the lead is consumed, and decoding resumes at the very
    // next byte, so that byte is read again rather than lost.
    if (!valid) {
      cp = lead;
      length = 1;
    }
    out.push_back(cp);
    i += length;
  }
  return out;
}

}  // namespace

double jaro(std::string_view a_text, std::string_view b_text) {
  const auto a = code_points(a_text);
  const auto b = code_points(b_text);
  // Two empty words count as equal; one empty word shares nothing.
  if (a.empty() && b.empty()) return 1.0;
  if (a.empty() || b.empty()) return 0.0;

  // The match window is half the longer length minus one, floored at zero: two 3-point words give
  // 3/2 = 1, then 0, so only equal positions can match.
  std::size_t range = std::max(a.size(), b.size()) / 2;
  range = range > 0 ? range - 1 : 0;

  std::vector<bool> a_flags(a.size(), false);
  std::vector<bool> b_flags(b.size(), false);
  std::size_t matches = 0;
  for (std::size_t i = 0; i < a.size(); ++i) {
    const std::size_t low = i > range ? i - range : 0;
    const std::size_t high = std::min(b.size(), i + range + 1);
    for (std::size_t j = low; j < high; ++j) {
      // Each position of b is matched at most once, to the first free equal code point in the
      // window.
      if (!b_flags[j] && a[i] == b[j]) {
        a_flags[i] = true;
        b_flags[j] = true;
        ++matches;
        break;
      }
    }
  }
  if (matches == 0) return 0.0;

  std::size_t transpositions = 0;
  std::size_t j = 0;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (!a_flags[i]) continue;
    while (!b_flags[j]) ++j;
    // Both flag vectors hold the same number of marks, so j never runs past the end of b while it
    // pairs matches in order.
    if (a[i] != b[j]) ++transpositions;
    ++j;
  }
  // Half the out-of-order matches, rounded down, count as transpositions.
  transpositions /= 2;

  // With "abc" and "abd" there are 2 matches and no transpositions: (2/3 + 2/3 + 2/2) / 3 gives
  // about 0.778.
  const double m = static_cast<double>(matches);
  return (m / static_cast<double>(a.size()) + m / static_cast<double>(b.size()) +
          static_cast<double>(matches - transpositions) / m) /
         3.0;
}

std::vector<std::string> similar_candidates(std::string_view word,
                                            const std::vector<std::string>& candidates) {
  std::vector<std::pair<double, std::string>> scored;
  for (const auto& candidate : candidates) {
    const double similarity = jaro(word, candidate);
    // The bound is strict, so a score of exactly 0.7 is left out; "abd" at 0.778 stays for "abc".
    if (similarity > 0.7) scored.emplace_back(similarity, candidate);
  }
  // Ascending and stable, so the highest score ends up last and, among ties, the later candidate
  // stays after the earlier one.
  std::stable_sort(scored.begin(), scored.end(),
                   [](const auto& x, const auto& y) { return x.first < y.first; });
  std::vector<std::string> out;
  out.reserve(scored.size());
  for (auto& entry : scored) out.push_back(std::move(entry.second));
  return out;
}

}  // namespace platform::cli
