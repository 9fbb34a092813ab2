#pragma once
// The game's interface and speech language: every HUD text in four languages, fixed or built around
// numbers and names, the voice locale for speech and the step number spelled out in words.
// - All texts are data held here; nothing is looked up from resource files.
// - Pure functions, safe from any thread; nothing fails (a missing spell-out gives digits).

#include "Platform/Core/EnumText.hpp"
#include "Platform/Core/Json.hpp"

#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

enum class VellamLanguage { english, spanish, hindi, portuguese };

template <typename E>
struct VellamEnumTexts;

// The raw value, which is also the language's identity and its coded form.
template <>
struct VellamEnumTexts<VellamLanguage> {
    static constexpr auto table = plat::makeEnumTextTable<VellamLanguage>(
        std::pair{VellamLanguage::english, std::string_view("en")},
        std::pair{VellamLanguage::spanish, std::string_view("es")},
        std::pair{VellamLanguage::hindi, std::string_view("hi")},
        std::pair{VellamLanguage::portuguese, std::string_view("pt-BR")});
};

inline constexpr std::array<VellamLanguage, 4> kAllVellamLanguages = VellamEnumTexts<VellamLanguage>::table.allCases();

constexpr std::string_view rawValue(VellamLanguage language) { return VellamEnumTexts<VellamLanguage>::table.text(language); }
constexpr std::string_view id(VellamLanguage language) { return rawValue(language); }
// Exactly "en", "es", "hi" or "pt-BR" (case-sensitive); nothing otherwise.
std::optional<VellamLanguage> vellamLanguageFromRawValue(std::string_view raw);

// Coded form: the raw value as one JSON string. Reading throws plat::JsonError for anything else.
plat::ordered_json toCodedForm(VellamLanguage language);
VellamLanguage vellamLanguageFromCodedForm(const plat::ordered_json& coded);

std::string_view shortBadge(VellamLanguage language);
std::string_view displayName(VellamLanguage language);
std::string_view speechVoiceLocaleID(VellamLanguage language);

std::string_view gameDisplayTitle(VellamLanguage language);
std::string_view twoPlayerClassicPill(VellamLanguage language);
std::string_view livingCursePill(VellamLanguage language);
std::string_view vsAIPill(VellamLanguage language);
std::string_view ladderShortWord(VellamLanguage language);
std::string_view snakeShortWord(VellamLanguage language);
std::string_view victoryHeadline(VellamLanguage language);
std::string_view rematchButtonLabel(VellamLanguage language);
std::string_view nextRealmButtonLabel(VellamLanguage language);
// The one line the stage shows when the board cannot be drawn: there is no Vulkan device, the device
// cannot draw in the game's window, or the board's meshes are missing.
std::string_view noVulkanDeviceStageLine(VellamLanguage language);
std::string_view undrawableWindowStageLine(VellamLanguage language);
std::string_view missingBoardMeshesStageLine(VellamLanguage language);

// Who takes a seat's turns, as this screen sees it: a person here (at this screen), a person elsewhere
// (on the other device of a two-device match) or a computer player.
enum class VellamSeatPlayer { personHere, personElsewhere, computer };

// The status line under a seat's chip. Numbers are written as plain decimal integers, unchanged. On its
// turn it says "your turn" only to a person here; a computer player prepares its roll, and a person
// elsewhere has their turn.
std::string stepStatus(VellamLanguage language, int64_t tile, bool isTurn, int64_t winPct,
                       VellamSeatPlayer player = VellamSeatPlayer::personHere);
// A person's seat label as every HUD text names it: the language's word for player and the seat's
// number (counting from 1), or, without a number, the word for "you" (the one person of a match
// against computer players). See vellamSeatLabel (SeatNames.hpp), which gives every seat its label.
std::string personSeatLabel(VellamLanguage language, std::optional<int64_t> seatNumber);
// The lead card's line: no seats yet, a tie at `number`, the leader ahead by `number` steps, `number`
// steps from winning, or the winner at step 100. `leaderLabel` is the leading seat's label as shown; none
// when the leader is the player at this screen, who is spoken to ("YOU LEAD BY 7").
enum class VellamLead { ready, tied, leads, needs, wins };
std::string leadSummary(VellamLanguage language, VellamLead lead, std::optional<std::string_view> leaderLabel, int64_t number);
// The roll button's title for the seat whose turn it is: its label as shown (upper case), or none when it
// is the player spoken to. A throw under way names the seat ("PLAYER 2 MOVING..."); a throw to make
// names it only at a two-seat board game.
std::string rollButtonTitle(VellamLanguage language, std::optional<std::string_view> seatLabel, bool canRoll, bool isTwoPlayer);
// The line under the roll button: the classic die's words, and what throws now (a click on the button,
// a flick on the board, Space and, with voice commands on, saying "Roll").
std::string rollButtonSubtitle(VellamLanguage language, bool isClassic, bool voiceCommandsOn);
std::string victorySubtitle(VellamLanguage language, std::string_view winnerName);

// The tile clamped to 1…100, spelled out in words by ICU's rule-based spell-out for the language's
// speech locale; digits when ICU gives nothing.
std::string spokenStepText(VellamLanguage language, int64_t tile);

// The language to start with, from the user's locale settings (vellamPreferredLanguageTags()).
VellamLanguage detectPreferredVellamLanguage();
// The first entry, lower-cased, that begins with "es", "hi", "pt" or "en" (tested in that order)
// decides; english when none does.
VellamLanguage detectPreferredVellamLanguage(const std::vector<std::string>& preferredLanguages);

// The user's preferred languages, most preferred first, as gettext ranks them: the entries of
// LANGUAGE (colon-separated), unless the locale is "C" or "POSIX", then the locale itself, the first
// set of LC_ALL, LC_MESSAGES and LANG. Null pointers stand for unset variables.
std::vector<std::string> vellamPreferredLanguageTags(const char* lcAll, const char* lcMessages, const char* lang,
                                                     const char* language);
// The same, read from the environment.
std::vector<std::string> vellamPreferredLanguageTags();
