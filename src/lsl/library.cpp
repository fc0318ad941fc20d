/*
 * Loads liblsl with dlopen and fills an Api table of function pointers through dlsym, stopping at
 * the first symbol the library lacks. load caches a single attempt per process in a function-local
 * static, so every caller shares the same table or the same error.
 */
#include "lsl/library.hpp"

#include <dlfcn.h>
#include <fmt/format.h>

namespace orvane::lsl {

namespace {

std::string last_linker_error() {
  const char* reason = ::dlerror();
  return reason != nullptr ? std::string(reason) : std::string("unknown reason");
}

template <class Function>
bool resolve(void* library, const char* symbol, Function& slot, std::string& missing) {
  // Once one symbol is missing, every later call does nothing, so the name reported is the first
  // one that failed.
  if (!missing.empty()) return false;
  void* address = ::dlsym(library, symbol);
  if (address == nullptr) {
    missing = fmt::format("missing function {}", symbol);
    return false;
  }
  slot = reinterpret_cast<Function>(address);
  return true;
}

}  // namespace

platform::Expected<Api, std::string> open_library(const std::string& name) {
  // RTLD_NOW makes unresolvable dependencies fail here, not at the first call through the table.
  void* library = ::dlopen(name.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (library == nullptr) return platform::unexpected(last_linker_error());
  Api api{};
  std::string missing;
  resolve(library, "lsl_create_streaminfo", api.create_streaminfo, missing);
  resolve(library, "lsl_get_channel_count", api.get_channel_count, missing);
  resolve(library, "lsl_get_nominal_srate", api.get_nominal_srate, missing);
  resolve(library, "lsl_create_outlet", api.create_outlet, missing);
  resolve(library, "lsl_push_sample_dtp", api.push_sample_dtp, missing);
  resolve(library, "lsl_local_clock", api.local_clock, missing);
  resolve(library, "lsl_destroy_outlet", api.destroy_outlet, missing);
  resolve(library, "lsl_destroy_streaminfo", api.destroy_streaminfo, missing);
  if (!missing.empty()) {
    ::dlclose(library);
    return platform::unexpected(fmt::format("{}: {}", name, missing));
  }
  return api;
}

platform::Expected<const Api*, std::string> load() {
  static const platform::Expected<Api, std::string> loaded =
      []() -> platform::Expected<Api, std::string> {
    // The versioned name is tried first; when both fail, the first name's error is the one kept.
    auto first = open_library("liblsl.so.2");
    if (first) return first;
    auto second = open_library("liblsl.so");
    if (second) return second;
    return first;
  }();
  if (!loaded) return platform::unexpected(loaded.error());
  return &*loaded;
}

}  // namespace orvane::lsl
