// Fuzz target for the proxy variables. Input: two bytes saying which of the nine variables are
// set, then their values in order, each ended by a NUL byte (the last may run to the end).
// Properties, against a plain statement of the rules: with REQUEST_METHOD set there is no proxy;
// otherwise each setting is the upper-case variable when it is set, non-empty and UTF-8, else
// the lower-case one on the same terms, and the scheme's own variable comes before ALL_PROXY;
// only these variables are read. The NO_PROXY list goes to libcurl (CURLOPT_NOPROXY), which does
// the host matching itself, with only the brackets of a bracketed IPv6 entry dropped.
#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>

#include "fuzz_support.h"
#include "proxy_config.h"

namespace {

using wox::fuzz::require;

constexpr std::array<const char*, 9> kNames = {"REQUEST_METHOD", "ALL_PROXY",  "all_proxy",
                                               "HTTP_PROXY",     "http_proxy", "HTTPS_PROXY",
                                               "https_proxy",    "NO_PROXY",   "no_proxy"};

struct Environment {
  std::array<std::optional<std::string>, kNames.size()> values;

  const std::optional<std::string>& get(std::string_view name) const {
    for (std::size_t i = 0; i < kNames.size(); ++i) {
      if (name == kNames[i]) return values[i];
    }
    wox::fuzz::fail();  // a variable outside the nine was read
  }
};

Environment read_environment(std::string_view input) {
  Environment env;
  if (input.size() < 2) return env;
  const unsigned mask = static_cast<unsigned char>(input[0]) |
                        static_cast<unsigned>(static_cast<unsigned char>(input[1])) << 8;
  std::string_view rest = input.substr(2);
  for (std::size_t i = 0; i < kNames.size(); ++i) {
    if ((mask >> i & 1) == 0) continue;
    const std::size_t end = std::min(rest.find('\0'), rest.size());
    env.values[i] = std::string(rest.substr(0, end));
    rest.remove_prefix(std::min(end + 1, rest.size()));
  }
  return env;
}

// The value a setting takes from its pair of spellings: "" when neither counts as set.
std::string pick(const Environment& env, const char* upper, const char* lower) {
  for (const char* name : {upper, lower}) {
    const auto& value = env.get(name);
    if (value && !value->empty() && wox::fuzz::is_utf8(*value)) return *value;
  }
  return {};
}

// Each comma-separated entry of a NO_PROXY list as the transport hands it to curl: an entry that
// is, but for surrounding spaces and tabs, one bracketed IPv6 address loses its brackets.
std::string expected_no_proxy(const std::string& list) {
  std::string out;
  std::size_t start = 0;
  while (true) {
    const std::size_t comma = list.find(',', start);
    const std::string entry =
        list.substr(start, comma == std::string::npos ? comma : comma - start);
    const std::size_t first = entry.find_first_not_of(" \t");
    const std::size_t last = entry.find_last_not_of(" \t");
    const bool bracketed =
        first != std::string::npos && last > first && entry[first] == '[' && entry[last] == ']';
    out += bracketed ? entry.substr(0, first) + entry.substr(first + 1, last - first - 1) +
                           entry.substr(last + 1)
                     : entry;
    if (comma == std::string::npos) return out;
    out += ',';
    start = comma + 1;
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const wox::fuzz::ExactCopy copy(data, size);
  const Environment env = read_environment(copy.view());
  const wox::check::ProxyConfig config =
      wox::check::resolve_proxy_config([&](const char* name) { return env.get(name); });

  std::string http;
  std::string https;
  std::string no_proxy;
  if (!env.get("REQUEST_METHOD")) {
    const std::string all = pick(env, "ALL_PROXY", "all_proxy");
    http = pick(env, "HTTP_PROXY", "http_proxy");
    if (http.empty()) http = all;
    https = pick(env, "HTTPS_PROXY", "https_proxy");
    if (https.empty()) https = all;
    no_proxy = expected_no_proxy(pick(env, "NO_PROXY", "no_proxy"));
  }
  require(config.http == http && config.https == https && config.no_proxy == no_proxy);
  require(&config.for_scheme("https") == &config.https);
  require(&config.for_scheme("http") == &config.http);
  return 0;
}
