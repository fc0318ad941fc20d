/*
 * Checks the JSON form and debug text of configuration commands. Each case parses a line with the
 * program's own input parser, takes the config out of the Configure command and writes it with the
 * JSON writer. The expected text has one key naming the variant, then the variant's fields in a
 * fixed order, with absent optional fields written as null.
 */
#include "repl/config_command.hpp"

#include <gtest/gtest.h>

#include "platform/json/writer.hpp"
#include "repl/parse.hpp"

namespace orvane::repl {
namespace {

// Writes one command into a fresh writer, compact unless told otherwise, and returns the finished
// text through take().
std::string json(const ConfigCommand& command,
                 platform::json::Layout layout = platform::json::Layout::Compact) {
  platform::json::Writer w(layout);
  write_json(w, command);
  return w.take();
}

// The configuration a piece of input asks for.
ConfigCommand config_of(const char* piece) {
  const auto parsed = parse_input(piece);
  EXPECT_TRUE(parsed) << piece << "\n" << (parsed ? "" : parsed.error());
  // The test is already marked failed here. An empty config lets the caller's comparison go on and
  // report a mismatch instead of stopping.
  if (!parsed) return {};
  // Null when the line parsed to some other command.
  const auto* configure = parsed->get_if<UserCommand::Configure>();
  EXPECT_NE(configure, nullptr) << piece;
  return configure != nullptr ? configure->config : ConfigCommand{};
}

// Number forms differ by field. Rates print with a fraction (1600.0, 0.1), while ranges, counts
// and LED levels print as integers. mains_notch prints 0, 50 or 60, where the debug text shows Off
// or On50. bandpass_high 4294967295 is the top of the unsigned 32-bit range. Keys use underscores
// where command words use hyphens, so high-gain becomes high_gain.
TEST(ConfigCommandJson, EveryVariantTaggedWithEveryField) {
  const struct {
    const char* piece;
    const char* json;
  } cases[] = {
      {"configure memory both", R"({"memory":{"mode":"both"}})"},
      {"configure ecg --mains-notch off",
       R"({"ecg":{"fs":null,"dc_notch":null,"mains_notch":0,"bandpass":null,)"
       R"("bandpass_low":null,"bandpass_high":null}})"},
      {"configure emg --fs 1600 --mains-notch 50 --dc-notch on --bandpass off "
       "--bandpass-low 20 --bandpass-high 4294967295",
       R"({"emg":{"fs":1600.0,"dc_notch":"on","mains_notch":50,"bandpass":"off",)"
       R"("bandpass_low":20,"bandpass_high":4294967295}})"},
      {"configure eda", R"({"eda":{"fs":null,"dc_notch":null,"mains_notch":null,"bandpass":null,)"
                        R"("bandpass_low":null,"bandpass_high":null,"freq":null}})"},
      {"configure eda --mains-notch 60 --freq 0",
       R"({"eda":{"fs":null,"dc_notch":null,"mains_notch":60,"bandpass":null,)"
       R"("bandpass_low":null,"bandpass_high":null,"freq":0}})"},
      {"configure sensors --ppg on",
       R"({"sensors":{"ecg":null,"emg":null,"eda":null,"imu":null,"ppg":"on"}})"},
      {"configure ppg --sps 400 --led-ir 0 --led-red 1 --led-green 2 --led-blue 255 "
       "--sens medium --avg 32",
       R"({"ppg":{"sps":400,"led_ir":0,"led_red":1,"led_green":2,"led_blue":255,)"
       R"("sens":"medium","avg":32}})"},
      {"configure imu --gyro-range 16", R"({"imu":{"fs":null,"acc_range":null,"gyro_range":16}})"},
      {"configure imu --fs 200 --acc-range 2 --gyro-range 2000",
       R"({"imu":{"fs":200.0,"acc_range":2,"gyro_range":2000}})"},
      {"configure temperature --fs 0.1", R"({"temperature":{"fs":0.1}})"},
      {"configure filtering off", R"({"filtering":{"state":"off"}})"},
      {"configure high-gain on", R"({"high_gain":{"state":"on"}})"},
      {"configure low-latency off", R"({"low_latency":{"state":"off"}})"},
      {"configure ble-power high", R"({"ble_power":{"power":"high"}})"},
      {"configure night on", R"({"night":{"state":"on"}})"},
  };
  for (const auto& c : cases) EXPECT_EQ(json(config_of(c.piece)), c.json) << c.piece;
}

// The writer is opened two levels deep first. The expected text shows the config's objects
// indented two more spaces per level from there, with fs written as 10.0.
TEST(ConfigCommandJson, PrettyNestsInsideTheWritersCurrentLevel) {
  platform::json::Writer w(platform::json::Layout::Pretty);
  w.begin_object().key("configure").begin_object().key("config");
  write_json(w, config_of("configure temperature --fs 10"));
  w.end_object().end_object();
  EXPECT_EQ(w.str(),
            "{\n"
            "  \"configure\": {\n"
            "    \"config\": {\n"
            "      \"temperature\": {\n"
            "        \"fs\": 10.0\n"
            "      }\n"
            "    }\n"
            "  }\n"
            "}");
}

// Rates keep a fraction even when whole, so 1600 prints as 1600.0. Required fields such as the
// night state print without Some.
TEST(ConfigCommandDebug, RatesKeepAFractionalPart) {
  EXPECT_EQ(debug_text(ConfigCommand{ConfigCommand::Temperature{0.1}}),
            "Temperature { fs: Some(0.1) }");
  EXPECT_EQ(debug_text(ConfigCommand{ConfigCommand::Imu{1600.0, std::nullopt, std::nullopt}}),
            "Imu { fs: Some(1600.0), acc_range: None, gyro_range: None }");
  EXPECT_EQ(debug_text(ConfigCommand{ConfigCommand::Night{OnOff::On}}), "Night { state: On }");
}

}  // namespace
}  // namespace orvane::repl
