// Loading the network library beside the module, once per process.
#include <dlfcn.h>
#include <pthread.h>

#include <atomic>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <mutex>
#include <string>
#include <string_view>
#include <system_error>

#include "network_api.h"

namespace wox::sdk {
namespace {

#if defined(__APPLE__)
// dyld reads @loader_path in a dlopen path as the folder of the image that calls dlopen: this
// module. It is also the library's install name (sdk/CMakeLists.txt).
std::string library_path() { return "@loader_path/shared.libs/libwox_network.dylib"; }
#else
constexpr const char kLibraryPath[] = "shared.libs/libwox_network.so";

// The folder of the binary this code was loaded from, with a trailing "/".
std::string own_folder() {
  Dl_info info{};
  if (dladdr(reinterpret_cast<void*>(&network_operations), &info) == 0 || !info.dli_fname) {
    return {};
  }
  std::string path = info.dli_fname;
  auto slash = path.rfind('/');
  return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

std::string library_path() { return own_folder() + kLibraryPath; }
#endif

using Failure = NetworkLoadFailure;

// The error number behind a failed dlopen; only the numbers that decide the exception are looked
// for. glibc's loader does not leave it in errno, but ends its text with the number's
// description. dyld tries several paths, so errno afterwards says nothing, and its text names the
// number itself: "... (open() failed with errno=24)".
int loader_error_number([[maybe_unused]] int error_number, std::string_view text) {
  constexpr int kDecisive[] = {EMFILE, ENFILE, ENOMEM};
#ifdef __APPLE__
  constexpr std::string_view kMarker = "errno=";
  for (auto at = text.find(kMarker); at != std::string_view::npos;
       at = text.find(kMarker, at + 1)) {
    int number = 0;
    const char* digits = text.data() + at + kMarker.size();
    const auto [end, parsed] = std::from_chars(digits, text.data() + text.size(), number);
    if (parsed != std::errc() || end == digits) continue;
    for (const int candidate : kDecisive) {
      if (number == candidate) return candidate;
    }
  }
  return 0;
#else
  if (error_number != 0) return error_number;
  for (const int candidate : kDecisive) {
    if (text.ends_with(std::string_view(std::strerror(candidate)))) return candidate;
  }
  return 0;
#endif
}

Result<const NetworkOperations*, Failure> load() {
  const std::string path = library_path();
  // The handle is never closed: the operations stay valid for the life of the process. A handle
  // opened again after a failed set-up is the same one.
  errno = 0;
  void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (handle == nullptr) {
    const int error_number = errno;
    const char* why = dlerror();
    const std::string_view reason = why ? why : "unknown error";
    return Fail{Failure{Failure::Kind::System, loader_error_number(error_number, reason),
                        "cannot load " + path + ": " + std::string(reason)}};
  }
  auto getter = reinterpret_cast<NetworkOperationsGetter>(dlsym(handle, kNetworkOperationsSymbol));
  if (getter == nullptr) {
    return Fail{Failure{Failure::Kind::Broken, 0, path + " has no " + kNetworkOperationsSymbol}};
  }
  const NetworkOperations* operations = getter();
  if (operations == nullptr || operations->version != kNetworkOperationsVersion) {
    return Fail{Failure{Failure::Kind::Broken, 0, path + " does not match this module's version"}};
  }
  std::string error;
  errno = 0;
  if (!operations->initialize(error)) {
    return Fail{Failure{Failure::Kind::System, errno, "cannot set up " + path + ": " + error}};
  }
  return operations;
}

// Held only while the library loads. A child forked meanwhile would inherit it held by a thread
// it does not have, so a fork waits for the load to finish.
std::mutex load_lock;
std::atomic<const NetworkOperations*> ready{nullptr};  // plain data: nothing to destroy at exit

void lock_load() noexcept { load_lock.lock(); }
void unlock_load() noexcept { load_lock.unlock(); }
[[maybe_unused]] const int kForkHandlers = pthread_atfork(lock_load, unlock_load, unlock_load);

}  // namespace

Result<const NetworkOperations*, NetworkLoadFailure> network_operations() {
  if (const NetworkOperations* loaded = ready.load(std::memory_order_acquire)) return loaded;
  const std::lock_guard guard(load_lock);
  if (const NetworkOperations* loaded = ready.load(std::memory_order_relaxed)) return loaded;
  auto loaded = load();
  if (loaded) ready.store(*loaded, std::memory_order_release);
  return loaded;
}

}  // namespace wox::sdk
