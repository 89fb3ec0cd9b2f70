#pragma once

#include <cstdio>
#include <string_view>

namespace drel::util {

// Writes bytes to a standard C stream (stdout or stderr). The first failure on
// each stream is remembered, so the program can end with it instead of
// reporting success after output was lost.
void WriteStdStream(std::FILE* f, std::string_view s);
// Flushes the stream, remembering a failure like WriteStdStream.
void FlushStdStream(std::FILE* f);
// The errno of the first failed write on the stream, 0 when none failed.
int StdStreamError(std::FILE* f);

// Sends std::cout and std::cerr through WriteStdStream.
void RouteStdStreams();

// Ends a run: flushes both streams and turns a lost write into a failure.
// Returns status unchanged when every write reached its stream; otherwise 1,
// after "Error: write /dev/stdout: <reason>" on standard error when that can
// still be written. A closed pipe (EPIPE) ends quietly.
int FinishStdStreams(int status);

}  // namespace drel::util
