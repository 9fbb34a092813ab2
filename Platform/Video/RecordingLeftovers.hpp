#pragma once
// Platform/Video — what the screen recorder and the clipper left behind, for the user: a recording whose
// game was killed mid-write (a crash, a power cut, the OOM killer), or whose move to its name failed at the
// stop, stays as its writer's hidden file ".recording-<uuid>.mp4.keep-XXXXXX" (the recorder writes under
// hiddenRecordingName's name, and its PendingFile, which keeps what it wrote, makes that file beside it);
// a clip whose move failed stays as "<its name>.keep-XXXXXX". No clean-up of abandoned temporaries takes
// those names; this look does, and also ".tmp-" in their place and the bare hidden name, as earlier
// versions left them. A recording is fragmented, so what it holds plays up to its last whole fragment.
// - A leftover whose writer is gone (its lock free, unchanged for filesteps::kAbandonedAfter, as any
//   abandoned temporary file) is moved to a visible name, never over an existing file: a recording to the
//   caller's name, a clip to the name it was to have. One that reads as its writer writes it is then cut
//   to its last whole fragment (a clip, written whole, is not cut): the cut drops only a fragment whose
//   samples the file's end cut short, or one nothing of which comes before the zeros that end the file.
//   One whose boxes do not read so (a damaged header, a box out of its place, a fragment out of its order
//   or whose media data or samples are not what the writer writes there, zeros in place of them, zeros
//   from inside a fragment's samples to the end, data cut inside its first fragment) is moved whole,
//   uncut, and said to be maybe damaged, unless that damage keeps the movie from opening at all (FFmpeg,
//   as a player reads it: a fragment header that names a track the movie has not, say) while its whole
//   fragments before the damage open: then it is cut before the damage, and said so. Only one with no
//   media data at all (a header alone, or followed by zeros, as from a kill or a power cut before the
//   first fragment reached the disk) is removed. A file that a running game (this process or another)
//   writes is left alone. One whose lock is free but that changed too lately is left and
//   reported with when a later look may take it; one that cannot be moved (a read-only folder, no free
//   name) is left as it was, its bytes and times untouched, and reported with why. It is cut only once
//   moved: one whose cut then fails is saved whole and said to be maybe damaged.
// - The folder's entries are outside input: they are reached through one open descriptor of the folder,
//   no link is followed, only this user's regular files of those names are touched, and what cannot be
//   read is left as it is, never a failure.
// - Any thread; blocking file work, linear in the files' bytes, read in blocks (WholeFragments.cpp).
//   Callers keep it off the thread that draws.

#include "Platform/Core/Uuid.hpp"

#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace plat {

// The hidden name a recording is written under, in the folder of its start.
std::string hiddenRecordingName(const Uuid& id);
// `name` is one the recorder leaves: hiddenRecordingName's, or its writer's file of it (".keep-" and six
// letters or digits, or ".tmp-" as earlier versions named it).
bool isRecordingLeftoverName(std::string_view name);
// The visible name of a movie a writer kept for the user under "<name>.keep-" and six letters or digits
// (".tmp-" in earlier versions): "<name>", a visible name ending in ".mp4". Nothing for other names, the
// recorder's among them.
std::optional<std::string> keptMovieName(std::string_view name);

struct RecordingLeftover {
    enum class Became {
        saved,               // moved to `saved` and cut to what plays
        savedMaybeDamaged,   // its boxes do not read as written, or its cut failed: moved whole, uncut, to `saved`
        savedBeforeDamage,   // it did not open for its damage: moved to `saved` and cut to the whole fragments before it
        removed,             // it held no media data at all: it is gone
        stuck,               // it holds media, and could not be moved (`why`): it stays under its name as it was
        tooRecent,           // its writer is not known gone yet: a look from `lookAgainAt` on may take it
    };
    std::string name;  // the leftover's name
    Became became = Became::saved;
    std::filesystem::path saved;  // where what it held is kept; empty unless saved
    std::string why;              // stuck: the system's text for why
    std::chrono::system_clock::time_point lookAgainAt{};
    bool recording = true;  // the recorder's; else a movie kept under its own name (a clip)
};

// The visible file name of a recording last written at `lastWritten`; a taken one gets "_2", "_3"… before
// its extension.
using RecordingNamer = std::function<std::string(std::chrono::system_clock::time_point lastWritten)>;

// Keeps or removes the abandoned leftovers in `folder` (see above); what became of each (those a running
// game writes, and other names, not listed), in name order.
std::vector<RecordingLeftover> keepRecordingLeftovers(const std::filesystem::path& folder, const RecordingNamer& nameFor);

}  // namespace plat
