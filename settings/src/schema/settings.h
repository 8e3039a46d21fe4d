// The toolkit's settings tree: records with their built-in defaults, the loader that applies the
// environment overrides, and the compact JSON form. Handing the JSON to Python is the module's.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "environment.h"
#include "json_value.h"
#include "result.h"
#include "url.h"

namespace wox::settings {

// Declared in this order; written as "trace", "debug", "info", "warning", "error", "critical".
enum class SettingsLogLevel { kTrace, kDebug, kInfo, kWarning, kError, kCritical };
// Declared in this order; written as "THz" and "GHz".
enum class XSpecUnit { kTHz, kGHz };

std::string_view to_text(SettingsLogLevel level);
std::string_view to_text(XSpecUnit unit);

struct PdkSettings {
  std::string name = "generic";
};

// The toolkit's account service; its host is also the base URL of every request of the module.
struct ApiSettings {
  ApiSettings();  // host: https://api.wox.example/
  Url host;
  std::string key;  // the user's API key; empty when none is configured
  std::string portal_url;
};

struct DrcSettings {
  DrcSettings();  // host: https://drc.wox.example/
  std::uint32_t timeout = 60;
  Url host;
  std::string process;
  std::string pdk;
};

struct LvsSettings {
  std::string engine = "elvis";
};

// A named numeric range with a sample count and an optional frequency unit.
struct XSpec {
  std::string name = "wl";
  double min = 1.5;
  double max = 1.6;
  std::uint32_t num = 300;
  std::optional<XSpecUnit> unit;
};

struct SpiceSimSettings {
  std::optional<std::string> analysis;
  json::JsonObject params;  // written in its own order
};

struct SimSettings {
  XSpec x;
  SpiceSimSettings spice;
};

struct ServerSettings {
  ServerSettings();  // host: http://127.0.0.1/
  Url host;
};

struct LogSettings {
  SettingsLogLevel level = SettingsLogLevel::kWarning;
  SettingsLogLevel debug_level = SettingsLogLevel::kDebug;
};

struct ExternalVoredirizApiSettings {
  std::string key;
};

struct ExternalVoredirizSettings {
  ExternalVoredirizApiSettings api;
};

struct ExternalSettings {
  ExternalVoredirizSettings vorediriz;
};

struct ProjectSettings {
  std::string identifier;  // used when a caller names no project
};

struct LivewireSettings {
  double schematic_scale = 50.0;
  bool has_vias = true;
  std::optional<std::string> default_cross_section;
  std::optional<std::string> default_bend;
  std::optional<std::string> auto_orientation;
};

// The root. Default-constructed, every field holds its built-in default.
struct Settings {
  std::string name;
  std::vector<std::string> ignore;
  bool workspace = false;
  PdkSettings pdk;
  ApiSettings api;
  DrcSettings drc;
  LvsSettings lvs;
  SimSettings sim;
  ServerSettings server;
  LogSettings log;
  ExternalSettings external;
  ProjectSettings project;
  LivewireSettings livewire;
};

// The defaults with the environment applied: WOX_API_HOST replaces api.host when it is set,
// valid UTF-8, not empty and an absolute URL (otherwise it is ignored silently); WOX_API_KEY
// replaces api.key, byte for byte, when it is set, valid UTF-8 and not empty. Reads the
// environment afresh on every call; never fails. Reads the live environment: call it only where
// no other thread can change it (in the module: with the interpreter lock held).
Settings load_settings();
// The same from a copy of the environment taken earlier.
Settings load_settings(const EnvironmentSnapshot& environment);

// Appends the settings as compact JSON text: one object per record, keys in declaration order,
// every key present, absent optionals as null. Fails only on a text that is not valid UTF-8
// (the error names the field); out then holds a partial text.
[[nodiscard]] Result<Ok, std::string> write_settings_json(const Settings& settings,
                                                          std::string& out);

}  // namespace wox::settings
