// liblsl, loaded at run time: the few functions of its C API that the publisher calls,
// declared here by us, and the loader that finds the library and resolves them.
//
// The library is opened once per process and never closed, so the function pointers stay
// valid for every thread that holds the table.
#pragma once

#include <cstdint>
#include <string>

#include "platform/result/expected.hpp"

namespace orvane::lsl {

// liblsl's opaque handles.
struct StreamInfoObject;
struct OutletObject;
using StreamInfoHandle = StreamInfoObject*;
using OutletHandle = OutletObject*;

// liblsl's channel format code for 32-bit floats.
inline constexpr std::int32_t kChannelFormatFloat32 = 1;
// liblsl's largest amount of buffered data for an outlet.
inline constexpr std::int32_t kMaxBuffered = 360;
// A push timestamp that liblsl replaces with its local clock at the moment of the push.
inline constexpr double kStampNow = 0.0;
// A push timestamp that liblsl deduces: the previous sample's time plus 1 / nominal rate.
inline constexpr double kStampDeduced = -1.0;

// The functions used, resolved from one loaded library.
struct Api {
  StreamInfoHandle (*create_streaminfo)(const char* name, const char* type,
                                        std::int32_t channel_count, double nominal_srate,
                                        std::int32_t channel_format, const char* source_id);
  std::int32_t (*get_channel_count)(StreamInfoHandle info);
  double (*get_nominal_srate)(StreamInfoHandle info);
  OutletHandle (*create_outlet)(StreamInfoHandle info, std::int32_t chunk_size,
                                std::int32_t max_buffered);
  // 0, or a negative error code.
  std::int32_t (*push_sample_dtp)(OutletHandle outlet, const double* data, double timestamp,
                                  std::int32_t pushthrough);
  double (*local_clock)();
  void (*destroy_outlet)(OutletHandle outlet);
  void (*destroy_streaminfo)(StreamInfoHandle info);
};

// Opens the library at `name` (a bare name is looked up as the dynamic linker does) and
// resolves every function of `Api`; fails with the linker's reason, or naming the first
// function the library lacks. A library opened here is never closed.
platform::Expected<Api, std::string> open_library(const std::string& name);

// The process's liblsl: "liblsl.so.2", else "liblsl.so", opened on the first call; every
// later call gives the same outcome. The error is the reason the first name failed.
platform::Expected<const Api*, std::string> load();

}  // namespace orvane::lsl
