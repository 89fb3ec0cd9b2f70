#pragma once

#include <functional>
#include <source_location>
#include <string_view>

namespace drel::kube {

// The cluster client's one road to the program's logger: a message at a
// verbosity level (4 progress of waits, 6 retry notes).
// Callers never pass secrets (tokens, keys, request bodies, headers).
// The call site is kept so that line headers name the code that logged.
void LogV(int level, std::string_view message,
          std::source_location where = std::source_location::current());

// Replaces where LogV writes (by default the program's logger); an empty
// function restores the default.
// Returns the previous sink. Tests use it to see the retry notes.
using LogSink =
    std::function<void(int level, std::string_view message, const std::source_location& where)>;
LogSink SetLogSink(LogSink sink);

}  // namespace drel::kube
