// Host names resolved off the calling thread, so that a resolver that never answers holds up
// neither the time limit nor Ctrl-C. Each lookup runs on a detached thread that owns what it
// touches; a call that stops waiting simply lets go of it. Concurrent lookups of one name share
// one thread, so blocked lookups do not pile up a thread per call. Nothing is cached: a lookup
// that has finished is forgotten, and the next call asks the system again.
#pragma once

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "result.h"

namespace wox::check {

// The addresses a name resolved to, as text ("192.0.2.1", "2001:db8::1"), in the system's order;
// empty when it resolved to none or failed.
struct LookupOutcome {
  std::vector<std::string> addresses;
};

class NameLookup;  // what the lookup's thread shares with its waiters (name_lookup.cpp)

class PendingLookup {
 public:
  explicit PendingLookup(std::shared_ptr<NameLookup> lookup) noexcept
      : lookup_(std::move(lookup)) {}
  // Waits up to `timeout` for the outcome; none while the lookup is still under way.
  std::optional<LookupOutcome> wait_for(std::chrono::milliseconds timeout) const;

 private:
  std::shared_ptr<NameLookup> lookup_;
};

// Starts resolving `host` (a name, not an address literal) for TCP, or joins a lookup of the same
// name still under way. Fails with the system's text when no thread can be started.
[[nodiscard]] Result<PendingLookup, std::string> start_lookup(const std::string& host);

// Whether `host` (IPv6 with or without brackets) is an IP address literal, which needs no lookup.
[[nodiscard]] bool is_address_literal(std::string_view host);

// Lookups started and not yet finished, in the whole process (for tests).
[[nodiscard]] std::size_t lookups_under_way();

}  // namespace wox::check
