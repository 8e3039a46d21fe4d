// The records of a network call (see call_log.h).
#include "call_log.h"

#include <string_view>
#include <utility>
#include <variant>

#include "result.h"

namespace wox::sdk {
namespace {

// logging's own numbers for its levels.
constexpr int kDebug = 10;
constexpr int kInfo = 20;

constexpr std::size_t topic_index(EventTopic topic) {
  switch (topic) {
    case EventTopic::Transport: return 0;
    case EventTopic::Drc: return 1;
  }
  return 0;
}

// Each topic's logger and the level of its events.
struct TopicLogger {
  const char* name;
  EventLevel level;
};
constexpr TopicLogger kTopicLoggers[] = {{"shared.transport", EventLevel::Debug},
                                         {"shared.drc", EventLevel::Info}};

int level_number(EventLevel level) {
  switch (level) {
    case EventLevel::Debug: return kDebug;
    case EventLevel::Info: return kInfo;
  }
  return kInfo;
}

PyRef text_object(std::string_view text) {
  return PyRef::steal(PyUnicode_DecodeUTF8(text.data(), std::ssize(text), "replace"));
}

PyRef figure_object(const EventFigure& figure) {
  return std::visit(Overloaded{[](std::monostate) { return PyRef::borrow(Py_None); },
                               [](std::int64_t n) { return PyRef::steal(PyLong_FromLongLong(n)); },
                               [](double d) { return PyRef::steal(PyFloat_FromDouble(d)); },
                               [](const std::string& s) { return text_object(s); }},
                    figure.value);
}

// The record's attributes for a handler: one per figure.
PyRef extra_of(const CallEvent& event) {
  PyRef extra = PyRef::steal(PyDict_New());
  if (!extra) return extra;
  for (const EventFigure& figure : event.figures) {
    PyRef name = text_object(figure.name);
    PyRef value = figure_object(figure);
    if (!name || !value || PyDict_SetItem(extra.get(), name.get(), value.get()) < 0) return {};
  }
  return extra;
}

// Where the record says it was logged from: the Python code that made the call, as logging finds
// it (Logger.findCaller); logging's own "unknown" place when that fails.
PyRef find_caller(PyObject* logger) {
  PyRef caller = PyRef::steal(PyObject_CallMethod(logger, "findCaller", nullptr));
  if (caller && PyTuple_Check(caller.get()) && PyTuple_Size(caller.get()) >= 3) return caller;
  PyErr_Clear();
  return PyRef::steal(Py_BuildValue("(siss)", "(unknown file)", 0, "(unknown function)", nullptr));
}

}  // namespace

CallLog::CallLog() {
  PyRef name = PyRef::steal(PyUnicode_FromString("logging"));
  if (name) logging_ = PyRef::steal(PyImport_GetModule(name.get()));
  if (!logging_) {
    PyErr_Clear();  // not imported: nobody listens
    return;
  }
  for (std::size_t i = 0; i < kTopics; ++i) {
    PyRef logger =
        PyRef::steal(PyObject_CallMethod(logging_.get(), "getLogger", "s", kTopicLoggers[i].name));
    if (!logger) {
      PyErr_Clear();
      continue;
    }
    PyRef enabled = PyRef::steal(PyObject_CallMethod(logger.get(), "isEnabledFor", "i",
                                                     level_number(kTopicLoggers[i].level)));
    const int is_true = enabled ? PyObject_IsTrue(enabled.get()) : -1;
    if (is_true < 0) PyErr_Clear();
    is_enabled_[i] = is_true > 0;
    is_listening_ = is_listening_ || is_enabled_[i];
    loggers_[i] = std::move(logger);
  }
}

bool CallLog::wants(EventTopic topic, EventLevel level) const noexcept {
  const std::size_t i = topic_index(topic);
  return is_enabled_[i] && kTopicLoggers[i].level == level;
}

void CallLog::report(CallEvent event) { pending_.push_back(std::move(event)); }

PyObject* CallLog::emit_pending() {
  std::vector<CallEvent> events;
  events.swap(pending_);
  if (events.empty()) return nullptr;
  PyObject* first = loggers_[topic_index(events.front().topic)].get();
  if (first == nullptr) return nullptr;  // not reached: an event is wanted only with its logger
  PyRef caller = find_caller(first);
  if (!caller) return PyErr_GetRaisedException();
  for (const CallEvent& event : events) {
    PyObject* logger = loggers_[topic_index(event.topic)].get();
    if (logger == nullptr) continue;
    if (!emit(logger, event, caller.get())) return PyErr_GetRaisedException();
  }
  return nullptr;
}

// One record, made and handled as Logger.log would: false with the exception set when it was
// not an Exception.
bool CallLog::emit(PyObject* logger, const CallEvent& event, PyObject* caller) {
  PyRef record;
  {
    PyRef name = PyRef::steal(PyObject_GetAttrString(logger, "name"));
    PyRef message = text_object(event.text);
    PyRef extra = extra_of(event);
    if (name && message && extra) {
      record = PyRef::steal(PyObject_CallMethod(
          logger, "makeRecord", "OiOOO()OOOO", name.get(), level_number(event.level),
          PyTuple_GetItem(caller, 0), PyTuple_GetItem(caller, 1), message.get(), Py_None,
          PyTuple_GetItem(caller, 2), extra.get(), Py_None));
    }
  }
  PyRef handled;
  if (record) handled = PyRef::steal(PyObject_CallMethod(logger, "handle", "O", record.get()));
  if (handled) return true;
  if (!PyErr_ExceptionMatches(PyExc_Exception)) return false;
  // A handler that raised: logging's own error handling, as a handler's emit would call it, with
  // the exception as the one being handled.
  PyRef raised = PyRef::steal(PyErr_GetRaisedException());
  PyRef last_resort = PyRef::steal(PyObject_GetAttrString(logging_.get(), "lastResort"));
  if (record && last_resort && last_resort.get() != Py_None) {
    PyRef previous = PyRef::steal(PyErr_GetHandledException());
    PyErr_SetHandledException(raised.get());
    PyRef reported =
        PyRef::steal(PyObject_CallMethod(last_resort.get(), "handleError", "O", record.get()));
    PyErr_SetHandledException(previous.get());
    if (!reported && !PyErr_ExceptionMatches(PyExc_Exception)) return false;
  }
  PyErr_Clear();
  return true;
}

}  // namespace wox::sdk
