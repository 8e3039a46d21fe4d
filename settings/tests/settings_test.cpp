// The settings records: defaults and their JSON text, environment overrides, writer failures.
#include "settings.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <optional>
#include <string>

namespace wox::settings {
namespace {

// The exact text for a default Settings: every key present in declaration order, absent optionals
// as null, 50.0 keeping its fractional digit, and each host's href ending in "/" although the
// default texts have no path.
constexpr std::string_view kDefaultJson =
    R"({"name":"","ignore":[],"workspace":false,"pdk":{"name":"generic"},)"
    R"("api":{"host":"https://api.wox.example/","key":"","portal_url":""},)"
    R"("drc":{"timeout":60,"host":"https://drc.wox.example/","process":"","pdk":""},)"
    R"("lvs":{"engine":"elvis"},)"
    R"("sim":{"x":{"name":"wl","min":1.5,"max":1.6,"num":300,"unit":null},)"
    R"("spice":{"analysis":null,"params":{}}},)"
    R"("server":{"host":"http://127.0.0.1/"},)"
    R"("log":{"level":"warning","debug_level":"debug"},)"
    R"("external":{"vorediriz":{"api":{"key":""}}},)"
    R"("project":{"identifier":""},)"
    R"("livewire":{"schematic_scale":50.0,"has_vias":true,"default_cross_section":null,)"
    R"("default_bend":null,"auto_orientation":null}})";

// Sets or unsets one environment variable for the scope, then puts back what was there.
class ScopedVariable {
 public:
  // The old value is copied before set runs, because the text getenv returned may not stay valid
  // once setenv or unsetenv changes the same variable.
  ScopedVariable(const char* name, std::optional<std::string_view> value) : name_(name) {
    if (const char* old = std::getenv(name)) old_ = old;
    set(value);
  }
  // Restoring in the destructor puts the environment back even when an assertion ends the test
  // early; an empty old_ means the variable was unset, so it is unset again.
  ~ScopedVariable() { set(old_); }
  // Two copies would each restore on destruction, and the later one could put back a stale value.
  ScopedVariable(const ScopedVariable&) = delete;
  ScopedVariable& operator=(const ScopedVariable&) = delete;

