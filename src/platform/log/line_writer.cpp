#include "platform/log/line_writer.hpp"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <string_view>
#include <system_error>
#include <utility>
#include <vector>

#include "platform/fs/files.hpp"

namespace platform::log {

namespace {

using SteadyClock = std::chrono::steady_clock;

// A line, or (dropped > 0) the place of lines that did not fit.
struct Entry {
  std::string line;
  std::uint64_t dropped = 0;
};

// The most bytes of queued lines one write carries: a pipe's room, so that a stream whose
// lock the write holds is not kept waiting long behind it.
constexpr std::size_t kBatchBytes = 64 * 1024;

// How long the thread, having written lines that came soon after the write before (within
// twice this long, which a write at the end of such a wait is), waits for more before it
// parks: the lines of a steady stream of records go out a few at a time, one write and one
// wake-up for all of them rather than for each, while a record after a quiet spell, and the
// one after it, go out at once.
constexpr auto kLinger = std::chrono::milliseconds(20);

}  // namespace

struct LineWriter::State {
  State(int out, Options with, DroppedNotice told)
      : fd(out), options(with), notice(std::move(told)) {}

  const int fd;
  const Options options;
  const DroppedNotice notice;

  std::mutex mutex;
  std::condition_variable work;  // the thread waits here for lines
  std::condition_variable idle;  // flush waits here for the thread's progress
  std::deque<Entry> queue;
  std::size_t bytes = 0;      // of the lines in `queue`
  std::uint64_t dropped = 0;  // lines dropped since the last one that fit
  bool writing = false;       // the thread holds lines it has not written yet
  // What the thread waits for, if it waits: kLinger to pass after a write (woken early by a
  // batch's worth of lines, a flush or the end), or, parked, the next line.
  enum class Waiting { No, Lingering, Parked } waiting = Waiting::No;
  int flushing = 0;        // flushes waiting for the lines: no lingering meanwhile
  bool closed = false;     // no more lines come: the thread ends once all are written
  bool own_thread = true;  // false when no thread could be started; set before any line
  // When the descriptor last took bytes, as a count of SteadyClock ticks.
  std::atomic<SteadyClock::rep> last_progress{0};
  std::atomic<bool> abandoned{false};  // the owner gave up on the descriptor

  // Queues `line`, after the place of the lines dropped before it; `bounded`: unless it does
  // not fit.
  void hand_over(std::string line, bool bounded) {
    if (!own_thread) {
      // The stream's lock before the mutex, as for a caller that logs while holding it.
      const platform::fs::StreamLock held(options.between_writes_of);
      std::lock_guard lock(mutex);
      if (!closed) write_all(line);
      return;
    }
    bool wake = false;
    {
      std::lock_guard lock(mutex);
      if (closed) return;
      if (bounded && bytes + line.size() > options.capacity_bytes) {
        ++dropped;
        return;
      }
      if (dropped > 0) queue.push_back(Entry{{}, std::exchange(dropped, 0)});
      bytes += line.size();
      queue.push_back(Entry{std::move(line), 0});
      // A thread that is writing or lingering takes this line with its next write without
      // being told, unless it lingers while a write's worth waits.
      wake = waiting == Waiting::Parked ||
             (waiting == Waiting::Lingering &&
              bytes >= std::min(kBatchBytes, options.capacity_bytes / 2));
      if (wake) waiting = Waiting::No;
    }
    if (wake) work.notify_one();
  }

  bool all_written() const { return queue.empty() && dropped == 0 && !writing; }

  // Writes the whole of `text` unless the descriptor fails; a line that cannot be written is
  // lost. Waits as long as the descriptor does.
  void write_all(std::string_view text) {
    if (abandoned.load(std::memory_order_relaxed)) return;
    (void)platform::fs::write_all(fd, text, [this](std::size_t) {
      last_progress.store(SteadyClock::now().time_since_epoch().count(), std::memory_order_relaxed);
      return !abandoned.load(std::memory_order_relaxed);
    });
  }

  bool has_work() const {
    return closed || !queue.empty() || dropped > 0 || abandoned.load(std::memory_order_relaxed);
  }

