// The co-op and raid-map sheet over a real co-op manager (group layer on loopback, no peers) and a raid-map
// store over a temporary vault: what it shows, what each control does, what takes the pointer (a table), and
// previews for a person to look at (coop-previews/sheet-*.png in the build folder).
#include "DrumveilCreatorStudio/Coop/KivGloamfallCoopAndUGCSheetV1175.hpp"

#include "Platform/Audio/AudioOutput.hpp"
#include "Platform/Draw2D/Draw2D.hpp"
#include "Platform/GroupSession/Tests/GroupTestSupport.hpp"
#include "Tests/Support/LabelContrast.hpp"
#include "Tests/Support/ScratchFolder.hpp"
#include "Tests/Support/ScriptedMicrophone.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <set>
#include <string>
#include <vector>

// Named: test files are compiled together in batches, and helpers keep to their own file.
namespace coopsheettests {
namespace {

using namespace plat::draw2d;
using plat::AlphaMode;
using plat::Image;
using plat::PixelOrder;
using Sheet = KivGloamfallCoopAndUGCSheetV1175;
using Manager = KivLiveMultipeerCoopManagerV1170;
using Store = KivCloudKitUGCBrowserStoreV1175;
using Map = KivUGCRaidMapRecordV1175;

// The queue and the mixer are handed over by address and the service runs on loopback, so both
// arguments must outlive the returned manager. An empty signedIn stands for no Game Center player,
// and the sheet then shows "You (Squad Leader)" in place of a name.
std::unique_ptr<Manager> makeManager(plat::MainQueue& queue, plat::NullAudioOutput& output, std::optional<std::string> signedIn) {
    Manager::Dependencies d;
    d.queue = &queue;
    // The key and port are drawn once, when this closure is made, not when it is called. A lobby
    // that is stopped and started again therefore gets the same pair, while two rigs draw their
    // own and are unlikely to meet on the loopback.
    d.makeService = [key = grouptest::randomKey(), port = grouptest::randomPort()](plat::MainQueue& q) {
        return std::make_unique<plat::GroupSessionService>(std::make_unique<plat::NetworkGroupTransport>(grouptest::loopbackConfig(key, port)),
                                                           Manager::serviceType, q);
    };
    d.voiceEngine = std::make_unique<KivLive3DProximityVoiceEngineV1170>(output.mixer(), std::make_unique<testsupport::ScriptedMicrophone>());
    d.computerName = "Sheet-Host";
    d.gameCenterPlayerName = std::move(signedIn);
    // A fixed clock: whatever the manager times by it sees no time pass, so no result depends on
    // how fast the test runs.
    d.absoluteTime = [] { return 1000.0; };
    return std::make_unique<Manager>(std::move(d));
}

// One sheet in a host of the game window's smallest size, presented as the game presents it.
struct Rig {
    // Member order matters, because destruction runs backwards: the token goes first, then the
    // host and the sheet, then the store and the manager, and last the output, the queue and the
    // folder they were built on. The closures below capture this, so a Rig has to stay where it
    // was built; the unique_ptr members and the declared destructor rule out copying and moving
    // it.
    vellamtest::ScratchFolder vault{"coop_sheet"};
    plat::MainQueue queue;
    plat::NullAudioOutput output;
    std::unique_ptr<Manager> coop;
    std::unique_ptr<Store> ugc;
    std::vector<Map> deployed;
    // Counts requests to close. Nothing is torn down on a request, so a test can go on using the
    // sheet after Done.
    int dismissed = 0;
    std::unique_ptr<Sheet> sheet;
    ViewHost host;
    plat::ObserverToken token;

