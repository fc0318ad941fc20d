// The device manager's commands that address sessions with requests of their own and wait
// for the replies before the user is answered: one command to every session at once, and
// the acquisition commands, each a short sequence of single device commands.
#include <utility>

#include "device/manager.hpp"

// g++ 12 misreads asio's coroutine-frame allocator in the coroutines below (see
// docs/conventions.md).
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

namespace orvane::device {

using repl::CommandRequest;
using repl::error_reply;
using repl::UserCommand;
using repl::UserResponse;

namespace {

constexpr std::string_view kNoDeviceSelected = "No device selected";
constexpr std::string_view kChannelClosed = "channel closed";

// Pushes one request and waits for its reply, without a time limit; none when the session
// dropped it (its queue closed, or it ended first).
asio::awaitable<std::optional<UserResponse>> ask(const DeviceManager::SessionQueue& queue,
                                                 UserCommand command) {
  auto [request, reply] = CommandRequest::create(std::move(command));
  (void)queue.send(std::move(request));
  auto waiting = reply.recv();
  auto answer = co_await std::move(waiting);
  if (!answer) co_return std::nullopt;
  co_return std::move(*answer);
}

asio::awaitable<std::optional<UserResponse>> ask(const DeviceManager::SessionQueue& queue,
                                                 DeviceCommand command) {
  UserCommand single{UserCommand::Command{command}};
  return ask(queue, std::move(single));
}

// The session's `command` reply as the user's command names it; any other reply as it is.
template <class Label>
std::optional<UserResponse> relabel(std::optional<UserResponse> reply) {
  if (!reply) return reply;
  if (const auto* done = reply->get_if<UserResponse::Command>())
    return UserResponse{Label{done->info}};
  return reply;
}

}  // namespace

asio::awaitable<UserResponse> DeviceManager::fan_out(UserCommand command) {
  std::vector<repl::ReplyReceiver> replies;
  // Every session has its request before the first reply is awaited: they work at once.
  for (const auto& [id, queue] : sessions_) {
    auto [request, reply] = CommandRequest::create(command);
    if (queue.send(std::move(request))) replies.push_back(std::move(reply));
  }
  UserResponse::Multi gathered;
  for (auto& reply : replies) {
    auto waiting = reply.recv();
    auto answer = co_await std::move(waiting);
    if (answer) gathered.responses.push_back(std::move(*answer));
  }
  co_return UserResponse{std::move(gathered)};
}

asio::awaitable<std::optional<UserResponse>> DeviceManager::start_one(SessionQueue queue,
                                                                      bool set_default) {
  // Whatever the first replies say, the device gets the start: only its reply is reported.
  auto stopping = ask(queue, DeviceCommand::StopAcquisition);
  (void)co_await std::move(stopping);
  if (set_default) {
    auto defaulting = ask(queue, DeviceCommand::SetDefaultConfig);
    (void)co_await std::move(defaulting);
  }
  auto starting = ask(queue, DeviceCommand::StartAcquisition);
  auto started = co_await std::move(starting);
  co_return relabel<UserResponse::Start>(std::move(started));
}

asio::awaitable<std::optional<UserResponse>> DeviceManager::stop_one(SessionQueue queue) {
  auto stopping = ask(queue, DeviceCommand::StopAcquisition);
  auto stopped = co_await std::move(stopping);
  co_return relabel<UserResponse::Stop>(std::move(stopped));
}

asio::awaitable<std::optional<UserResponse>> DeviceManager::event_one(SessionQueue queue) {
  auto marking = ask(queue, DeviceCommand::SoftwareEvent);
  auto marked = co_await std::move(marking);
  co_return relabel<UserResponse::Event>(std::move(marked));
}

asio::awaitable<UserResponse> DeviceManager::acquisition_command(const UserCommand& command) {
  if (const auto* start = command.get_if<UserCommand::Start>()) {
    // One routine of the acquisition shape, whichever flag the user gave.
    const Acquisition routine =
        start->set_default ? +[](SessionQueue q) { return start_one(std::move(q), true); }
                           : +[](SessionQueue q) { return start_one(std::move(q), false); };
    auto running = start->all ? on_all(routine) : on_current(routine);
    co_return co_await std::move(running);
  }
  if (const auto* stop = command.get_if<UserCommand::Stop>()) {
    auto running = stop->all ? on_all(&stop_one) : on_current(&stop_one);
    co_return co_await std::move(running);
  }
  const bool all = command.get_if<UserCommand::Event>()->all;
  auto running = all ? on_all(&event_one) : on_current(&event_one);
  co_return co_await std::move(running);
}

asio::awaitable<UserResponse> DeviceManager::on_current(Acquisition routine) {
  auto queue = get_current_device();
  if (!queue) co_return error_reply(kNoDeviceSelected);
  auto running = routine(std::move(*queue));
  auto reply = co_await std::move(running);
  if (!reply) co_return error_reply(kChannelClosed);
  co_return std::move(*reply);
}

asio::awaitable<UserResponse> DeviceManager::on_all(Acquisition routine) {
  UserResponse::Multi gathered;
  // One session after another: each is addressed only once the one before has answered.
  for (const auto& [id, queue] : sessions_) {
    auto running = routine(queue);
    auto reply = co_await std::move(running);
    if (!reply) co_return error_reply(kChannelClosed);
    gathered.responses.push_back(std::move(*reply));
  }
  co_return UserResponse{std::move(gathered)};
}

}  // namespace orvane::device
