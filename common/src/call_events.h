// What a network call tells a listener while it runs: each hop of a request, where its trust roots
// came from, an upload's progress. The service library reports events on the calling thread; the
// module turns them into records. Nothing here knows how an event is shown.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

namespace wox {

enum class EventLevel {
  Debug,  // each hop of a request, the trust roots
  Info,   // an upload's start, progress, end and the submission it made
};

// What an event is about; each topic is one logger of the module.
enum class EventTopic {
  Transport,  // requests, hops, proxies, trust roots
  Drc,        // the GDS upload and its submission
};

// A figure an event carries for a listener that wants more than its text (a progress bar). The
// name is a literal; monostate is a figure that is not known (the size of a FIFO).
struct EventFigure {
  std::string_view name;
  std::variant<std::monostate, std::int64_t, double, std::string> value;
};

struct CallEvent {
  EventTopic topic = EventTopic::Transport;
  EventLevel level = EventLevel::Debug;
  std::string text;  // whole, figures included; never holds a key or a password
  std::vector<EventFigure> figures;
};

// The listener of one call. Called only on the thread that made the call, never on a worker.
class CallObserver {
 public:
  virtual ~CallObserver() = default;
  // Whether events of this topic and level are wanted; fixed for the call, so cheap to ask.
  virtual bool wants(EventTopic topic, EventLevel level) const noexcept = 0;
  // Takes one event; never blocks, and never calls back into the call.
  virtual void report(CallEvent event) = 0;
};

// Reports make()'s event when there is an observer that wants the topic and level, so that an
// event nobody listens to is never built.
template <class Make>
void report_event(CallObserver* observer, EventTopic topic, EventLevel level, Make&& make) {
  if (observer == nullptr || !observer->wants(topic, level)) return;
  CallEvent event{topic, level, {}, {}};
  std::forward<Make>(make)(event);
  observer->report(std::move(event));
}

}  // namespace wox