    // fillVault gets the vault folder before the store exists, so files it writes are in place
    // however early the store reads them.
    explicit Rig(std::optional<std::string> signedIn = std::nullopt, const std::function<void(const std::filesystem::path&)>& fillVault = {}) {
        if (fillVault) fillVault(vault.path());
        coop = makeManager(queue, output, std::move(signedIn));
        Store::Dependencies d;
        d.queue = &queue;
        d.vaultDirectory = vault.path();
        // The sheet never publishes nor browses: no public database, no account.
        d.openPublicDatabase = [] { return std::unique_ptr<plat::RecordStore>(); };
        d.hasAccount = [] { return false; };
        ugc = std::make_unique<Store>(std::move(d));
        // The deploy callback keeps a copy of the map it is given, so tests can compare its
        // contents later and count the calls by the size of the list.
        sheet = std::make_unique<Sheet>(*coop, *ugc, [this](const Map& m) { deployed.push_back(m); }, [this] { ++dismissed; });
        // Over a window-filling stage, as the game presents it.
        host.setBuilder([this] {
            // The empty view stretches without limit in both directions and so fills the window
            // behind the sheet. The last closure is what cancelling runs: it goes through
            // pressDone, so Escape and the Done button end in the same callback.
            return sheetHost(emptyView().frame(0.0, kInfinity, 0.0, kInfinity, Alignment::center()), sheet->body(), [this] { sheet->pressDone(); });
        });
        host.setSize({1160.0, 740.0});
        // A change in the sheet marks the host's content stale, which is why tests can read texts
        // and controls straight after a press without pumping anything.
        token = sheet->observe([this] { host.invalidate(); });
    }
    // Runs before any member is destroyed, so a test may end with its room still open.
    ~Rig() { coop->stopCoopLobby(); }

