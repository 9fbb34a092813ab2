#pragma once
// How every developer tool's main ends, so that no failure is reported as success:
// - Standard input, output and error that the tool was started without are held on /dev/null first,
//   so a file the tool opens never takes their place; a closed standard output is refused before the
//   work, since what the tool prints would be lost.
// - The work's exceptions end as one line on standard error: std::bad_alloc as "out of memory", a thread
//   that could not be started (std::system_error, EAGAIN) as running out of memory or threads, a
//   DomainError as its message alone (never its domain and code), any other as its message; control
//   bytes are shown as "\xNN".
// - SIGXFSZ is ignored (FileSizeSignal.hpp), so a write past a file size limit fails with its reason
//   (EFBIG) like any other failed write, instead of ending the tool unsaid.
// - A tool started under a memory limit without a thread count for OpenBLAS starts itself again told one
//   thread, before any library is initialised (BlasThreadStart.hpp): OpenBLAS's own threads would
//   otherwise hang it.
// - Standard output is flushed and closed and standard error flushed at the end: a write that failed
//   on the way (a full disk, a file size limit, a closed pipe end) is said on standard error and turns
//   a success into `failedStatus`.

#include <functional>
#include <string_view>

namespace plat {

// Runs `work` (which returns the tool's exit status) as above. `tool` is the name that starts each
// message; `failedStatus` is the status the tool gives when its work failed.
int runTool(std::string_view tool, int failedStatus, const std::function<int()>& work);

}  // namespace plat