 private:
  // The value is copied into a std::string because setenv needs a NUL-terminated text and a
  // string_view need not end in one.
  void set(std::optional<std::string_view> value) {
    if (value) {
      ::setenv(name_, std::string(*value).c_str(), 1);
    } else {
      ::unsetenv(name_);
    }
  }
  // The caller's pointer is kept as is, so the name must outlive the object; the literals used
  // here do.
  const char* name_;
  std::optional<std::string> old_;
};

// A failed write is recorded but not fatal, and the partial text is still returned, so the
// comparison that follows shows what was written.
std::string to_json(const Settings& settings) {
  std::string out;
  auto written = write_settings_json(settings, out);
  EXPECT_TRUE(written) << written.error();
  return out;
}

// Both variables are unset so the loader keeps every default; the second check shows that
// load_settings then equals a default-constructed Settings.
TEST(LoadSettings, WithoutOverridesWritesTheDefaults) {
  ScopedVariable host("WOX_API_HOST", std::nullopt);
  ScopedVariable key("WOX_API_KEY", std::nullopt);
  EXPECT_EQ(to_json(load_settings()), kDefaultJson);
  EXPECT_EQ(to_json(Settings{}), kDefaultJson);
}

// One row: the two variables as set (nullopt leaves a variable unset) and the api.host href and
// api.key expected after loading.
struct OverrideCase {
  const char* name;
  std::optional<std::string_view> host_variable;
  std::optional<std::string_view> key_variable;
  std::string_view host;
  std::string_view key;
};
constexpr OverrideCase kOverrideCases[] = {
    {"neither set", {}, {}, "https://api.wox.example/", ""},
    {"both empty", "", "", "https://api.wox.example/", ""},
    {"key kept byte for byte",
     {},
     "  key with spaces\t",
     "https://api.wox.example/",
     "  key with spaces\t"},
    {"key not UTF-8", {}, "k\xff", "https://api.wox.example/", ""},
    {"key with non-ASCII", {}, "cl\xc3\xa9", "https://api.wox.example/", "cl\xc3\xa9"},
    {"https with path, normalised",
     "HTTPS://API.Example.COM:443/v1/",
     {},
     "https://api.example.com/v1/",
     ""},
    {"trimmed, tabs and line breaks dropped", " \thttps://h.exam\nple:8443\r/x ", "k",
     "https://h.example:8443/x", "k"},
    {"host alone ignored", "api.example.com", {}, "https://api.wox.example/", ""},
    {"letter host and port taken as scheme", "localhost:8080", {}, "localhost:8080", ""},
    {"numeric host and port ignored", "1.2.3.4:80", {}, "https://api.wox.example/", ""},
    {"bad host ignored", "https://exa mple.com/", {}, "https://api.wox.example/", ""},
    {"host not UTF-8 ignored", "https://h.example/\xc3", {}, "https://api.wox.example/", ""},
    {"plain http accepted", "http://127.0.0.1:8080", {}, "http://127.0.0.1:8080/", ""},
};

// Rows run one after another in the same process, so each also shows that nothing is cached.
TEST(LoadSettings, AppliesEnvironmentOverrides) {
  // Both ScopedVariables are destroyed at the end of each pass, so every row starts from the
  // environment as it was before the test.
  for (const auto& c : kOverrideCases) {
    SCOPED_TRACE(c.name);
    ScopedVariable host("WOX_API_HOST", c.host_variable);
    ScopedVariable key("WOX_API_KEY", c.key_variable);
    const Settings settings = load_settings();
    EXPECT_EQ(settings.api.host.href(), c.host);
    EXPECT_EQ(settings.api.key, c.key);
    // drc.host must stay at its default in every row, since only api.host reads WOX_API_HOST.
    EXPECT_EQ(settings.drc.host.href(), "https://drc.wox.example/");
  }
}

TEST(WriteSettingsJson, WritesEveryFieldKindAndEscapesStrings) {
  Settings settings;
  settings.name = std::string("chip \"A\"\\\n\x01");
  settings.ignore = {"build", "caf\xc3\xa9"};
  settings.workspace = true;
  settings.api.key = std::string("k");
  settings.sim.x.min = 2.0;
  settings.sim.x.max = std::nan("");
  settings.sim.x.num = 4294967295u;
  settings.sim.x.unit = XSpecUnit::kGHz;
  settings.sim.spice.analysis = std::string("tran");
  // "z" is inserted before "a", and the expected text keeps that order, so params are written in
  // the object's own order, not sorted.
  settings.sim.spice.params = {{"z", json::JsonValue(0.25)}, {"a", json::JsonValue("x")}};
  settings.log.level = SettingsLogLevel::kCritical;
  settings.log.debug_level = SettingsLogLevel::kTrace;
  settings.livewire.schematic_scale = INFINITY;
  settings.livewire.has_vias = false;
  settings.livewire.default_bend = std::string("euler");
  EXPECT_EQ(to_json(settings),
            R"({"name":"chip \"A\"\\\n\u0001","ignore":["build","café"],"workspace":true,)"
            R"("pdk":{"name":"generic"},)"
            R"("api":{"host":"https://api.wox.example/","key":"k","portal_url":""},)"
            R"("drc":{"timeout":60,"host":"https://drc.wox.example/","process":"","pdk":""},)"
            R"("lvs":{"engine":"elvis"},)"
            R"("sim":{"x":{"name":"wl","min":2.0,"max":null,"num":4294967295,"unit":"GHz"},)"
            R"("spice":{"analysis":"tran","params":{"z":0.25,"a":"x"}}},)"
            R"("server":{"host":"http://127.0.0.1/"},)"
            R"("log":{"level":"critical","debug_level":"trace"},)"
            R"("external":{"vorediriz":{"api":{"key":""}}},)"
            R"("project":{"identifier":""},)"
            R"("livewire":{"schematic_scale":null,"has_vias":false,"default_cross_section":null,)"
            R"("default_bend":"euler","auto_orientation":null}})");
}

// Every enumerator is checked against its text, so a changed name in to_text fails here as well as
// in the JSON tests.
TEST(WriteSettingsJson, NamesEveryLogLevelAndUnit) {
  constexpr std::pair<SettingsLogLevel, std::string_view> kLevels[] = {
      {SettingsLogLevel::kTrace, "trace"}, {SettingsLogLevel::kDebug, "debug"},
      {SettingsLogLevel::kInfo, "info"},   {SettingsLogLevel::kWarning, "warning"},
      {SettingsLogLevel::kError, "error"}, {SettingsLogLevel::kCritical, "critical"}};
  for (const auto& [level, text] : kLevels) EXPECT_EQ(to_text(level), text);
  EXPECT_EQ(to_text(XSpecUnit::kTHz), "THz");
  EXPECT_EQ(to_text(XSpecUnit::kGHz), "GHz");
}

// spoil stores text in one field; error is the whole message: the dotted path of the first bad
// field, ": ", then the reason.
struct BadTextCase {
  const char* name;
  void (*spoil)(Settings&, std::string text);
  std::string_view text;
  std::string_view error;
};
// Each row puts the bad text in a different kind of place: a plain string, a list element, a
// nested record, an optional, a JsonObject key and a string inside a JsonObject value.
const BadTextCase kBadTextCases[] = {
    {"overlong", [](Settings& s, std::string t) { s.name = std::move(t); }, "\xc0\xaf",
     "name: invalid UTF-8"},
    {"surrogate in a list",
     [](Settings& s, std::string t) {
       s.ignore = {"ok", std::move(t)};
     },
     "\xed\xa0\x80", "ignore: invalid UTF-8"},
    {"above U+10FFFF, nested",
     [](Settings& s, std::string t) { s.external.vorediriz.api.key = std::move(t); },
     "\xf4\x90\x80\x80", "external.vorediriz.api.key: invalid UTF-8"},
    {"lone continuation, optional",
     [](Settings& s, std::string t) { s.livewire.auto_orientation = std::move(t); }, "\x80",
     "livewire.auto_orientation: invalid UTF-8"},
    {"truncated, map key",
     [](Settings& s, std::string t) {
       // A bad key fails before key() records it, so the path stops at "sim.spice.params" and the
       // value 1.0 is never written.
       s.sim.spice.params = {{std::move(t), json::JsonValue(1.0)}};
     },
     "\xe2\x82", "sim.spice.params: invalid UTF-8 in a key"},
    {"inside a map value",
     [](Settings& s, std::string t) {
       // "a" is written first, so the path ends in "b", the key set just before write_json failed;
       // the text after the colon is write_json's own error, with its position inside the value.
       s.sim.spice.params = {{"a", json::JsonValue(1.0)},
                             {"b", json::JsonArray{json::JsonValue(std::move(t))}}};
     },
     "ok\xff", R"(sim.spice.params.b: invalid UTF-8 at byte 2 of the string at "/0")"},
    {"first of two named",
     [](Settings& s, std::string t) {
       // The same bad text goes to two fields; api is written before project, and fail keeps only
       // the first error, so only api.portal_url is named.
       s.project.identifier = t;
       s.api.portal_url = std::move(t);
     },
     "\xff", "api.portal_url: invalid UTF-8"},
};

TEST(WriteSettingsJson, FailsOnTextThatIsNotUtf8) {
  for (const auto& c : kBadTextCases) {
    SCOPED_TRACE(c.name);
    Settings settings;
    c.spoil(settings, std::string(c.text));
    std::string out;
    auto written = write_settings_json(settings, out);
    // ASSERT_FALSE ends the whole test, not just this row, so error() is read only from a failed
    // result.
    ASSERT_FALSE(written);
    EXPECT_EQ(written.error(), c.error);
  }
}

}  // namespace
}  // namespace wox::settings