    // Presses and releases at the centre of the control's current frame, through the host's own
    // hit testing and not by calling the sheet. The ASSERT leaves only this function: on a missing
    // key the test is marked failed but carries on after the tap.
    void tap(std::string_view key) {
        const auto c = host.control(key);
        ASSERT_TRUE(c) << "no control " << key;
        host.pointerDown(c->frame.center());
        host.pointerUp(c->frame.center());
    }
    // Walks the view tree depth first, parents before children, and collects the strings of its
    // text views. It reads the tree and not the pixels, so text that is clipped or scrolled out of
    // sight still counts.
    std::vector<std::string> texts() {
        std::vector<std::string> out;
        const std::function<void(const View&)> walk = [&](const View& v) {
            if (const auto* t = dynamic_cast<const TextView*>(&v)) out.push_back(t->string());
            for (const auto& c : v.children()) walk(*c);
        };
        walk(*host.root());
        return out;
    }
    // Matches a whole text view exactly, not a part of one: "NYC-6AVE" is not found in "Room
    // NYC-6AVE Active · Mic Muted".
    bool shows(std::string_view s) {
        const auto all = texts();
        return std::find(all.begin(), all.end(), s) != all.end();
    }
    size_t count(std::string_view s) {
        const auto all = texts();
        return size_t(std::count(all.begin(), all.end(), s));
    }
    // The texts inside one control (its label).
    std::vector<std::string> labelOf(std::string_view key) {
        std::vector<std::string> out;
        // The flag is passed by value, so it turns true at the control with the wanted key, holds
        // for everything beneath it and is unchanged for its siblings. The text check comes after
        // the update, so a control that is itself a text view would be included.
        const std::function<void(const View&, bool)> walk = [&](const View& v, bool inside) {
            const ControlView* c = v.asControl();
            inside = inside || (c && c->key() == key);
            if (const auto* t = dynamic_cast<const TextView*>(&v); t && inside) out.push_back(t->string());
            for (const auto& child : v.children()) walk(*child, inside);
        };
        walk(*host.root(), false);
        return out;
    }
    // A set, so that tests compare which controls exist without depending on their order on the
    // sheet.
    std::set<std::string> controlKeys() {
        std::set<std::string> out;
        for (const auto& c : host.controls()) out.insert(c.key);
        return out;
    }
    // Uses at(), so an index past the last flagship throws instead of reading beyond the list.
    std::string flagshipID(size_t i) { return KivUGCVaultStorageV1175::flagshipRaidPacks().at(i).id; }
};

// The sheet's keys are string views, which cannot be joined to a suffix with +. The copy makes
// key(Sheet::kModeKey) + ".1" possible.
std::string key(std::string_view k) { return std::string(k); }

TEST(CoopSheet, ANewSheetOpensOnTheCoopTab) {
    Rig r;
    EXPECT_EQ(r.sheet->selectedTab(), 0);
    EXPECT_EQ(r.sheet->roomInput(), "NYC-6AVE");
    EXPECT_TRUE(r.shows("Gloamfall Squad & Raids"));
    EXPECT_EQ(r.labelOf(Sheet::kRoomFieldKey), std::vector<std::string>{"NYC-6AVE"});
    // The local player counts as one of the four, so a sheet without peers starts at 1 and not 0.
    EXPECT_TRUE(r.shows("ACTIVE SQUADMATES (1/4)"));
    EXPECT_EQ(r.labelOf(Sheet::kLobbyKey), std::vector<std::string>{"Host / Join Room"});
    EXPECT_TRUE(r.shows("Offline · Ready for LAN / Wi-Fi 4P Convoy"));
    EXPECT_TRUE(r.shows("You (Squad Leader)"));
    EXPECT_TRUE(r.shows("LOCAL"));
    // Checks the helper itself: shows must be able to answer no, or the other expectations on it
    // would prove nothing.
    EXPECT_FALSE(r.shows("Community Raid Maps · no such text"));
    // At least 520 × 460 points.
    const auto* sheetHost = dynamic_cast<const SheetHostView*>(r.host.root());
    ASSERT_NE(sheetHost, nullptr);
    EXPECT_GE(sheetHost->sheetFrame().width, Sheet::kMinWidth);
    EXPECT_GE(sheetHost->sheetFrame().height, Sheet::kMinHeight);

    // With a signed-in player the name replaces the placeholder in the local row; the two are not
    // shown together.
    Rig signedIn("Korin");
    EXPECT_TRUE(signedIn.shows("Korin"));
    EXPECT_FALSE(signedIn.shows("You (Squad Leader)"));
}

TEST(CoopSheet, TheLobbyButtonFollowsTheManagerNotThePresses) {
    Rig r;
    // The typed room reaches the manager only through the button, as typed (the manager upper-cases it).
    r.tap(Sheet::kRoomFieldKey);
    r.host.insertText("x");
    EXPECT_EQ(r.sheet->roomInput(), "NYC-6AVEx");
    // "NYC-6AVE" has eight characters and the typed x makes nine, so nine backspaces leave the
    // field empty for the new code.
    for (int i = 0; i < 9; ++i) r.host.editKey(ViewHost::EditKey::backspace);
    r.host.insertText("nyc-7ave");
    r.host.editKey(ViewHost::EditKey::submit);
    EXPECT_EQ(r.coop->roomCode(), "NYC-6AVE") << "Return does nothing more";
    EXPECT_FALSE(r.coop->isSessionActive());

    // This press carries the typed code over: the field holds "nyc-7ave" and the manager then
    // reports "NYC-7AVE".
    r.tap(Sheet::kLobbyKey);
    EXPECT_TRUE(r.coop->isSessionActive());
    EXPECT_EQ(r.coop->roomCode(), "NYC-7AVE");
    EXPECT_EQ(r.labelOf(Sheet::kLobbyKey), std::vector<std::string>{"Stop Lobby"});
    EXPECT_TRUE(r.shows("Broadcasting Room NYC-7AVE · Searching the Local Network for Squadmates…"));
    r.tap(Sheet::kLobbyKey);
    EXPECT_FALSE(r.coop->isSessionActive());
    EXPECT_EQ(r.labelOf(Sheet::kLobbyKey), std::vector<std::string>{"Host / Join Room"});

    // A room opened elsewhere (the voice switch opens one): the button reads Stop Lobby and stops it.
    r.coop->setVoiceMicEnabled(true);
    EXPECT_EQ(r.labelOf(Sheet::kLobbyKey), std::vector<std::string>{"Stop Lobby"});
    r.tap(Sheet::kLobbyKey);
    EXPECT_FALSE(r.coop->isSessionActive());
}

TEST(CoopSheet, TheVoiceSwitchShowsAndSetsTheManagersFlag) {
    Rig r;
    // Searches the tree anew on each call, because a change in the sheet can rebuild its views and
    // leave an earlier pointer dangling. If no toggle carries the key, the cast yields null and
    // the answer is false, the same as for a switch that is off.
    const auto voiceOn = [&] {
        const auto* t = dynamic_cast<const ToggleView*>([&]() -> const View* {
            const View* found = nullptr;
            const std::function<void(const View&)> walk = [&](const View& v) {
                if (const ControlView* c = v.asControl(); c && c->key() == Sheet::kVoiceKey) found = &v;
                for (const auto& child : v.children()) walk(*child);
            };
            walk(*r.host.root());
            return found;
        }());
        return t && t->isOn();
    };
    EXPECT_FALSE(voiceOn());
    r.tap(Sheet::kVoiceKey);
    EXPECT_TRUE(r.coop->isVoiceMicEnabled());
    EXPECT_TRUE(r.coop->isSessionActive()) << "switching voice on opens the room";
    EXPECT_TRUE(voiceOn());
    EXPECT_TRUE(r.shows("3D Proximity Voice LIVE · Room NYC-6AVE (0 peers)"));
    r.tap(Sheet::kVoiceKey);
    EXPECT_FALSE(r.coop->isVoiceMicEnabled());
    EXPECT_FALSE(voiceOn());
    // Switching voice off only mutes the microphone. The room that switching on had opened stays
    // active, and the status line says so.
    EXPECT_TRUE(r.shows("Room NYC-6AVE Active · Mic Muted"));
}

TEST(CoopSheet, TheBotPreviewAddsSquadRows) {
    Rig r;
    r.tap(Sheet::kBotsKey);
    // The local player plus two preview bots makes 3 of 4. The second press below removes both and
    // the counter returns to 1.
    EXPECT_TRUE(r.shows("ACTIVE SQUADMATES (3/4)"));
    for (const char* s : {"TIVRA-M134", "WARTHOG SEAT 1", "ZEDRA-CORE", "6TH AVE"}) EXPECT_TRUE(r.shows(s)) << s;
    r.tap(Sheet::kBotsKey);
    EXPECT_TRUE(r.shows("ACTIVE SQUADMATES (1/4)"));
    EXPECT_FALSE(r.shows("TIVRA-M134"));
}

TEST(CoopSheet, SquadmateLocationTags) {
    struct Case {
        bool indoors;
        int64_t seat;
        const char* tag;
    };
    // The order of the rules shows in the cases: indoors wins even with seat 2 taken, any negative
    // seat means on foot, and seat 0 is a real seat, so the test for a seat must be "at least 0"
    // and not "above 0".
    for (const Case c : {Case{true, 2, "MERCY LOBBY"}, Case{true, -1, "MERCY LOBBY"}, Case{false, -1, "6TH AVE"},
                         Case{false, -7, "6TH AVE"}, Case{false, 0, "WARTHOG SEAT 0"}, Case{false, 2, "WARTHOG SEAT 2"}}) {
        KivRemoteCoopAvatarV1170 a;
        a.isIndoorsMercy = c.indoors;
        a.inWarthogSeat = c.seat;
        EXPECT_EQ(Sheet::locationTag(a), c.tag) << c.indoors << " " << c.seat;
    }
    // The argument counts the other players, and the text adds the local one: 0 gives 1/4 and 3
    // gives 4/4.
    EXPECT_EQ(Sheet::squadCounterText(0), "ACTIVE SQUADMATES (1/4)");
    EXPECT_EQ(Sheet::squadCounterText(3), "ACTIVE SQUADMATES (4/4)");
}

TEST(CoopSheet, TheMapTabListsFlagshipsAndDeploys) {
    Rig r;
    // The parts of the tab switch have the switch's key plus a dot and their index, so ".1" is the
    // map tab.
    r.tap(key(Sheet::kModeKey) + ".1");
    EXPECT_EQ(r.sheet->selectedTab(), 1);
    const auto flagships = KivUGCVaultStorageV1175::flagshipRaidPacks();
    // Fatal on purpose: flagships[1] is read below and the later counts of 3 rest on this size.
    ASSERT_EQ(flagships.size(), 3u);
    for (const Map& m : flagships) {
        EXPECT_TRUE(r.shows(m.title)) << m.id;
        EXPECT_EQ(r.labelOf(Sheet::deployKey(m.id)), std::vector<std::string>{"Deploy Live on 6th Ave"}) << m.id;
    }
    EXPECT_TRUE(r.shows("Midtown 6th Ave · by DRUMVEIL-HQ · 4 tactical props"));
    EXPECT_EQ(r.count("Public"), 3u);
    EXPECT_TRUE(r.shows("Flagship + Local Vault Ready"));
    EXPECT_FALSE(r.controlKeys().contains(key(Sheet::kClearKey)));

    // The second map is used, not the first, so a card that deployed whichever map heads the list
    // would fail here.
    const Map& second = flagships[1];
    // The second round presses a button that already reads as active. It must still deploy and
    // call back, taking the list from one entry to two, while the number of active buttons stays
    // at one.
    for (const size_t times : {1u, 2u}) {
        r.tap(Sheet::deployKey(second.id));
        ASSERT_EQ(r.deployed.size(), times) << "every press deploys and calls back";
        EXPECT_EQ(r.deployed.back().id, second.id);
        // The callback has to deliver the whole map, placements included, since the receiver puts
        // out the props from it.
        EXPECT_EQ(r.deployed.back().placements, second.placements);
        EXPECT_EQ(r.labelOf(Sheet::deployKey(second.id)), std::vector<std::string>{"Active on 6th Ave ✓"});
        EXPECT_EQ(r.count("Active on 6th Ave ✓"), 1u);
        EXPECT_TRUE(r.shows("Deployed 'ConEd Blackout Convoy Gauntlet' (3 live props on 6th Ave)"));
        EXPECT_TRUE(r.controlKeys().contains(key(Sheet::kClearKey)));
    }
    // Clear undoes the display state as well: the three cards offer deployment again and the Clear
    // button itself goes away.
    r.tap(Sheet::kClearKey);
    EXPECT_EQ(r.deployed.size(), 2u) << "Clear calls nothing back";
    EXPECT_EQ(r.count("Deploy Live on 6th Ave"), 3u);
    EXPECT_TRUE(r.shows("Cleared custom UGC props"));
    EXPECT_FALSE(r.controlKeys().contains(key(Sheet::kClearKey)));
}

TEST(CoopSheet, AnyTabButTheFirstShowsTheBrowser) {
    Rig r;
    // Covers an index just past the last tab, a negative one and a far one: anything but 0 falls
    // to the map browser, so a stray value does not leave the sheet blank.
    for (const int tab : {1, 2, -1, 99}) {
        r.sheet->setSelectedTab(tab);
        EXPECT_TRUE(r.shows("Flagship + Local Vault Ready")) << tab;
        EXPECT_FALSE(r.shows("ACTIVE SQUADMATES (1/4)")) << tab;
    }
    r.sheet->setSelectedTab(0);
    EXPECT_TRUE(r.shows("ACTIVE SQUADMATES (1/4)"));
}

TEST(CoopSheet, AMapSavedTwiceShowsOneCardAndOneActiveButton) {
    // Both copies share the id "user_map" and differ in title and creation time, so the title
    // tells which one a card came from.
    Map older = KivUGCVaultStorageV1175::flagshipRaidPacks()[0];
    older.id = "user_map";
    older.title = "Older Copy";
    older.syncedToCloudKit = false;
    older.createdISO = "2025-01-01T00:00:00Z";
    Map newer = older;
    newer.title = "Newer Copy";
    newer.createdISO = "2026-12-13T18:11:36Z";
    Rig r(std::nullopt, [&](const std::filesystem::path& folder) {
        // Two files carrying one id, as a copied or renamed vault file leaves them.
        std::filesystem::create_directories(folder);
        KivUGCVaultStorageV1175::saveLocally(older, folder);
        // saveLocally names the file after the map's id, so the second save would overwrite the
        // first. Moving the older file aside in between is what leaves two files with one id.
        std::filesystem::rename(folder / "user_map.json", folder / "a-copy.json");
        KivUGCVaultStorageV1175::saveLocally(newer, folder);
    });
    r.sheet->setSelectedTab(1);
    // The sum accepts either copy as the one shown and fails only when both or neither appear.
    EXPECT_EQ(r.count("Newer Copy") + r.count("Older Copy"), 1u) << "one card per map id";
    // The deploy key is built from the id, so two cards for one id would share a key and both turn
    // active after this press.
    r.tap(Sheet::deployKey("user_map"));
    EXPECT_EQ(r.count("Active on 6th Ave ✓"), 1u);
}

TEST(CoopSheet, DoneAndEscapeAskTheHostToClose) {
    Rig r;
    r.tap(Sheet::kDoneKey);
    EXPECT_EQ(r.dismissed, 1);
    // A true result means the sheet took the cancel; the count below shows that it reached the
    // same callback as Done.
    EXPECT_TRUE(r.host.cancel());
    EXPECT_EQ(r.dismissed, 2);
    // Closing is the host's business: the lobby and the deployed map are left alone.
    r.coop->startCoopLobby();
    r.ugc->deployMapLive(KivUGCVaultStorageV1175::flagshipRaidPacks()[0]);
    r.tap(Sheet::kDoneKey);
    EXPECT_TRUE(r.coop->isSessionActive());
    EXPECT_TRUE(r.ugc->activeDeployedMapID().has_value());
}

// What takes the pointer where: every control lies whole inside the sheet and is the one a press at its
// centre picks; the cards and titles take presses without being controls; beside the sheet nothing does
// (it is modal: presses there are swallowed, not passed to the board).
TEST(CoopSheet, HitTesting) {
    // setUp brings a fresh rig into the state under test, and controls lists exactly the keys that
    // state may offer.
    struct Case {
        const char* name;
        std::function<void(Rig&)> setUp;
        std::set<std::string> controls;
    };
    const auto coopKeys = std::set<std::string>{key(Sheet::kDoneKey), key(Sheet::kModeKey) + ".0", key(Sheet::kModeKey) + ".1",
                                                key(Sheet::kRoomFieldKey), key(Sheet::kLobbyKey), key(Sheet::kVoiceKey), key(Sheet::kBotsKey)};
    // Done, the two tab parts and three deploy buttons make six keys, and a deployed map adds
    // Clear as the seventh.
    const auto mapKeys = [](bool clear) {
        std::set<std::string> keys{key(Sheet::kDoneKey), key(Sheet::kModeKey) + ".0", key(Sheet::kModeKey) + ".1"};
        for (const Map& m : KivUGCVaultStorageV1175::flagshipRaidPacks()) keys.insert(Sheet::deployKey(m.id));
        if (clear) keys.insert(key(Sheet::kClearKey));
        return keys;
    };
    const Case cases[] = {
        {"co-op tab", [](Rig&) {}, coopKeys},
        {"co-op tab with the bot preview", [](Rig& r) { r.coop->toggleSoloConvoyBotPreview(); }, coopKeys},
        {"map tab", [](Rig& r) { r.sheet->setSelectedTab(1); }, mapKeys(false)},
        {"map tab with a deployed map",
         [](Rig& r) {
             r.sheet->setSelectedTab(1);
             r.ugc->deployMapLive(KivUGCVaultStorageV1175::flagshipRaidPacks()[2]);
         },
         mapKeys(true)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Rig r;
        c.setUp(r);
        // Compared as whole sets, so a control too many fails as well as one too few. A new
        // control on the sheet has to be added to the tables above.
        EXPECT_EQ(r.controlKeys(), c.controls);
        const Rect sheet = dynamic_cast<const SheetHostView*>(r.host.root())->sheetFrame();
        for (const ControlInfo& listed : r.host.controls()) {
            // A control below the visible part is scrolled into view first.
            ControlInfo info = listed;
            // The scroll distance is the overhang plus 20 points of room. With the sheet ending at
            // 660 and a control at 700, it asks for 60, which puts the control's bottom edge at
            // 640. The frame is then read again, since the listed one tells where the control was
            // before.
            if (info.frame.maxY() > sheet.maxY()) {
                r.host.scroll(sheet.center(), info.frame.maxY() - sheet.maxY() + 20.0);
                info = r.host.control(listed.key).value();
            }
            // The half point of slack absorbs rounding in the layout at the right and bottom
            // edges.
            EXPECT_TRUE(sheet.contains(info.frame.center()) && info.frame.maxX() <= sheet.maxX() + 0.5 && info.frame.maxY() <= sheet.maxY() + 0.5)
                << info.key << " lies outside the sheet";
            EXPECT_TRUE(r.host.pointerDown(info.frame.center()));
            EXPECT_EQ(r.host.interaction().pressedKey, std::optional(info.key));
            // Cancelled, not released: a release would run the control's action, and pressing
            // Done, a tab or the lobby button would change the sheet under the controls still to
            // be checked.
            r.host.pointerCancelled();
        }
        // The sheet's own surface takes presses but presses nothing; so does the dimmed window around it.
        for (const Point p : {Point{sheet.minX() + 4.0, sheet.minY() + 4.0}, Point{sheet.midX(), sheet.maxY() - 3.0},
                              Point{sheet.minX() - 10.0, sheet.midY()}, Point{5.0, 5.0}}) {
            // Both results matter: true says the press was taken and does not fall through to what
            // lies behind, and the empty key says that no control reacted to it.
            EXPECT_TRUE(r.host.pointerDown(p)) << p.x << "," << p.y;
            EXPECT_FALSE(r.host.interaction().pressedKey.has_value()) << p.x << "," << p.y;
            r.host.pointerCancelled();
        }
    }
}

// Every prominent button of both tabs keeps its tint, and its label reads on it at 4.5 : 1 or better,
// measured on the rendered pixels: the label is what the tint encloses, its ink the pixel farthest from
// the tint.
TEST(CoopSheet, ProminentButtonLabelsReadOnTheirTints) {
    const auto onMaps = [](Rig& r) { r.sheet->setSelectedTab(1); };
    // name doubles as the label the button must carry. key is a function because the deploy keys
    // come from flagship ids that are read through the rig.
    const struct {
        const char* name;
        std::function<std::string(Rig&)> key;
        Color tint;
        std::function<void(Rig&)> setUp;
    } cases[] = {
        {"Host / Join Room", [](Rig&) { return key(Sheet::kLobbyKey); }, Color::cyan(), [](Rig&) {}},
        {"Stop Lobby", [](Rig&) { return key(Sheet::kLobbyKey); }, Color::red(), [](Rig& r) { r.tap(Sheet::kLobbyKey); }},
        {"Done", [](Rig&) { return key(Sheet::kDoneKey); }, Color::blue(), [](Rig&) {}},
        {"Deploy Live on 6th Ave", [](Rig& r) { return Sheet::deployKey(r.flagshipID(0)); }, Color::orange(), onMaps},
        {"Active on 6th Ave ✓", [](Rig& r) { return Sheet::deployKey(r.flagshipID(1)); }, Color::green(),
         [](Rig& r) {
             r.sheet->setSelectedTab(1);
             r.tap(Sheet::deployKey(r.flagshipID(1)));
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Rig r;
        c.setUp(r);
        const std::string k = c.key(r);
        // Makes sure the button is in the intended state before its colour is measured, as Host
        // and Stop share one key but not one tint.
        ASSERT_EQ(r.labelOf(k), std::vector<std::string>{c.name});
        // A button below the visible part of the sheet is scrolled into view first.
        const Rect sheet = dynamic_cast<const SheetHostView*>(r.host.root())->sheetFrame();
        if (const auto listed = r.host.control(k); listed && listed->frame.maxY() > sheet.maxY()) {
            r.host.scroll(sheet.center(), listed->frame.maxY() - sheet.maxY() + 20.0);
        }
        // The same scale goes to the renderer and to the measurement, which needs it to turn the
        // control's frame from points into pixels: a left edge at 100 points lies at pixel 200.
        constexpr double kScale = 2.0;
        const Image image = r.host.render(kScale).converted(PixelOrder::bgra, AlphaMode::opaque);
        // Looked up after the scroll, so the frame matches the place where the button was drawn in
        // the image.
        const auto control = r.host.control(k);
        ASSERT_TRUE(control);
        const auto reading = testsupport::measureLabelOnFill(image, control->frame, kScale, {testsupport::rgb8(c.tint)});
        // An empty reading means the expected tint was not found with a label on it, so a button
        // that lost its colour fails here, before any contrast is judged.
        ASSERT_TRUE(reading) << "no label on the tint " << testsupport::describe(testsupport::rgb8(c.tint));
        EXPECT_GE(reading->contrast, 4.5) << "ink " << testsupport::describe(reading->ink) << " on " << testsupport::describe(reading->fill);
    }
}

TEST(CoopSheet, WritesPreviews) {
    const auto folder = std::filesystem::path(VELLAM_BINARY_DIR) / "coop-previews";
    std::filesystem::create_directories(folder);
    struct Preview {
        const char* name;
        std::function<void(Rig&)> setUp;
    };
    const Preview previews[] = {
        {"sheet-coop-new", [](Rig&) {}},
        {"sheet-coop-lobby-voice-bots",
         [](Rig& r) {
             // Voice goes on first and opens the room by itself, so the picture shows a live lobby
             // without a press on its button. The tap on the room field puts the field into its
             // editing state.
             r.coop->setVoiceMicEnabled(true);
             r.coop->toggleSoloConvoyBotPreview();
             r.tap(Sheet::kRoomFieldKey);
         }},
        {"sheet-maps", [](Rig& r) { r.sheet->setSelectedTab(1); }},
        {"sheet-maps-deployed",
         [](Rig& r) {
             r.sheet->setSelectedTab(1);
             r.tap(Sheet::deployKey(r.flagshipID(1)));
         }},
    };
    for (const Preview& p : previews) {
        Rig r;
        p.setUp(r);
        Image image = r.host.render(2.0).converted(PixelOrder::bgra, AlphaMode::opaque);
        // Only the writing is checked. The pictures are compared with nothing, so a change in
        // looks passes here and is left to the person viewing them.
        EXPECT_TRUE(writePNG(image, folder / (std::string(p.name) + ".png"))) << p.name;
    }
}

}  // namespace
}  // namespace coopsheettests
