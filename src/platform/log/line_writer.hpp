// Lines written to a descriptor by a thread of their own, through a bounded queue, so that
// whoever hands a line over never waits for the descriptor: a pipe nobody reads, a paused
// terminal or a stuck file system holds up this thread alone.
//
// When the queue is full the lines that do not fit are dropped and counted; once the
// descriptor takes lines again, a notice of how many were lost is written in their place,
// so the lines that are written keep their order and every gap is told.
//
// The thread writes what is queued in one write, and only a parked thread is woken for a
// line. While lines keep coming (a write within 40 ms of the one before), it waits 20 ms for
// more after each write before it parks: a steady stream of records costs one write and one
// wake-up each 20 ms rather than each record, and whoever hands a line over meanwhile pays
// nothing for it. A line after a quiet spell, and the next, go out at once; `flush` and the
// destructor cut the wait short.
//
// The thread is the object's own: the destructor writes what is queued and joins it, unless
// the descriptor has taken nothing for the stall limit; then the thread is abandoned where it
// waits (it writes nothing more once its write returns), and the process ends it.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <memory>
#include <string>
#include <thread>

namespace platform::log {

class LineWriter {
 public:
  // The line written in place of `dropped` lines that did not fit. Called on the writer's
  // thread, also after the owner has gone: it must hold what it uses.
  using DroppedNotice = std::function<std::string(std::uint64_t dropped)>;

  struct Options {
    std::size_t capacity_bytes = 1 << 20;  // the queue's bound, counted in the lines' bytes
    // How long the descriptor may take nothing before `flush` and the destructor give up.
    std::chrono::milliseconds stall_limit = std::chrono::seconds(2);
    // A stream that goes where the descriptor goes (standard output, when standard error is
    // the same pipe or file), whose writers write whole lines under its lock: each write of
    // lines holds that lock too, so lines land only between that stream's writes. Nobody may
    // wait for this writer (`flush`, the destructor) while holding that lock. None: no lock.
    std::FILE* between_writes_of = nullptr;
  };

  // Writes to `fd`, which must stay open as long as the thread may write to it.
  LineWriter(int fd, Options options, DroppedNotice notice);
  ~LineWriter();
  LineWriter(const LineWriter&) = delete;
  LineWriter& operator=(const LineWriter&) = delete;

  // Queues `line` (with its line end), or drops and counts it when it does not fit. Never
  // waits for the descriptor.
  void push(std::string line);
  // Queues `line` whatever the queue holds: a program's last words, after everything queued
  // before them.
  void push_past_bound(std::string line);

  // Waits until everything queued so far is written, or until the descriptor has taken
  // nothing for the stall limit; a reader that keeps taking is waited for however long it
  // takes. True when everything was written.
  bool flush();

  // Whether everything queued so far is written, at once: false while the thread is still in
  // a write that `flush` gave up on.
  bool written() const;

 private:
  struct State;
  std::shared_ptr<State> state_;
  std::thread thread_;
};

}  // namespace platform::log
