#pragma once

#include <spawn.h>

#include <string>
#include <string_view>

// What differs between the systems this program is built for: the few calls
// that only Linux has, each with the portable way to get the same effect on
// the other POSIX systems, and what a static program must do itself.
namespace drel::util {

// A pipe whose two ends are close-on-exec. Returns 0 or an errno value.
int PipeCloseOnExec(int fds[2]);

// Makes a child spawned with these file actions and attributes start with only
// the descriptors 0, 1 and 2: every other descriptor of this process is closed
// in it, also one that a library opened without close-on-exec. Called after
// the actions that set up 0, 1 and 2. Returns 0 or an errno value.
int KeepOnlyStandardDescriptors(posix_spawn_file_actions_t* actions, posix_spawnattr_t* attr);

// Whether this program runs without a dynamic loader (it was linked -static).
// Such a program must not reach what the C library loads at run time, such as
// the name service switch behind getpwuid.
bool StaticallyLinked();

// The home directory of uid in the text of a passwd file; "" when not listed.
// A static program reads the file itself instead of asking getpwuid.
std::string HomeFromPasswd(std::string_view passwd, unsigned uid);

}  // namespace drel::util
