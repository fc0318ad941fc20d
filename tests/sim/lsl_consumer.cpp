// A small LSL consumer on the real library's C API, as a lab's recorder would see our
// streams: it resolves the named streams, opens an inlet on each and pulls samples.
//
//   lsl_consumer SAMPLES SECONDS NAME...
//
// Prints "stream NAME TYPE CHANNELS RATE SOURCE_ID" for each stream found, then "sample NAME
// V1 V2 ..." for the first SAMPLES samples of each, and ends with status 0 when every stream
// was found and gave SAMPLES samples within SECONDS, 1 otherwise. liblsl is loaded at run
// time by its bare name ("liblsl.so.2"), so LD_LIBRARY_PATH chooses which one.
#include <dlfcn.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>
#include <vector>

namespace {

using Info = void*;
using Inlet = void*;

struct Lsl {
  std::int32_t (*resolve_all)(Info* buffer, std::uint32_t elements, double wait_time);
  const char* (*get_name)(Info);
  const char* (*get_type)(Info);
  const char* (*get_source_id)(Info);
  std::int32_t (*get_channel_count)(Info);
  double (*get_nominal_srate)(Info);
  Inlet (*create_inlet)(Info, std::int32_t max_buflen, std::int32_t max_chunklen,
                        std::int32_t recover);
  void (*open_stream)(Inlet, double timeout, std::int32_t* ec);
  double (*pull_sample_d)(Inlet, double* buffer, std::int32_t elements, double timeout,
                          std::int32_t* ec);
  void (*destroy_inlet)(Inlet);
  void (*destroy_streaminfo)(Info);
};

template <class F>
bool bind(void* library, const char* name, F& slot) {
  slot = reinterpret_cast<F>(::dlsym(library, name));
  if (slot == nullptr) std::fprintf(stderr, "missing %s\n", name);
  return slot != nullptr;
}

double seconds_since(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 4) {
    std::fprintf(stderr, "usage: lsl_consumer SAMPLES SECONDS NAME...\n");
    return 2;
  }
  const int wanted = std::atoi(argv[1]);
  const double limit = std::atof(argv[2]);
  void* library = ::dlopen("liblsl.so.2", RTLD_NOW);
  if (library == nullptr) {
    std::fprintf(stderr, "%s\n", ::dlerror());
    return 2;
  }
  Lsl lsl{};
  if (!(bind(library, "lsl_resolve_all", lsl.resolve_all) &&
        bind(library, "lsl_get_name", lsl.get_name) &&
        bind(library, "lsl_get_type", lsl.get_type) &&
        bind(library, "lsl_get_source_id", lsl.get_source_id) &&
        bind(library, "lsl_get_channel_count", lsl.get_channel_count) &&
        bind(library, "lsl_get_nominal_srate", lsl.get_nominal_srate) &&
        bind(library, "lsl_create_inlet", lsl.create_inlet) &&
        bind(library, "lsl_open_stream", lsl.open_stream) &&
        bind(library, "lsl_pull_sample_d", lsl.pull_sample_d) &&
        bind(library, "lsl_destroy_inlet", lsl.destroy_inlet) &&
        bind(library, "lsl_destroy_streaminfo", lsl.destroy_streaminfo))) {
    return 2;
  }

  const auto start = std::chrono::steady_clock::now();
  std::map<std::string, Info> found;
  for (int i = 3; i < argc; ++i) found[argv[i]] = nullptr;
  std::size_t missing = found.size();
  while (missing > 0 && seconds_since(start) < limit) {
    std::vector<Info> infos(64);
    const std::int32_t count = lsl.resolve_all(infos.data(), infos.size(), 1.0);
    for (std::int32_t i = 0; i < count; ++i) {
      const auto slot = found.find(lsl.get_name(infos[i]));
      if (slot != found.end() && slot->second == nullptr) {
        slot->second = infos[i];
        --missing;
      } else {
        lsl.destroy_streaminfo(infos[i]);
      }
    }
  }
  if (missing > 0) {
    std::fprintf(stderr, "streams not found\n");
    return 1;
  }

  std::map<std::string, Inlet> inlets;
  for (const auto& [name, info] : found) {
    std::printf("stream %s %s %d %.17g %s\n", name.c_str(), lsl.get_type(info),
                lsl.get_channel_count(info), lsl.get_nominal_srate(info), lsl.get_source_id(info));
    Inlet inlet = lsl.create_inlet(info, 360, 0, 1);
    std::int32_t ec = 0;
    lsl.open_stream(inlet, limit, &ec);
    if (ec != 0) {
      std::fprintf(stderr, "open_stream %s: %d\n", name.c_str(), ec);
      return 1;
    }
    inlets[name] = inlet;
  }
  std::fflush(stdout);

  bool complete = true;
  for (const auto& [name, inlet] : inlets) {
    std::vector<double> sample(static_cast<std::size_t>(lsl.get_channel_count(found[name])));
    for (int k = 0; k < wanted; ++k) {
      std::int32_t ec = 0;
      const double remaining = limit - seconds_since(start);
      const double stamp =
          remaining > 0
              ? lsl.pull_sample_d(inlet, sample.data(), static_cast<std::int32_t>(sample.size()),
                                  remaining, &ec)
              : 0.0;
      if (stamp == 0.0 || ec != 0) {
        complete = false;
        break;
      }
      std::printf("sample %s", name.c_str());
      for (const double v : sample) std::printf(" %.9g", v);
      std::printf("\n");
    }
    lsl.destroy_inlet(inlet);
  }
  for (const auto& [name, info] : found) lsl.destroy_streaminfo(info);
  std::fflush(stdout);
  return complete ? 0 : 1;
}
