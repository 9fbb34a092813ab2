#pragma once
// Platform/Video — what the screen recorder left behind: a recording whose game was killed mid-write (a
// crash, a power cut, the OOM killer) stays as its writer's hidden temporary file
// ".recording-<uuid>.mp4.tmp-XXXXXX", and one whose final move to its name failed as the hidden
// ".recording-<uuid>.mp4". Both are fragmented, so what they hold plays up to their last whole fragment.
// - A leftover whose writer is gone (its lock free, unchanged for filesteps::kAbandonedAfter, as any
//   abandoned temporary file) is cut to its last whole fragment and moved to a visible name of the
//   caller's, never over an existing file; one with nothing playable in it is removed. A recording that a
//   running game (this process or another) writes is left alone.
// - The folder's entries are outside input: they are reached through one open descriptor of the folder,
//   no link is followed, only this user's regular files of the recorder's own names are touched, and what
//   cannot be read or moved is left as it is, never a failure.
// - Any thread; blocking file work, bounded by the files' fragment headers (no sample is read).

#include "Platform/Core/Uuid.hpp"

#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace plat {

// The hidden name a recording is written under, in the folder of its start.
std::string hiddenRecordingName(const Uuid& id);
// `name` is one the recorder leaves: hiddenRecordingName's, or its writer's temporary file of it.
bool isRecordingLeftoverName(std::string_view name);

struct RecordingLeftover {
    std::string name;             // the leftover's hidden name
    std::filesystem::path saved;  // where what it held is kept; empty: nothing in it played, and it is gone
};

// The visible file name of a recording last written at `lastWritten`; a taken one gets "_2", "_3"… before
// its extension.
using RecordingNamer = std::function<std::string(std::chrono::system_clock::time_point lastWritten)>;

// Keeps or removes the abandoned leftovers in `folder` (see above); what became of each, in name order.
std::vector<RecordingLeftover> keepRecordingLeftovers(const std::filesystem::path& folder, const RecordingNamer& nameFor);

}  // namespace plat
