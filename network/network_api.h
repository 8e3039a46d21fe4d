// The network operations live in a library of their own (shared.libs/libwox_network.so), loaded
// on first use, so that `import shared` does not map libcurl, OpenSSL and their dependencies.
// This header is the contract between the module and that library.
//
// C++ types (std::string, std::optional, std::vector, JsonValue, EnvironmentSnapshot) cross
// this boundary by value, which a plugin interface usually avoids. Here it is sound because the
// two binaries are only ever built together, in one build, by the same compiler with the same
// standard library headers and the same flags, so both agree on every layout; and although each
// carries its own static copy of libstdc++, operator new and delete in both go to the process's
// one malloc and free, so memory allocated on one side may be freed on the other. Nothing else
// may load the library.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "call_events.h"
#include "environment.h"
#include "json_value.h"
#include "result.h"

namespace wox::sdk {

// Bumped whenever the contract changes, so that a stale library beside a newer module is refused,
// not called: a field of NetworkOperations added, removed or retyped, a parameter changed, or
// the layout of a type that crosses (NetworkOutcome, InterruptHook, EnvironmentSnapshot,
// JsonValue, Result, CallObserver, CallEvent) changed.
inline constexpr std::uint32_t kNetworkOperationsVersion = 4;

// What a network operation gave: its result, or (result empty) an unexpected fault of native
// code with its text. No C++ exception crosses between the library and the module.
struct NetworkOutcome {
  std::optional<Result<json::JsonValue, std::string>> result;
  std::string fault;
  bool out_of_memory = false;  // the fault was a failed allocation
};

// How an operation asks the module whether to stop: check(context) is called on the calling
// thread, now and then while the operation waits; true ends the operation.
struct InterruptHook {
  bool (*check)(void* context) = nullptr;
  void* context = nullptr;
};

// Each operation takes a copy of the environment made by the module (the only environment it
// reads), the interrupt hook, and the listener of its events (null when nobody listens), which
// is told only on the calling thread. None is noexcept: when the interpreter ends a daemon thread
// inside one (by unwinding it from the interrupt hook), the unwinding passes through.
struct NetworkOperations {
  std::uint32_t version;
  // The libraries' one-time global set-up, which reads the environment: the module calls it
  // once, with the interpreter lock held, before any operation. False with the error's text.
  bool (*initialize)(std::string& error);
  NetworkOutcome (*validate_access)(EnvironmentSnapshot environment, InterruptHook interrupt,
                                    CallObserver* observer, std::string_view pdk_name,
                                    std::string_view api_key, std::string_view pdk_key,
                                    bool check_pdk_access);
  NetworkOutcome (*check_drc)(EnvironmentSnapshot environment, InterruptHook interrupt,
                              CallObserver* observer, std::string_view gds_path,
                              std::string_view project_slug, std::string_view api_key,
                              std::optional<std::string> process,
                              std::optional<std::vector<std::string>> builtin_rule_names);
};

// The library's one exported symbol.
inline constexpr const char kNetworkOperationsSymbol[] = "wox_network_operations";
using NetworkOperationsGetter = const NetworkOperations* (*)();

// Why the library could not be made ready. The text says which file and why.
struct NetworkLoadFailure {
  enum class Kind {
    System,  // the loader or the libraries' set-up failed: errno where one was set, else 0
    Broken,  // the file is not the library this module was built with
  };
  Kind kind;
  int error_number;
  std::string text;
};

// Loads and initialises the library beside the module. Call it with the interpreter lock held:
// the libraries' set-up reads the environment, which Python code may be changing otherwise. Once
// ready, it stays ready for the life of the process; a failure is not kept, and the next call
// tries again (a limit on descriptors or memory may have been lifted since).
Result<const NetworkOperations*, NetworkLoadFailure> network_operations();

}  // namespace wox::sdk
