// One seat, one name, in the window as it is drawn: the lead card, every seat card and the roll button of
// real sessions in the smallest window, in each language, for one person against computer players, seats
// shared at one screen and both devices of a two-device match, on different seats' turns.

#include "Vellamoor/App/VellamoorRootView.hpp"
#include "VellamoorSessionTests/SessionRig.hpp"

#include "Support/HUDSections.hpp"

#include "Platform/Draw2D/Font.hpp"

#include <gtest/gtest.h>

#include <array>
#include <chrono>
#include <optional>
#include <random>
#include <string>
#include <thread>
#include <vector>

// Named: test files are compiled together in batches, and helpers keep to their own file.
namespace hudseatnamestests {
namespace {

using plat::draw2d::TextView;
using plat::draw2d::upperCased;

constexpr double kWidth = 1160.0, kHeight = 740.0;  // the smallest window

// A window on a session of the session tests' recording services.
struct Window {
    explicit Window(sessiontest::RigOptions options = {}) : rig(std::move(options)), view(std::move(rig.session)) {
        view.setViewSize(kWidth, kHeight, 1.0);
    }
    VellamoorSessionController& session() { return view.session(); }
    VellamoorWorld& world() { return view.session().world(); }

    sessiontest::SessionRig rig;  // first: outlives the view and its session
    VellamoorRootView view;
};

std::string randomGroupKey() {
    std::random_device rd;
    std::string key = "hud-seat-test-key-";
    for (int i = 0; i < 24; ++i) key.push_back(static_cast<char>('a' + rd() % 26));
    return key;
}

enum class Match { youAgainstThree, youAgainstOne, twoAtOneScreen, fourAtOneScreen, twoDevices };

// How a seat is named in each language: a person by the word for player and the seat's number, the one
// person against computer players by the word for "you", a computer player by its own name.
constexpr std::array<const char*, 4> kPlayerWord = {"Player", "Jugador", "खिलाड़ी", "Jogador"};
constexpr std::array<const char*, 4> kYouWord = {"You", "Tú", "आप", "Você"};
constexpr std::array<const char*, 4> kComputerNames = {"Dr. Alan", "Scout Mei", "Prof. Sarah", "Capt. Milo"};
// What only a person at this screen is told on their seat's turn.
constexpr std::array<const char*, 4> kYourTurn = {"YOUR TURN", "TU TURNO", "आपकी बारी", "SUA VEZ"};

std::string expectedLabel(Match match, size_t language, size_t seat) {
    const bool againstComputers = match == Match::youAgainstThree || match == Match::youAgainstOne;
    if (againstComputers) return seat == 0 ? kYouWord[language] : kComputerNames[seat];
    return std::string(kPlayerWord[language]) + " " + std::to_string(seat + 1);
}

bool mentions(const std::string& text, const std::string& label) { return upperCased(text).find(upperCased(label)) != std::string::npos; }

struct Row {
    const char* name;
    Match match;
    std::vector<int64_t> tiles;
    int64_t active;
    std::optional<size_t> leader;  // none: the one person against computer players leads, and is spoken to
    bool activeIsPersonHere;
    bool rollNamesActive;  // the roll button names the seat to move (a throw under way, or a two-seat board game)
    bool onGuest = false;  // the joining device of a two-device match (the inviting one otherwise)
};

// Checks one drawn window against its row.
void expectOneNamePerSeat(Window& window, const Row& row, size_t language) {
    const auto sections = testsupport::readHUDSections(window.view.host(), window.session().hudState());
    ASSERT_TRUE(sections) << "the HUD's sections are not where they belong";
    ASSERT_EQ(sections->seats.size(), row.tiles.size());

    std::vector<const TextView*> shown{sections->lead, sections->rollTitle, sections->rollHint};
    for (const auto& card : sections->seats) shown.insert(shown.end(), {card.name, card.status});
    for (const TextView* t : shown) {
        EXPECT_EQ(testsupport::notDrawnWhole(*t), "") << t->string();
        EXPECT_FALSE(testsupport::runsNumbersTogether(t->string())) << t->string();
    }

    const std::string& lead = sections->lead->string();
    const std::string& roll = sections->rollTitle->string();
    for (size_t seat = 0; seat < row.tiles.size(); ++seat) {
        const std::string label = expectedLabel(row.match, language, seat);
        const std::string& name = sections->seats[seat].name->string();
        EXPECT_EQ(upperCased(name).rfind(upperCased(label), 0), 0u) << "seat " << seat + 1 << "'s card says \"" << name << "\"";
        // The one person against computer players is spoken to when leading ("YOU LEAD BY 7").
        const bool isLeader = row.leader ? *row.leader == seat : seat == 0;
        if (row.leader || seat != 0) {
            EXPECT_EQ(mentions(lead, label), isLeader) << "the lead card says \"" << lead << "\" of seat " << seat + 1 << ", \"" << label << "\"";
        }
        const bool isActive = static_cast<int64_t>(seat) == row.active;
        EXPECT_EQ(mentions(roll, label), isActive && row.rollNamesActive) << "the roll button says \"" << roll << "\"";
        const std::string& status = sections->seats[seat].status->string();
        EXPECT_EQ(status.find(kYourTurn[language]) != std::string::npos, isActive && row.activeIsPersonHere)
            << "seat " << seat + 1 << "'s card says \"" << status << "\"";
    }
}

void showTurn(Window& window, const Row& row, VellamLanguage language) {
    VellamoorWorld& w = window.world();
    for (size_t seat = 0; seat < row.tiles.size(); ++seat) w.players[seat].currentTile = row.tiles[seat];
    w.activePlayerIndex = row.active;
    w.refreshLeadSummaryAndSwaps();
    window.session().setLanguage(language);
    window.session().syncPublishedHUD();
}

TEST(HUDSeatNames, LeadCardSeatCardsAndRollButtonNameEachSeatAlikeAndWhole) {
    const Row rows[] = {
        {"you against three, Capt. Milo 7 ahead and about to throw", Match::youAgainstThree, {40, 33, 12, 47}, 3, 3, false, true},
        {"you against three, you 7 ahead and to throw", Match::youAgainstThree, {47, 33, 12, 40}, 0, std::nullopt, true, false},
        {"you against one, Scout Mei 11 ahead, your throw", Match::youAgainstOne, {22, 33}, 0, 1, true, false},
        {"two at one screen, the second 11 ahead and to throw", Match::twoAtOneScreen, {22, 33}, 1, 1, true, true},
        {"two at one screen, the first to throw", Match::twoAtOneScreen, {22, 33}, 0, 1, true, true},
        {"four at one screen, the third ahead, the fourth to throw", Match::fourAtOneScreen, {12, 5, 40, 33}, 3, 2, true, false},
        {"two devices, the inviting one, the other device's seat to throw", Match::twoDevices, {22, 33}, 1, 1, false, true},
        {"two devices, the inviting one, its own seat to throw", Match::twoDevices, {22, 33}, 0, 1, true, true},
        {"two devices, the joining one, the other device's seat to throw", Match::twoDevices, {22, 33}, 0, 1, false, true, true},
        {"two devices, the joining one, its own seat to throw", Match::twoDevices, {22, 33}, 1, 1, true, true, true},
    };

    // The two devices of one match: the first invites, the second joins.
    const auto hub = plat::InProcessGroupHub::make();
    const std::string key = randomGroupKey();
    Window host(sessiontest::RigOptions{hub, key, 1'700'000'000, std::nullopt, {}, std::nullopt});
    Window guest(sessiontest::RigOptions{hub, key, 1'600'000'000, std::nullopt, {}, std::nullopt});
    host.session().startSharePlaySession();
    for (int i = 0; i < 5000; ++i) {
        host.rig.queue.runPending();
        guest.rig.queue.runPending();
        if (host.session().sharePlay().participantCount() == 2 && guest.session().sharePlay().participantCount() == 2) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    ASSERT_EQ(host.session().sharePlay().participantCount(), 2);
    ASSERT_EQ(guest.session().sharePlay().participantCount(), 2);
    ASSERT_TRUE(host.session().hudState().sharePlayActive);

    Window alone;
    for (const Row& row : rows) {
        for (size_t language = 0; language < kAllVellamLanguages.size(); ++language) {
            SCOPED_TRACE(std::string(row.name) + ", " + std::string(rawValue(kAllVellamLanguages[language])));
            Window& window = row.match == Match::twoDevices ? (row.onGuest ? guest : host) : alone;
            switch (row.match) {
                case Match::youAgainstThree: window.session().startNewMatch(1, 3, VellamRulesetMode::elementalVellam); break;
                case Match::youAgainstOne: window.session().startNewMatch(1, 1, VellamRulesetMode::elementalVellam); break;
                case Match::twoAtOneScreen: window.session().startTwoPlayerClassicQuick(); break;
                case Match::fourAtOneScreen: window.session().startNewMatch(4, 0, VellamRulesetMode::elementalVellam); break;
                case Match::twoDevices: break;
            }
            ASSERT_EQ(window.world().players.size(), row.tiles.size());
            showTurn(window, row, kAllVellamLanguages[language]);
            expectOneNamePerSeat(window, row, language);
        }
    }
}

}  // namespace
}  // namespace hudseatnamestests
