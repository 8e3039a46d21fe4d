// Defaults, environment overrides and the JSON text of the settings records.
#include "settings.h"

#include <cstdio>
#include <cstdlib>
#include <utility>

#include "utf8.h"
#include "write_json.h"

namespace wox::settings {
namespace {

// Hosts under the reserved ".example" domain (RFC 2606); the loopback server by address, so that
// no resolver decides what "local" means.
constexpr std::string_view kDefaultApiHost = "https://api.wox.example";
constexpr std::string_view kDefaultDrcHost = "https://drc.wox.example";
constexpr std::string_view kDefaultServerHost = "http://127.0.0.1";

constexpr const char* kApiHostVariable = "WOX_API_HOST";
constexpr const char* kApiKeyVariable = "WOX_API_KEY";

// Each default is parsed once per process and the records get copies: a constant, not state
// (the environment is still read on every call). Never destroyed: a call still running on a
// daemon thread while the process exits may be reading it.
template <const std::string_view& kText>
const Url& default_url() {
  static const Url& url = *new Url([] {  // NOLINT(cppcoreguidelines-owning-memory): kept for life
    auto parsed = parse_url(kText);
    if (!parsed) {
      // The defaults above are fixed texts; no input reaches this.
      std::fputs("valid default URL\n", stderr);
      std::abort();
    }
    return *std::move(parsed);
  }());
  return url;
}

bool is_valid_utf8(std::string_view text) {
  return find_invalid_utf8(text) == std::string_view::npos;
}

// A variable that is unset, empty or not valid UTF-8 counts as absent.
std::optional<std::string_view> usable(std::optional<std::string_view> value) {
  if (!value || value->empty() || !is_valid_utf8(*value)) return std::nullopt;
  return value;
}

std::optional<std::string_view> live_variable(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr) return std::nullopt;
  return std::string_view(value);
}

// read(name) gives a variable's value, none when unset.
template <class Read>
Settings load_with(Read&& read) {
  // The defaults, then the environment's overrides.
  Settings settings;
  // Unset, empty or not UTF-8 counts as absent.
  std::optional<std::string_view> host = usable(read(kApiHostVariable));
  std::optional<std::string_view> key = usable(read(kApiKeyVariable));
  // Any absolute URL is taken; one that does not parse leaves the default, silently.
  if (host) {
    if (auto url = parse_url(*host)) settings.api.host = *std::move(url);
  }
  // The key byte for byte.
  if (key) settings.api.key = *key;
  return settings;
}

// Compact JSON objects written member by member. Remembers the dotted path of the current key
// and the first failure, which names that path.
class ObjectWriter {
 public:
  explicit ObjectWriter(std::string& out) : out_(out) {}

  // The object itself: body writes its members.
  template <class Body>
  void root(Body&& body) {
    open();
    body();
    close();
  }
  // A member that is an object.
  template <class Body>
  void record(std::string_view key_name, Body&& body) {
    key(key_name);
    root(body);
  }

  void string(std::string_view key_name, std::string_view text) {
    key(key_name);
    write_string(text);
  }
  void optional_string(std::string_view key_name, const std::optional<std::string>& text) {
    optional_string(key_name, text ? std::optional<std::string_view>(*text) : std::nullopt);
  }
  void optional_string(std::string_view key_name, std::optional<std::string_view> text) {
    key(key_name);
    if (text) {
      write_string(*text);
    } else {
      out_ += "null";
    }
  }
  void string_list(std::string_view key_name, const std::vector<std::string>& texts) {
    key(key_name);
    out_ += '[';
    for (std::size_t i = 0; i < texts.size(); ++i) {
      if (i > 0) out_ += ',';
      write_string(texts[i]);
    }
    out_ += ']';
  }
  void url(std::string_view key_name, const Url& value) { string(key_name, value.href()); }
  void boolean(std::string_view key_name, bool value) {
    key(key_name);
    out_ += value ? "true" : "false";
  }
  void integer(std::string_view key_name, std::uint32_t value) {
    key(key_name);
    json::append_json_integer(out_, std::uint64_t{value});
  }
  void number(std::string_view key_name, double value) {
    key(key_name);
    json::append_json_double(out_, value);
  }
  // Members in the object's own order, each value by the JSON writer.
  void object(std::string_view key_name, const json::JsonObject& members) {
    key(key_name);
    open();
    for (const auto& [name, value] : members) {
      if (!is_valid_utf8(name)) {
        fail("invalid UTF-8 in a key");
        continue;
      }
      key(name);
      auto written = json::write_json(value, out_);
      if (!written) fail(written.error());
    }
    close();
  }

