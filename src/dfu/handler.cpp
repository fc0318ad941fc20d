#include "dfu/handler.hpp"

namespace orvane::dfu {

platform::Expected<DfuPackage, std::string> extract_dfu_package(const std::string& path) {
  (void)path;
  return DfuPackage{};
}

asio::awaitable<platform::Expected<void, std::string>> run_dfu(DfuPackage package,
                                                               std::string handle, bool resume,
                                                               bool progress) {
  (void)package;
  (void)handle;
  (void)resume;
  (void)progress;
  co_return platform::unexpected(std::string(kDfuUnavailable));
}

}  // namespace orvane::dfu
