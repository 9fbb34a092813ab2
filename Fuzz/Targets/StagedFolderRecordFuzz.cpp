// The record a publish into a folder leaves in its stage is read by the next run as outside bytes: the
// reader never throws, accepts only paths of plain names inside the destination, and accepts only what
// its writer makes: a record read and written again is the same bytes, so no second spelling of a
// number or a name gets through.

#include "FuzzTarget.hpp"

#include "Platform/Core/Files/AtomicFile.hpp"
#include "Platform/Core/Publishing/StagedFolderRecord.hpp"

#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // A copy of exactly `size` bytes, so a read past the end is caught.
    const std::vector<uint8_t> bytes(data, data + size);
    const auto lines = plat::readStagedRecord(bytes);
    if (!lines) return 0;
    std::string again = plat::stagedRecordHeader();
    for (const auto& line : *lines) {
        vellamfuzz::check(line.relative.is_relative() && !line.relative.empty(), "a path that is not relative was accepted");
        size_t depth = 0;
        for (const auto& name : line.relative) {
            vellamfuzz::check(plat::isPlainFileName(name.string()), "a name that is not a plain file name was accepted");
            ++depth;
        }
        vellamfuzz::check(depth <= plat::kStagedRecordMaxDepth, "a path deeper than the limit was accepted");
        vellamfuzz::check(line.identity.mtimeNanoseconds >= 0 && line.identity.mtimeNanoseconds < 1'000'000'000,
                          "nanoseconds outside a second were accepted");
        again += plat::stagedRecordLineText(line);
    }
    vellamfuzz::check(again == vellamfuzz::textOf(bytes), "a record read is not the bytes its writer makes of it");
    return 0;
}

std::vector<vellamfuzz::Input> vellamfuzz::seeds() {
    using Kind = plat::StagedRecordLine::Kind;
    const plat::StagedEntryIdentity file{'f', 2049, 1234567, 42, 1765880000, 123456789};
    const plat::StagedEntryIdentity folder{'d', 2049, 7654321, 0, 0, 0};
    std::string record = plat::stagedRecordHeader();
    record += plat::stagedRecordLineText({Kind::over, file, "a.txt"});
    record += plat::stagedRecordLineText({Kind::fresh, folder, "new folder"});
    record += plat::stagedRecordLineText({Kind::inside, file, std::filesystem::path("new folder") / "caf\xc3\xa9 %1.txt"});
    record += plat::stagedRecordLineText({Kind::into, folder, "sub"});
    record += plat::stagedRecordLineText({Kind::fresh, {'l', 1, 2, 3, -4, 5}, std::filesystem::path("sub") / "link"});
    return {bytesOf(record), bytesOf(plat::stagedRecordHeader()), bytesOf(""), bytesOf("vellam-staged-folder-record 1\nnew f 1 2 3 4 5 ..\n")};
}
