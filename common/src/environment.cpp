// EnvironmentSnapshot (see environment.h).
#include "environment.h"

#include <algorithm>

#if defined(__APPLE__)
#include <crt_externs.h>  // a shared library on macOS reaches environ only through this
#else
#include <unistd.h>  // environ
#endif

namespace wox {
namespace {

char** live_environment() noexcept {
#if defined(__APPLE__)
  return *_NSGetEnviron();
#else
  return environ;
#endif
}

}  // namespace

EnvironmentSnapshot EnvironmentSnapshot::capture() {
  EnvironmentSnapshot snapshot;
  // The walk stops at the null entry that ends the array. A null array gives an empty snapshot.
  for (char** entry = live_environment(); entry != nullptr && *entry != nullptr; ++entry) {
    const std::string_view text(*entry);
    const std::size_t equals = text.find('=');
    if (equals == std::string_view::npos) continue;  // not a variable
    // The split is at the first "=", so "A=b=c" gives name "A" and value "b=c". Repeated names are
    // all kept in order, which lets get find the first one.
    snapshot.variables_.emplace_back(text.substr(0, equals), text.substr(equals + 1));
  }
  return snapshot;
}

std::optional<std::string_view> EnvironmentSnapshot::get(std::string_view name) const noexcept {
  const auto found = std::find_if(variables_.begin(), variables_.end(),
                                  [&](const auto& variable) { return variable.first == name; });
  if (found == variables_.end()) return std::nullopt;
  // The view points into the snapshot's own string and stays valid only until set replaces that
  // value or the snapshot dies.
  return std::string_view(found->second);
}

void EnvironmentSnapshot::set(std::string_view name, std::string_view value) {
  const auto found = std::find_if(variables_.begin(), variables_.end(),
                                  [&](const auto& variable) { return variable.first == name; });
  // Only the first entry with the name is replaced. A later duplicate stays, but get never reaches
  // it.
  if (found != variables_.end()) {
    found->second = value;
    return;
  }
  variables_.emplace_back(name, value);
}

}  // namespace wox
