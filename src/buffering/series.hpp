// `Series`: one growing list of numbers of a sensor buffer (its timestamps or one channel),
// kept in chunks that never move, and `SeriesView`, a window of it that shares the chunks.
//
// Growing never copies what is held: a full chunk stays where it is and a new one is added.
// The first chunks are small and double up to `kChunkCapacity`, so a buffer of a few events
// costs little and an hour of samples costs its numbers and almost nothing more. A view
// keeps the chunks it reads alive on its own, so a reply can be written from it on another
// thread while the buffer goes on growing or is cleared: a number once appended is never
// written again.
#pragma once

#include <cstddef>
#include <initializer_list>
#include <memory>
#include <span>
#include <utility>
#include <vector>

namespace orvane::buffering {

class SeriesView;

class Series {
 public:
  static constexpr std::size_t kFirstChunkCapacity = 256;
  static constexpr std::size_t kChunkCapacity = 8192;

  void append(std::span<const double> values);

  std::size_t size() const { return size_; }
  bool empty() const { return size_ == 0; }
  double operator[](std::size_t index) const;

  // The numbers [first, last), both clamped to the size.
  SeriesView view(std::size_t first, std::size_t last) const;

  // The index of the first number not below `value` / above `value`, taking the numbers as
  // ascending (binary search; NaN compares as the built-in operators do).
  std::size_t lower_bound(double value) const;
  std::size_t upper_bound(double value) const;

 private:
  struct Place {
    std::size_t chunk;
    std::size_t offset;
  };
  static Place place(std::size_t index);
  static std::size_t capacity(std::size_t chunk);
  template <class Before>
  std::size_t partition_point(Before before) const;

  std::vector<std::shared_ptr<double[]>> chunks_;
  std::size_t size_ = 0;
};

// A read-only run of numbers: a window of a `Series`, or numbers of its own.
class SeriesView {
 public:
  SeriesView() = default;
  SeriesView(std::initializer_list<double> numbers);  // NOLINT: implicit, as a list is
  explicit SeriesView(std::vector<double> numbers);

  std::size_t size() const { return size_; }
  bool empty() const { return size_ == 0; }

  // Calls `f(std::span<const double>)` for each contiguous run, in order.
  template <class F>
  void for_each_span(F&& f) const {
    for (const auto& segment : segments_) f(segment.numbers);
  }
  std::vector<double> to_vector() const;

  // Same numbers in the same order (NaN equals nothing, as in a vector).
  bool operator==(const SeriesView& other) const;

 private:
  friend class Series;
  struct Segment {
    std::shared_ptr<const double[]> owner;
    std::span<const double> numbers;
  };
  std::vector<Segment> segments_;
  std::size_t size_ = 0;
};

}  // namespace orvane::buffering
