// The co-op room announcement (a peer's room code and display name) and the cleaning of names and codes:
// whatever the bytes, a read announcement and every cleaned text is well-formed, within its caps in
// characters and bytes, free of control characters and untouched by a second cleaning, and an
// announcement survives its writer.

#include "FuzzTarget.hpp"

#include "DrumveilCreatorStudio/Coop/KivLiveMultipeerCoopManagerV1170.hpp"
#include "Platform/Core/UnicodeText.hpp"

#include <algorithm>
#include <string_view>

namespace {

using Manager = KivLiveMultipeerCoopManagerV1170;

void checkCleaned(const std::string& text, size_t characters, size_t bytes, bool room) {
    vellamfuzz::check(plat::isWellFormedUTF8(text), "cleaned text is ill-formed");
    vellamfuzz::check(text.size() <= bytes, "cleaned text over its byte cap");
    vellamfuzz::check(plat::leadingGraphemes(text, characters) == text, "cleaned text over its character cap");
    vellamfuzz::check(std::none_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) < 0x20; }),
                      "a control character survives cleaning");
    const std::string again = room ? Manager::cleanRoomCode(text) : Manager::cleanDisplayName(text);
    vellamfuzz::check(again == text, "cleaning twice changes the text");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    checkCleaned(Manager::cleanDisplayName(text), Manager::kDisplayNameCharacters, Manager::kDisplayNameBytes, false);
    checkCleaned(Manager::cleanRoomCode(text), Manager::kRoomCodeCharacters, Manager::kRoomCodeBytes, true);
    const auto announcement = Manager::decodeRoomAnnouncement(text);
    if (!announcement) return 0;
    vellamfuzz::check(!announcement->room.empty(), "an announcement without a room is read");
    checkCleaned(announcement->room, Manager::kRoomCodeCharacters, Manager::kRoomCodeBytes, true);
    checkCleaned(announcement->name, Manager::kDisplayNameCharacters, Manager::kDisplayNameBytes, false);
    vellamfuzz::check(Manager::decodeRoomAnnouncement(Manager::encodeRoomAnnouncement(*announcement)) == announcement,
                      "announcement does not survive its writer");
    return 0;
}

std::vector<vellamfuzz::Input> vellamfuzz::seeds() {
    return {
        bytesOf(Manager::encodeRoomAnnouncement({"NYC-6AVE", "Ranger's MacBook Pro"})),
        bytesOf(R"({"room":"stra\u00dfe","name":"A\u202eB\u0007"})"),
        bytesOf(R"({"room":"","name":""})"),
        bytesOf("{\"room\":\"\xF0\x9F\x90\xBA\xF0\x9F\x90\xBA\",\"name\":\"\xC3\"}"),
    };
}
