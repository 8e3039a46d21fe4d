// A copy of the process environment, taken once where reading it is safe and read afterwards
// instead of the live one. getenv is not safe while another thread calls setenv, as Python code
// does through os.environ holding only the interpreter lock: a call that releases that lock
// copies the environment first, and nothing beneath it reads the live environment again.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace wox {

class EnvironmentSnapshot {
 public:
  // No variable set.
  EnvironmentSnapshot() = default;

  // Every variable of the live environment. Call it only where no other thread can change the
  // environment meanwhile (in the module: with the interpreter lock held).
  static EnvironmentSnapshot capture();

  // The value of a variable, none when it is unset. A name set twice reads as getenv reads it:
  // the first one counts.
  std::optional<std::string_view> get(std::string_view name) const noexcept;
  // Sets (or replaces) a variable.
  void set(std::string_view name, std::string_view value);

 private:
  std::vector<std::pair<std::string, std::string>> variables_;
};

}  // namespace wox
