// Fair select: waits until at least one of several operations completes, losing nothing.
//
// Each branch is an asynchronous operation not yet started, such as
// `rx.async_recv(asio::experimental::deferred)` or `timer.async_wait(as_tuple(deferred))`,
// completing with exactly one value. `select` starts them all as one Asio parallel group;
// when the first completes, the others are asked to cancel, and the group waits for all of
// them to finish. A branch that had already taken its message when the cancellation arrived
// still delivers it, so the result holds EVERY branch's outcome, not only the winner's.
// (Never combine channel receives with awaitable `||`: it drops a completed loser's message.)
//
// Fairness: each call starts its branches at a random one, in a rotating order, so when
// several are ready at once none is always served first; and since every ready branch keeps
// what it took, no branch starves.
//
// Handling the result: go through `order` (the branches in the order they completed; the
// first is the winner) and handle every branch whose result is not `is_cancelled(...)`:
//
//   auto s = co_await select(ended.async_recv(deferred), commands.async_recv(deferred));
//   auto& [ended_result, command] = s.results;
//   for (std::size_t branch : s.order) {
//     if (branch == 0 && !is_cancelled(ended_result)) on_ended(ended_result);
//     if (branch == 1 && !is_cancelled(command)) on_command(command);
//   }
//
// A branch whose channel is closed completes at once every time, so a loop drops such a
// branch (or stops) rather than selecting on it again.
//
// Threads: a select may run on any executor, the multi-threaded worker pool included, with no
// strand. Its branches start, complete and are cancelled on a strand of its own, made from the
// selecting coroutine's executor (on a context that one thread runs, the executor itself
// serves as that strand), and no completion is handled before every branch has started;
// so a branch's completion never runs beside another branch's start or cancellation, the
// coroutine cannot resume (and free what its branches use) while a cancellation is still on
// its way to them, and an operation that arms its cancellation in a later step on its
// handler's executor is never cancelled halfway through. The outcome is then handed back to
// the coroutine on its own executor. A cancellation of the selecting coroutine reaches the
// branches through the same strand.
#pragma once

#include <array>
#include <asio/associated_cancellation_slot.hpp>
#include <asio/async_result.hpp>
#include <asio/awaitable.hpp>
#include <asio/cancellation_signal.hpp>
#include <asio/cancellation_type.hpp>
#include <asio/dispatch.hpp>
#include <asio/experimental/parallel_group.hpp>
#include <asio/post.hpp>
#include <asio/strand.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <tuple>
#include <type_traits>
#include <utility>

#include "platform/runtime/detail/one_runner.hpp"

namespace platform::runtime {

template <class... Results>
struct Selected {
  // Branch indexes in the order the branches completed.
  std::array<std::size_t, sizeof...(Results)> order;
  // Each branch's outcome, by branch index.
  std::tuple<Results...> results;
};

namespace detail {

// Gives a deferred operation an executor, so that the group completes and cancels the
// branch on the select's strand.
template <class Op, class Executor>
struct OnExecutor {
  using executor_type = Executor;
  executor_type get_executor() const noexcept { return executor; }

  template <class Token>
  decltype(auto) operator()(Token&& token) && {
    return std::move(op)(std::forward<Token>(token));
  }

  Op op;
  Executor executor;
};

template <class GroupAwaitable>
struct SelectedOf;
template <class Executor, std::size_t N, class... Results>
struct SelectedOf<asio::awaitable<std::tuple<std::array<std::size_t, N>, Results...>, Executor>> {
  static_assert(sizeof...(Results) == N, "each select branch must complete with exactly one value");
  using type = Selected<Results...>;
};

template <class... Ops>
using SelectedFor =
    typename SelectedOf<decltype(asio::experimental::make_parallel_group(std::declval<Ops>()...)
                                     .async_wait(asio::experimental::wait_for_one(),
                                                 asio::use_awaitable))>::type;

// The group's completion handler: called on the strand, it hands the outcome to the selecting
// coroutine's handler on that coroutine's executor. Its cancellation slot, when it has a
// signal, is the way in for a cancellation of the whole select, emitted only on the strand.
template <class Strand, class Handler>
struct BackToCaller {
  using executor_type = Strand;
  executor_type get_executor() const noexcept { return strand; }
  using cancellation_slot_type = asio::cancellation_slot;
  cancellation_slot_type get_cancellation_slot() const noexcept {
    return cancel ? cancel->slot() : asio::cancellation_slot();
  }

  template <class... Args>
  void operator()(Args... args) {
    // Resumes the coroutine at once when this thread may run its executor's work: by now no
    // part of the select runs on another thread.
    auto executor = asio::get_associated_executor(handler);
    asio::dispatch(executor, [handler = std::move(handler), ... args = std::move(args)]() mutable {
      std::move(handler)(std::move(args)...);
    });
  }