  Result<Ok, std::string> result() && {
    if (error_) return Fail{*std::move(error_)};
    return Ok{};
  }

 private:
  void open() {
    out_ += '{';
    path_.emplace_back();
    first_ = true;
  }
  void close() {
    out_ += '}';
    path_.pop_back();
    first_ = false;
  }
  void key(std::string_view name) {
    if (!first_) out_ += ',';
    first_ = false;
    path_.back() = name;
    json::append_json_string(out_, name);
    out_ += ':';
  }
  void write_string(std::string_view text) {
    if (!is_valid_utf8(text)) {
      fail("invalid UTF-8");
      out_ += "null";
      return;
    }
    json::append_json_string(out_, text);
  }
  void fail(std::string_view what) {
    if (error_) return;
    std::string where;
    for (std::string_view part : path_) {
      if (part.empty()) continue;
      if (!where.empty()) where += '.';
      where += part;
    }
    error_ = where + ": " + std::string(what);
  }

  std::string& out_;
  std::vector<std::string_view> path_;
  std::optional<std::string> error_;
  bool first_ = true;
};

void write_sim(ObjectWriter& w, const SimSettings& sim) {
  w.record("x", [&] {
    w.string("name", sim.x.name);
    w.number("min", sim.x.min);
    w.number("max", sim.x.max);
    w.integer("num", sim.x.num);
    w.optional_string("unit", sim.x.unit ? std::optional(to_text(*sim.x.unit)) : std::nullopt);
  });
  w.record("spice", [&] {
    w.optional_string("analysis", sim.spice.analysis);
    w.object("params", sim.spice.params);
  });
}

void write_livewire(ObjectWriter& w, const LivewireSettings& livewire) {
  w.number("schematic_scale", livewire.schematic_scale);
  w.boolean("has_vias", livewire.has_vias);
  w.optional_string("default_cross_section", livewire.default_cross_section);
  w.optional_string("default_bend", livewire.default_bend);
  w.optional_string("auto_orientation", livewire.auto_orientation);
}

}  // namespace

std::string_view to_text(SettingsLogLevel level) {
  // A switch, not a table: -Wswitch flags a new level that has no text yet.
  switch (level) {
    case SettingsLogLevel::kTrace: return "trace";
    case SettingsLogLevel::kDebug: return "debug";
    case SettingsLogLevel::kInfo: return "info";
    case SettingsLogLevel::kWarning: return "warning";
    case SettingsLogLevel::kError: return "error";
    case SettingsLogLevel::kCritical: return "critical";
  }
  std::abort();
}

std::string_view to_text(XSpecUnit unit) {
  switch (unit) {
    case XSpecUnit::kTHz: return "THz";
    case XSpecUnit::kGHz: return "GHz";
  }
  std::abort();
}

ApiSettings::ApiSettings() : host(default_url<kDefaultApiHost>()) {}
DrcSettings::DrcSettings() : host(default_url<kDefaultDrcHost>()) {}
ServerSettings::ServerSettings() : host(default_url<kDefaultServerHost>()) {}

Settings load_settings() { return load_with(live_variable); }

Settings load_settings(const EnvironmentSnapshot& environment) {
  return load_with([&](const char* name) { return environment.get(name); });
}

Result<Ok, std::string> write_settings_json(const Settings& settings, std::string& out) {
  ObjectWriter w(out);
  w.root([&] {
    w.string("name", settings.name);
    w.string_list("ignore", settings.ignore);
    w.boolean("workspace", settings.workspace);
    w.record("pdk", [&] { w.string("name", settings.pdk.name); });
    w.record("api", [&] {
      w.url("host", settings.api.host);
      w.string("key", settings.api.key);
      w.string("portal_url", settings.api.portal_url);
    });
    w.record("drc", [&] {
      w.integer("timeout", settings.drc.timeout);
      w.url("host", settings.drc.host);
      w.string("process", settings.drc.process);
      w.string("pdk", settings.drc.pdk);
    });
    w.record("lvs", [&] { w.string("engine", settings.lvs.engine); });
    w.record("sim", [&] { write_sim(w, settings.sim); });
    w.record("server", [&] { w.url("host", settings.server.host); });
    w.record("log", [&] {
      w.string("level", to_text(settings.log.level));
      w.string("debug_level", to_text(settings.log.debug_level));
    });
    w.record("external", [&] {
      w.record("vorediriz", [&] {
        w.record("api", [&] { w.string("key", settings.external.vorediriz.api.key); });
      });
    });
    w.record("project", [&] { w.string("identifier", settings.project.identifier); });
    w.record("livewire", [&] { write_livewire(w, settings.livewire); });
  });
  return std::move(w).result();
}

}  // namespace wox::settings
