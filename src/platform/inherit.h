#pragma once
// Keeping this process's open files and sockets out of programs it starts
// later, such as the embedded browser's own processes.

namespace velmora::platform {

// Marks every descriptor opened so far (above standard error) close-on-exec.
// Nothing to do where handles are inherited only on request (Windows).
void KeepOpenFilesFromChildren();

}  // namespace velmora::platform