  Strand strand;
  std::shared_ptr<asio::cancellation_signal> cancel;
  Handler handler;
};

template <class Executor>
inline constexpr bool is_strand = false;
template <class Inner>
inline constexpr bool is_strand<asio::strand<Inner>> = true;

// Runs `group` with its branches' completions and cancellations on `strand`, and completes on
// the awaiting coroutine's executor.
template <class Group, class Strand>
auto wait_on_strand(Group group, Strand strand) {
  return asio::async_initiate<const asio::use_awaitable_t<>&, typename Group::signature>(
      [](auto handler, Group group, Strand strand) {
        using H = decltype(handler);
        auto outer = asio::get_associated_cancellation_slot(handler);
        if (!outer.is_connected()) {
          // Nothing cancels the select from outside. The group, once its branches have
          // started, cancels the others if one completed meanwhile; on several threads that
          // must happen on the strand too, or another thread could complete the group and
          // resume the coroutine, freeing the branches' objects, before the cancellation
          // reaches them. Dispatched, the start runs in place when this thread may enter the
          // strand (a worker of its context), and the completions wait until it has left.
          // On a context that one thread runs nothing else runs meanwhile: it starts here.
          if constexpr (is_strand<Strand>) {
            asio::dispatch(
                strand, [group = std::move(group), strand, handler = std::move(handler)]() mutable {
                  std::move(group).async_wait(
                      asio::experimental::wait_for_one(),
                      BackToCaller<Strand, H>{strand, nullptr, std::move(handler)});
                });
          } else {
            std::move(group).async_wait(
                asio::experimental::wait_for_one(),
                BackToCaller<Strand, H>{strand, nullptr, std::move(handler)});
          }
          return;
        }
        // The coroutine's slot is assigned before anything can complete, while this thread
        // still owns it; the group is started on the strand so that the signal forwarded
        // there never meets the group's own use of it.
        auto cancel = std::make_shared<asio::cancellation_signal>();
        outer.assign([strand, weak = std::weak_ptr(cancel)](asio::cancellation_type type) {
          if (type == asio::cancellation_type::none) return;
          asio::post(strand, [weak, type] {
            if (auto signal = weak.lock()) signal->emit(type);
          });
        });
        asio::post(strand, [group = std::move(group), strand, cancel = std::move(cancel),
                            handler = std::move(handler)]() mutable {
          std::move(group).async_wait(
              asio::experimental::wait_for_one(),
              BackToCaller<Strand, H>{strand, std::move(cancel), std::move(handler)});
        });
      },
      asio::use_awaitable, std::move(group), std::move(strand));
}

// Branches start at `K` and go round; results come back in branch order.
template <std::size_t K, class... Ops, class Strand, std::size_t... I>
auto start_group(std::tuple<Ops...>& ops, Strand strand, std::index_sequence<I...>) {
  constexpr std::size_t n = sizeof...(Ops);
  auto group = asio::experimental::make_parallel_group(
      OnExecutor<std::tuple_element_t<(K + I) % n, std::tuple<Ops...>>, Strand>{
          std::move(std::get<(K + I) % n>(ops)), strand}...);
  return wait_on_strand(std::move(group), std::move(strand));
}

template <class Result, std::size_t K, class... Ops, std::size_t... I>
asio::awaitable<Result> select_from(std::tuple<Ops...> ops, std::index_sequence<I...> order) {
  constexpr std::size_t n = sizeof...(Ops);
  const auto executor = co_await asio::this_coro::executor;
  // g++ 12: see "Temporaries in co_await" in docs/conventions.md.
  auto waiting = run_by_one_thread(executor)
                     ? start_group<K>(ops, executor, order)
                     : start_group<K>(ops, asio::make_strand(executor), order);
  auto outcome = co_await std::move(waiting);
  // Rotated position p holds branch (K + p) % n.
  Result selected{{}, {std::move(std::get<1 + (I + n - K) % n>(outcome))...}};
  for (std::size_t p = 0; p < n; ++p) selected.order[p] = (std::get<0>(outcome)[p] + K) % n;
  co_return selected;
}

template <class Result, std::size_t K, class... Ops>
asio::awaitable<Result> select_starting(std::size_t start, std::tuple<Ops...> ops) {
  if constexpr (K + 1 < sizeof...(Ops)) {
    if (start != K) return select_starting<Result, K + 1>(start, std::move(ops));
  }
  return select_from<Result, K>(std::move(ops), std::index_sequence_for<Ops...>{});
}

// No shared generator: the clock's nanoseconds, mixed (splitmix64's finaliser), are random
// enough to rotate a handful of branches.
inline std::size_t random_start(std::size_t n) {
  auto x = static_cast<std::uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count());
  x += 0x9e3779b97f4a7c15ULL;
  x = (x ^ (x >> 30)) * 0xbf58476d1ce4e5b9ULL;
  x = (x ^ (x >> 27)) * 0x94d049bb133111ebULL;
  x ^= x >> 31;
  return static_cast<std::size_t>(x % n);
}

}  // namespace detail

template <class... Ops>
asio::awaitable<detail::SelectedFor<Ops...>> select(Ops... ops) {
  static_assert(sizeof...(Ops) >= 1, "select needs at least one branch");
  return detail::select_starting<detail::SelectedFor<Ops...>, 0>(
      detail::random_start(sizeof...(Ops)), std::tuple<Ops...>(std::move(ops)...));
}

}  // namespace platform::runtime
