#pragma once
// GLib, GTK and WebKit call back through C frames: an exception that unwinds into them ends
// the process. Every callback that runs our own code runs its body through `guarded`.
#include <exception>
#include <utility>

#include "lib/logging.h"

namespace pictavo {

// Runs body; an exception is logged at Error with `where` and handed to on_failure (which
// answers a pending request, say) with its text. Nothing escapes.
template <class Body, class OnFailure>
void guarded(const char* where, Body&& body, OnFailure&& on_failure) noexcept {
  auto report = [&](const char* text) noexcept {
    try {
      logging::lib().error("{} failed: {}", where, text);
      std::forward<OnFailure>(on_failure)(text);
    } catch (...) {  // nothing left to tell
    }
  };
  try {
    std::forward<Body>(body)();
  } catch (const std::exception& failure) {
    report(failure.what());
  } catch (...) {
    report("unknown exception");
  }
}

template <class Body>
void guarded(const char* where, Body&& body) noexcept {
  guarded(where, std::forward<Body>(body), [](const char*) {});
}

}  // namespace pictavo
