#pragma once
// Platform/Video — what the screen recorder left behind: a recording whose game was killed mid-write (a
// crash, a power cut, the OOM killer), or whose move to its name failed at the stop, stays as its writer's
// hidden temporary file ".recording-<uuid>.mp4.tmp-XXXXXX" (the recorder writes under
// hiddenRecordingName's name, and its PendingFile makes that temporary beside it). It is fragmented, so
// what it holds plays up to its last whole fragment. The look also takes a bare ".recording-<uuid>.mp4".
// - A leftover whose writer is gone (its lock free, unchanged for filesteps::kAbandonedAfter, as any
//   abandoned temporary file) is cut to its last whole fragment and moved to a visible name of the
//   caller's, never over an existing file; one with nothing playable in it is removed. A recording that a
//   running game (this process or another) writes is left alone. One whose lock is free but that changed
//   too lately is left and reported with when a later look may take it; one that cannot be cut or moved
//   (a read-only folder, no free name) is left, cut as it plays, and reported with why.
// - The folder's entries are outside input: they are reached through one open descriptor of the folder,
//   no link is followed, only this user's regular files of the recorder's own names are touched, and what
//   cannot be read is left as it is, never a failure.
// - Any thread; blocking file work, linear in the files' boxes (WholeFragments.cpp; no sample is read).
//   Callers keep it off the thread that draws.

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
    enum class Became {
        saved,      // cut to what plays and moved to `saved`
        removed,    // nothing in it played: it is gone
        stuck,      // it plays, and could not be cut or moved (`why`): it stays under its hidden name
        tooRecent,  // its writer is not known gone yet: a look from `lookAgainAt` on may take it
    };
    std::string name;  // the leftover's hidden name
    Became became = Became::saved;
    std::filesystem::path saved;  // where what it held is kept; empty unless saved
    std::string why;              // stuck: the system's text for why
    std::chrono::system_clock::time_point lookAgainAt{};
};

// The visible file name of a recording last written at `lastWritten`; a taken one gets "_2", "_3"… before
// its extension.
using RecordingNamer = std::function<std::string(std::chrono::system_clock::time_point lastWritten)>;

// Keeps or removes the abandoned leftovers in `folder` (see above); what became of each (those a running
// game writes, and other names, not listed), in name order.
std::vector<RecordingLeftover> keepRecordingLeftovers(const std::filesystem::path& folder, const RecordingNamer& nameFor);

}  // namespace plat