  // Moves the lines at the front of the queue into `taken`, up to `kBatchBytes` (at least
  // one), and the place of the lines dropped after them once the queue is empty.
  void take(std::vector<Entry>& taken) {
    std::size_t batch = 0;
    while (!queue.empty() && (taken.empty() || batch + queue.front().line.size() <= kBatchBytes)) {
      batch += queue.front().line.size();
      bytes -= queue.front().line.size();
      taken.push_back(std::move(queue.front()));
      queue.pop_front();
    }
    if (queue.empty() && dropped > 0) taken.push_back(Entry{{}, std::exchange(dropped, 0)});
  }

  void run() {
    std::vector<Entry> taken;
    std::string text;
    bool linger = false;  // the last two writes came close together: more may be on their way
    SteadyClock::time_point last_write{};  // the clock's epoch: long before any write
    std::unique_lock lock(mutex);
    for (;;) {
      if (linger) {
        waiting = Waiting::Lingering;
        work.wait_for(lock, kLinger, [this] {
          return waiting != Waiting::Lingering || flushing > 0 || closed ||
                 abandoned.load(std::memory_order_relaxed);
        });
        waiting = Waiting::No;
      }
      while (!has_work()) {
        waiting = Waiting::Parked;
        work.wait(lock);
        waiting = Waiting::No;
      }
      if (abandoned.load(std::memory_order_relaxed)) return;
      take(taken);
      if (taken.empty()) return;  // closed, and everything written
      writing = true;
      lock.unlock();
      const auto now = SteadyClock::now();
      linger = now - last_write < 2 * kLinger;
      last_write = now;
      text.clear();
      for (const Entry& entry : taken) {
        if (entry.dropped > 0) {
          text += notice(entry.dropped);
        } else {
          text += entry.line;
        }
      }
      taken.clear();
      {
        const platform::fs::StreamLock held(options.between_writes_of);
        write_all(text);
      }
      // A record of megabytes once is no reason to hold its room for good.
      if (text.capacity() > 4 * kBatchBytes) std::string().swap(text);
      lock.lock();
      writing = false;
      idle.notify_all();
    }
  }
};

LineWriter::LineWriter(int fd, Options options, DroppedNotice notice)
    : state_(std::make_shared<State>(fd, options, std::move(notice))) {
  try {
    // The thread holds the state too: abandoned, it outlives this object.
    thread_ = std::thread([state = state_] { state->run(); });
  } catch (const std::system_error&) {
    // No thread to be had: lines are written by whoever hands them over.
    state_->own_thread = false;
  }
}

LineWriter::~LineWriter() {
  {
    std::lock_guard lock(state_->mutex);
    state_->closed = true;
  }
  state_->work.notify_all();
  if (!thread_.joinable()) return;
  if (flush()) {
    thread_.join();
    return;
  }
  // The descriptor takes nothing: the thread is left in its write, to end with the process.
  state_->abandoned.store(true, std::memory_order_relaxed);
  state_->work.notify_all();
  thread_.detach();
}

void LineWriter::push(std::string line) { state_->hand_over(std::move(line), true); }

void LineWriter::push_past_bound(std::string line) { state_->hand_over(std::move(line), false); }

bool LineWriter::flush() {
  std::unique_lock lock(state_->mutex);
  if (!state_->own_thread) return true;
  // The thread writes what is queued now rather than after its linger.
  ++state_->flushing;
  struct Done {
    int& flushing;
    ~Done() { --flushing; }
  } done{state_->flushing};
  state_->work.notify_all();
  const auto start = SteadyClock::now();
  while (!state_->all_written()) {
    const SteadyClock::time_point progress(
        SteadyClock::duration(state_->last_progress.load(std::memory_order_relaxed)));
    const auto stalled_since = std::max(progress, start);
    const auto give_up = stalled_since + state_->options.stall_limit;
    if (SteadyClock::now() >= give_up) return false;
    state_->idle.wait_until(lock, give_up);
  }
  return true;
}

bool LineWriter::written() const {
  std::lock_guard lock(state_->mutex);
  return !state_->own_thread || state_->all_written();
}

}  // namespace platform::log
