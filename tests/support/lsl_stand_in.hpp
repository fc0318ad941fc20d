// The stand-in liblsl (tests/sim/lsl_stand_in.cpp) loaded into the test process: the
// function table our publisher uses, a fresh call log per fixture and the failures to
// produce.
#pragma once

#include <dlfcn.h>
#include <gtest/gtest.h>

#include <fstream>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "lsl/library.hpp"
#include "support/scratch_dir.hpp"

namespace test_support {

class LslStandIn {
 public:
  // `failures`: the stand-in's rules ("push dev:ecg -2;outlet dev:eda").
  explicit LslStandIn(const std::string& failures = "") {
    configure((dir_ / "lsl.jsonl").string().c_str(), failures.c_str());
  }
  ~LslStandIn() { configure(nullptr, nullptr); }
  LslStandIn(const LslStandIn&) = delete;
  LslStandIn& operator=(const LslStandIn&) = delete;

  static const orvane::lsl::Api& api() {
    static const orvane::lsl::Api loaded = [] {
      auto opened = orvane::lsl::open_library(LSL_STAND_IN);
      if (!opened) ADD_FAILURE() << "stand-in liblsl: " << opened.error();
      return opened ? *opened : orvane::lsl::Api{};
    }();
    return loaded;
  }

  // Every recorded call, in order; `call` keeps only those of one kind ("push_sample_dtp").
  std::vector<nlohmann::json> calls(const std::string& call = "") const {
    return read_calls((dir_ / "lsl.jsonl").string(), call);
  }

  static std::vector<nlohmann::json> read_calls(const std::string& path,
                                                const std::string& call = "") {
    std::vector<nlohmann::json> result;
    std::ifstream in(path);
    for (std::string line; std::getline(in, line);) {
      auto parsed = nlohmann::json::parse(line);
      if (call.empty() || parsed["call"] == call) result.push_back(std::move(parsed));
    }
    return result;
  }

 private:
  static void configure(const char* log, const char* failures) {
    (void)api();
    void* library = ::dlopen(LSL_STAND_IN, RTLD_NOW | RTLD_NOLOAD);
    auto* set = reinterpret_cast<void (*)(const char*, const char*)>(
        library != nullptr ? ::dlsym(library, "lsl_stand_in_configure") : nullptr);
    if (set == nullptr) {
      ADD_FAILURE() << "stand-in liblsl cannot be configured";
      return;
    }
    set(log, failures);
    ::dlclose(library);  // only gives back the reference RTLD_NOLOAD took
  }

  ScratchDir dir_;
};

}  // namespace test_support
