#pragma once

#include <QApplication>
#include <memory>

#include "common/result.hpp"
#include "runtime/runtime.hpp"

namespace vadm {

// The whole program: start-up in its fixed order, the UI event loop on the calling (main)
// thread until the window is closed, then the release of what start-up made. `argc` and
// `argv` are handed to the toolkit only. An error ends start-up before the window opens.
//
// The toolkit's application object is made when the window is, and kept in `application`
// beyond this function: threads that post to it run until the process ends. The runtime is
// kept in `runtime` likewise, whether start-up succeeds or not: destroying it would wait for
// the tasks on its blocking pool, such as an update check that takes its full time-out, so
// the caller ends the process instead.
[[nodiscard]] Result<void> run_program(int& argc, char** argv,
                                       std::unique_ptr<QApplication>& application,
                                       std::shared_ptr<rt::Runtime>& runtime);

}  // namespace vadm
