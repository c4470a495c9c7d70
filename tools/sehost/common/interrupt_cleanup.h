// The temporaries being written, removed when the run is interrupted: on
// Linux at SIGINT, SIGTERM and SIGHUP (then the signal ends the program as
// it would have), on Windows at the console's Ctrl+C, Ctrl+Break and close.
// SIGXFSZ is ignored, so that a write past the file size limit fails as a
// write does and its temporary is removed on the common road. A process
// that is killed outright (kill -9, the Task Manager) leaves its temporary.
#pragma once

#include <string>

namespace sehost {

// Notes `path` (UTF-8) as a temporary to remove if the run is interrupted;
// the first call sets the handlers up. The number to forget it by, or -1
// when every place is taken (then it is not removed on interruption).
int holdTemporary(const std::string& path);
// The temporary of `held` is moved into place or removed: forgotten.
void releaseTemporary(int held);

}  // namespace sehost
