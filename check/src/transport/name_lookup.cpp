// getaddrinfo on detached threads, one per name being resolved, shared by every call waiting for
// that name.
#include "name_lookup.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <pthread.h>
#include <sys/socket.h>

#include <algorithm>
#include <condition_variable>
#include <map>
#include <mutex>
#include <system_error>
#include <thread>

namespace wox::check {

class NameLookup {
 public:
  std::mutex mutex;
  std::condition_variable done;
  std::optional<LookupOutcome> outcome;
};

namespace {

// The lookups under way by name. Held through a shared_ptr by every lookup thread too, so that a
// thread still blocked when the process exits finds it alive after static destruction.
struct Registry {
  std::mutex mutex;
  std::map<std::string, std::shared_ptr<NameLookup>, std::less<>> under_way;
};

// A child made by fork() has none of the parent's lookup threads: it forgets their lookups, or a
// call there would wait for one that never ends. The registry is locked across the fork, so the
// child never inherits it locked by a thread it lacks.
void install_fork_handlers(Registry& r) {
  static Registry* forked = nullptr;
  forked = &r;
  pthread_atfork([] { forked->mutex.lock(); }, [] { forked->mutex.unlock(); },
                 [] {
                   forked->under_way.clear();
                   forked->mutex.unlock();
                 });
}

const std::shared_ptr<Registry>& registry() {
  static const auto instance = [] {
    auto made = std::make_shared<Registry>();
    install_fork_handlers(*made);
    return made;
  }();
  return instance;
}

std::string address_text(const sockaddr* address) {
  char text[INET6_ADDRSTRLEN] = {};
  const void* raw = nullptr;
  if (address->sa_family == AF_INET) {
    raw = &reinterpret_cast<const sockaddr_in*>(address)->sin_addr;
  } else if (address->sa_family == AF_INET6) {
    raw = &reinterpret_cast<const sockaddr_in6*>(address)->sin6_addr;
  }
  if (raw == nullptr || inet_ntop(address->sa_family, raw, text, sizeof text) == nullptr) return {};
  return text;
}

LookupOutcome resolve(const std::string& host) {
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* found = nullptr;
  LookupOutcome outcome;
  if (getaddrinfo(host.c_str(), nullptr, &hints, &found) != 0) return outcome;
  for (const addrinfo* a = found; a != nullptr; a = a->ai_next) {
    std::string text = address_text(a->ai_addr);
    if (text.empty()) continue;
    if (std::find(outcome.addresses.begin(), outcome.addresses.end(), text) ==
        outcome.addresses.end()) {
      outcome.addresses.push_back(std::move(text));
    }
  }
  freeaddrinfo(found);
  return outcome;
}

// The lookup thread's body: it owns its name, its lookup and its share of the registry.
void run_lookup(const std::string& host, const std::shared_ptr<NameLookup>& lookup,
                const std::shared_ptr<Registry>& shared_registry) noexcept {
  std::optional<LookupOutcome> outcome;
  try {
    outcome = resolve(host);
  } catch (...) {
    outcome.emplace();  // no memory for the addresses: the name is reported as not resolved
  }
  {
    std::lock_guard lock(shared_registry->mutex);
    shared_registry->under_way.erase(host);
  }
  std::lock_guard lock(lookup->mutex);
  lookup->outcome = std::move(outcome);
  lookup->done.notify_all();
}

}  // namespace

std::optional<LookupOutcome> PendingLookup::wait_for(std::chrono::milliseconds timeout) const {
  std::unique_lock lock(lookup_->mutex);
  lookup_->done.wait_for(lock, timeout, [&] { return lookup_->outcome.has_value(); });
  return lookup_->outcome;
}

Result<PendingLookup, std::string> start_lookup(const std::string& host) {
  const std::shared_ptr<Registry>& shared_registry = registry();
  std::lock_guard lock(shared_registry->mutex);
  if (auto found = shared_registry->under_way.find(host);
      found != shared_registry->under_way.end()) {
    return PendingLookup(found->second);
  }
  auto lookup = std::make_shared<NameLookup>();
  try {
    std::thread(run_lookup, host, lookup, shared_registry).detach();
  } catch (const std::system_error& e) {
    return Fail{e.code().message()};
  }
  shared_registry->under_way.emplace(host, lookup);
  return PendingLookup(std::move(lookup));
}

bool is_address_literal(std::string_view host) {
  if (host.starts_with('[')) return true;  // only an IPv6 address is written in brackets
  const std::string text(host);
  in_addr v4{};
  in6_addr v6{};
  return inet_pton(AF_INET, text.c_str(), &v4) == 1 || inet_pton(AF_INET6, text.c_str(), &v6) == 1;
}

std::size_t lookups_under_way() {
  std::lock_guard lock(registry()->mutex);
  return registry()->under_way.size();
}

}  // namespace wox::check
