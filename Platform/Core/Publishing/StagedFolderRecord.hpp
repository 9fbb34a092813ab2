#pragma once
// The record a StagedFolder keeps in its stage while it publishes into an existing folder, so that the
// next run of the same destination can take back a run killed part way. It is a text file, one line per
// step, written before the step is taken:
//   vellam-staged-folder-record 1
//   <kind> <type> <device> <inode> <size> <mtime-seconds> <mtime-nanoseconds> <path>
// - kind: "new" an entry moved in where nothing stood; "in" an entry inside such a folder (listed after
//   it); "over" a file moved over an existing file or link, or a folder moved in where a link stood
//   (its entries follow as "in" lines), whose original the stage keeps; "into" an existing folder the
//   tree is merged into.
// - type: "f" file, "d" folder, "l" symbolic link, "o" anything else. The numbers are decimal, with no
//   leading zero or "+" ("-" only before a negative time, never before 0), and give the entry's identity
//   as it was moved in, so a take-back touches only what is still exactly that.
// - path: relative to the destination, "/" between names; each byte other than a letter, a digit or one
//   of "._-+,=@~" is written "%" and two upper-case hex digits.
// The file lies in the user's folder, so it is read as outside bytes: any line that is not exactly this
// form, a name that is empty, "." or "..", or a path that would leave the destination refuses the whole
// record.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace plat {

struct StagedEntryIdentity {
    char type = 'o';  // 'f', 'd', 'l' or 'o', as above
    uint64_t device = 0;
    uint64_t inode = 0;
    uint64_t size = 0;
    int64_t mtimeSeconds = 0;
    int64_t mtimeNanoseconds = 0;  // 0 to 999,999,999
    bool operator==(const StagedEntryIdentity&) const = default;
};

struct StagedRecordLine {
    enum class Kind { fresh, inside, over, into };
    Kind kind = Kind::fresh;
    StagedEntryIdentity identity;
    std::filesystem::path relative;  // inside the destination: plain names only
    bool operator==(const StagedRecordLine&) const = default;
};

inline constexpr size_t kStagedRecordMaxBytes = size_t(64) << 20;
inline constexpr size_t kStagedRecordMaxDepth = 256;

// The first line of every record, with its line break.
std::string stagedRecordHeader();
// One line, with its line break. `line.relative` must be a relative path of plain names.
std::string stagedRecordLineText(const StagedRecordLine& line);
// The lines of a whole record; nothing when it is not exactly of the form above (an empty file, which an
// earlier version left as its mark, included) or larger than kStagedRecordMaxBytes.
std::optional<std::vector<StagedRecordLine>> readStagedRecord(std::span<const uint8_t> bytes);

}  // namespace plat
