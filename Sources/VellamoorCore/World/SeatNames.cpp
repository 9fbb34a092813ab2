/*
 * Builds the texts that name a seat from the list of seats and a language. The whole name starts
 * from the label, and the label asks whether the seat is the one spoken to, so they agree on who
 * counts as a computer player.
 */
#include "VellamoorCore/World/SeatNames.hpp"

#include <algorithm>
#include <string_view>

namespace {

bool isComputer(const VellamPlayer& seat) { return seat.controllerKind == VellamPlayerControllerKind::amxRivalAI; }

// A person's name is "<label> · <totem>" as the world writes it (in English); the totem is what follows
// the first separator, or the whole name when it has none.
std::string_view totemOf(const VellamPlayer& seat) {
    constexpr std::string_view kSeparator = " · ";
    const std::string_view name = seat.name;
    // In "Player 2 · Jade Panther" the separator is found at 8 and "Jade Panther" is returned, as
    // a view into the seat's own string, so the seat must outlive it.
    const size_t at = name.find(kSeparator);
    return at == std::string_view::npos ? name : name.substr(at + kSeparator.size());
}

}  // namespace

bool vellamSeatIsSpokenTo(const std::vector<VellamPlayer>& seats, std::size_t seat) {
    if (seat >= seats.size() || isComputer(seats[seat])) return false;
    return std::count_if(seats.begin(), seats.end(), [](const VellamPlayer& s) { return !isComputer(s); }) == 1;
}

std::string vellamSeatLabel(VellamLanguage language, const std::vector<VellamPlayer>& seats, std::size_t seat) {
    if (seat >= seats.size()) return {};
    const VellamPlayer& p = seats[seat];
    if (isComputer(p)) return p.shortLabel;
    if (vellamSeatIsSpokenTo(seats, seat)) return personSeatLabel(language, std::nullopt);
    // The shown number is one above the id: id 1 gives "Player 2".
    return personSeatLabel(language, p.id + 1);
}

std::string vellamSeatName(VellamLanguage language, const std::vector<VellamPlayer>& seats, std::size_t seat) {
    if (seat >= seats.size()) return {};
    const VellamPlayer& p = seats[seat];
    if (isComputer(p)) return p.name;
    const std::string_view totem = totemOf(p);
    std::string name = vellamSeatLabel(language, seats, seat);
    if (!totem.empty()) name.append(" · ").append(totem);
    return name;
}
