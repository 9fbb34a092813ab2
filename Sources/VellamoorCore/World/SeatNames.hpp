#pragma once
// How every shown text names a seat, in one language: the lead card, the seat cards, the roll button and
// the victory card all take their names from here, so that one seat never has two names on one screen.
// - A person's label is the language's "Player 2" ("Jugador 2", …), or its "You" for the one person of
//   a match against computer players; a computer player's label is its own name ("Capt. Milo"), the
//   same in every language.
// - A seat's whole name, as its card shows it, is a person's label, " · " and the totem's name ("Jugador
//   2 · Jade Panther"), or a computer player's name with its totem ("Capt. Milo (Falcon)"). Totems and
//   computer players keep their names in every language.
// - Pure functions of the seats; a seat index out of range gives an empty text.

#include "VellamoorCore/World/Player.hpp"
#include "VellamoorCore/World/VellamLanguage.hpp"

#include <cstddef>
#include <string>
#include <vector>

// True for the one person of a match whose other seats are all computer players: the seat the HUD
// speaks to ("YOU LEAD BY 7") rather than names.
bool vellamSeatIsSpokenTo(const std::vector<VellamPlayer>& seats, std::size_t seat);
// The seat's label, as the lead card, the roll button and the seat's card name it.
std::string vellamSeatLabel(VellamLanguage language, const std::vector<VellamPlayer>& seats, std::size_t seat);
// The seat's whole name, as its card and the victory card show it; it begins with the seat's label.
std::string vellamSeatName(VellamLanguage language, const std::vector<VellamPlayer>& seats, std::size_t seat);
