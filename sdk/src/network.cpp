// Loading the network library beside the module, once per process.
#include <dlfcn.h>

#include <memory>
#include <mutex>
#include <string>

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

struct Loaded {
  const NetworkOperations* operations = nullptr;
  std::string error;
};

Loaded load() {
  const std::string path = library_path();
  // The handle is never closed: the operations stay valid for the life of the process.
  void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (handle == nullptr) {
    const char* why = dlerror();
    return {nullptr, "cannot load " + path + ": " + (why ? why : "unknown error")};
  }
  auto getter = reinterpret_cast<NetworkOperationsGetter>(dlsym(handle, kNetworkOperationsSymbol));
  if (getter == nullptr) return {nullptr, path + " has no " + kNetworkOperationsSymbol};
  const NetworkOperations* operations = getter();
  if (operations == nullptr || operations->version != kNetworkOperationsVersion) {
    return {nullptr, path + " does not match this module's version"};
  }
  std::string error;
  if (!operations->initialize(error)) return {nullptr, "cannot set up " + path + ": " + error};
  return {operations, {}};
}

}  // namespace

Result<const NetworkOperations*, std::string> network_operations() {
  static std::once_flag once;
  // Never destroyed: a daemon thread may still be inside an operation while the process exits.
  static Loaded& loaded = *std::make_unique<Loaded>().release();
  std::call_once(once, [] { loaded = load(); });
  if (loaded.operations == nullptr) return Fail{loaded.error};
  return loaded.operations;
}

}  // namespace wox::sdk
