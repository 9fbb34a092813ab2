// Every text the game window, the two-device banners, the store pack and the poster show, in each of the
// four languages, read as the program draws it (the toolkit's DrawnTextTrace) or writes it, and scanned
// for what this system does not have: other platforms' services, stores and devices, and gestures of a
// touch screen or a shaken device. The window is played through whole matches of every party preset,
// the language changing with every throw.
#include "RootViewRig.hpp"

#include "VellamoorCore/Render/VellamoorRetinaPosterCompositor.hpp"
#include "VellamoorCore/SharePlay/SharePlayCoordinator.hpp"
#include "VellamoorCore/StoreMedia/VellamoorSubmissionMediaForge.hpp"
#include "VellamoorCore/World/GameVocabulary.hpp"

#include "Platform/Audio/AudioOutput.hpp"
#include "Platform/Core/Files/OpenFolder.hpp"
#include "Platform/Core/Json.hpp"
#include "Platform/Draw2D/Font.hpp"
#include "Platform/GroupSession/InProcessGroupTransport.hpp"
#include "Platform/GroupSession/Tests/GroupTestSupport.hpp"
#include "Platform/Video/VideoWriter.hpp"
#include "Support/ScopedEnvironment.hpp"
#include "Support/ScratchFolder.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <vector>

// Named: test files are compiled together in batches, and helpers keep to their own file.
namespace showntextscantests {
namespace {

using plat::draw2d::DrawnTextTrace;

// ---- What this system does not have -----------------------------------------------------------------

struct Term {
    std::string_view word;
    bool stem = false;  // any ending may follow (inflected Hindi verbs)
};

// The services, stores and devices of the platform the game was first made for, as a player would read
// them in any of the four languages (Hindi writes some in Devanagari). Two devices play here over the
// local network with a group key, scores and maps live in the record store, and the board is drawn
// with Vulkan on Linux.
constexpr Term kOtherPlatforms[] = {
    {"FaceTime"}, {"SharePlay"}, {"Share Play"}, {"GroupActivities"}, {"Group Activities"}, {"iCloud"}, {"CloudKit"},
    {"Game Center"}, {"GameCenter"}, {"GameKit"}, {"App Store"}, {"AppStore"}, {"App Store Connect"}, {"TestFlight"},
    {"Apple"}, {"Mac"}, {"Macs"}, {"MacBook"}, {"macOS"}, {"Mac OS"}, {"OS X"}, {"iOS"}, {"iPadOS"}, {"iPad"}, {"iPads"},
    {"iPhone"}, {"iPhones"}, {"iPod"}, {"visionOS"}, {"Vision Pro"}, {"watchOS"}, {"tvOS"}, {"Apple TV"},
    {"Apple Watch"}, {"AirPlay"}, {"AirDrop"}, {"iMessage"}, {"Siri"}, {"Multipeer"}, {"ReplayKit"}, {"Core Haptics"},
    {"Core ML"}, {"Neural Engine"}, {"Metal"}, {"MetalFX"}, {"Retina"}, {"ProMotion"}, {"Face ID"}, {"Touch ID"},
    {"Apple Pencil"}, {"Digital Crown"}, {"Dynamic Island"}, {"TrueDepth"}, {"LiDAR"}, {"ARKit"}, {"Xcode"},
    {"SwiftUI"}, {"शेयरप्ले"}, {"फेसटाइम"}, {"आईक्लाउड"}, {"ऐप स्टोर"}, {"आईफोन"}, {"आईपैड"}, {"मैक"}, {"ऐपल"},
};

// Gestures of a touch screen or a moving device. Here dice are thrown with Space, the roll button (a
// click), a flick of the mouse on the board or a spoken command; touches never reach the game, and
// nothing senses a shake. Words for sliding or swiping are no fault: the mouse's flick is one. Nor is
// "pinch": a two-finger touchpad pinch resizes the facecam bubble.
constexpr Term kMissingGestures[] = {
    // English
    {"tap"}, {"taps"}, {"tapped"}, {"tapping"}, {"double-tap"}, {"shake"}, {"shakes"}, {"shaking"}, {"touch"},
    {"touches"}, {"touchscreen"}, {"touch screen"},
    // Spanish
    {"toca"}, {"tocar"}, {"tócalo"}, {"agita"}, {"agitar"}, {"sacude"}, {"sacudir"}, {"táctil"},
    // Portuguese
    {"toque"}, {"toques"}, {"agite"}, {"sacuda"}, {"chacoalhe"}, {"tela sensível ao toque"},
    // Hindi
    {"टैप", true}, {"हिलाए", true}, {"हिलाक", true}, {"हिलाओ", true}, {"छुए", true}, {"छूए", true}, {"छूक", true},
    {"टच", true},
};

// The code point starting at `text[i]` (U+FFFD for a broken sequence).
char32_t codePointAt(std::string_view text, size_t i) {
    const auto b = static_cast<unsigned char>(text[i]);
    const int length = b < 0x80 ? 1 : (b >> 5) == 0x6 ? 2 : (b >> 4) == 0xE ? 3 : (b >> 3) == 0x1E ? 4 : 0;
    if (length == 0 || i + size_t(length) > text.size()) return 0xFFFD;
    if (length == 1) return b;
    char32_t c = b & (0x7F >> (length + 1));
    for (int k = 1; k < length; ++k) c = (c << 6) | (static_cast<unsigned char>(text[i + size_t(k)]) & 0x3F);
    return c;
}

// Letters, digits and the marks of the scripts the game writes: what a word is made of.
bool isWordCharacter(char32_t c) {
    return (c < 0x80 && (std::isalnum(static_cast<int>(c)) != 0)) || (c >= 0xC0 && c <= 0x24F && c != 0xD7 && c != 0xF7) ||
           (c >= 0x900 && c <= 0x97F);
}

// True when `term` stands in `upper` at `at` as a word of its own (or the start of one, for a stem).
bool standsAlone(std::string_view upper, size_t at, const Term& term, size_t termLength) {
    if (at > 0) {
        size_t start = at - 1;
        while (start > 0 && (static_cast<unsigned char>(upper[start]) & 0xC0) == 0x80) --start;
        if (isWordCharacter(codePointAt(upper, start))) return false;
    }
    const size_t end = at + termLength;
    return term.stem || end >= upper.size() || !isWordCharacter(codePointAt(upper, end));
}

// The terms of `list` that `text` says, whatever their case.
std::vector<std::string> termsIn(std::string_view text, std::span<const Term> list) {
    const std::string upper = plat::draw2d::upperCased(text);
    std::vector<std::string> found;
    for (const Term& term : list) {
        const std::string needle = plat::draw2d::upperCased(term.word);
        for (size_t at = upper.find(needle); at != std::string::npos; at = upper.find(needle, at + 1)) {
            if (standsAlone(upper, at, term, needle.size())) {
                found.emplace_back(term.word);
                break;
            }
        }
    }
    return found;
}

// Texts gathered from one source, each with where it was shown, and what the scan found in them.
class ShownTexts {
public:
    void add(const std::string& where, std::string_view text) {
        if (!seen_.insert(where + '\x1f' + std::string(text)).second) return;
        ++count_;
        for (const std::span<const Term> list : {std::span<const Term>(kOtherPlatforms), std::span<const Term>(kMissingGestures)}) {
            for (const std::string& term : termsIn(text, list)) {
                findings_.push_back(where + ": \"" + std::string(text) + "\" says \"" + term + "\"");
            }
        }
    }
    void add(const std::string& where, const std::vector<std::string>& texts) {
        for (const std::string& text : texts) add(where, text);
    }
    size_t count() const { return count_; }

    // One failure listing every finding.
    void expectNoFinding() const {
        std::string all;
        for (const std::string& f : findings_) all += "\n  " + f;
        EXPECT_TRUE(findings_.empty()) << findings_.size() << " texts name what this system does not have:" << all;
    }

private:
    std::set<std::string> seen_;
    std::vector<std::string> findings_;
    size_t count_ = 0;
};

TEST(ShownTextScan, TheScanFindsEachKindOfTermAsAWordInAnyCase) {
    struct Case {
        std::string_view text;
        std::vector<std::string> services, gestures;
    };
    const Case cases[] = {
        {"Start a FaceTime call to play remotely via SharePlay", {"FaceTime", "SharePlay"}, {}},
        {"TAP, FLICK OR SHAKE TO ROLL", {}, {"tap", "shake"}},
        {"Dado Clásico 1–6 · Toca o Desliza", {}, {"toca"}},
        {"TOQUE OU DESLIZE", {}, {"toque"}},
        {"पासा फेंकने के लिए टैप या स्वाइप करें", {}, {"टैप"}},
        {"Agita el teléfono · Sacuda o celular · फ़ोन को हिलाएँ", {}, {"agita", "sacuda", "हिलाए"}},
        {"दो खिलाड़ी शेयरप्ले पर खेलें", {"शेयरप्ले"}, {}},
        {"Searching Mac & iPad Squadmates…", {"Mac", "iPad"}, {}},
        {"Synced live to CloudKit Public Vault!", {"CloudKit"}, {}},
        // Words that only contain a term are no finding.
        {"Macro lens · Metallic idol · untapped · Shaker · Retinal", {}, {}},
        {"Space, the roll button or a mouse flick · Two-Device Table Ready!", {}, {}},
        {"Clic, Desliza, Espacio · क्लिक, स्वाइप करें · Clique, Deslize", {}, {}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(termsIn(c.text, kOtherPlatforms), c.services) << c.text;
        EXPECT_EQ(termsIn(c.text, kMissingGestures), c.gestures) << c.text;
    }
}

// ---- The game window ----------------------------------------------------------------------------------

// The co-op sheet's services with a group of its own on an in-process hub and a key, so the lobby opens.
struct CoopServices {
    vellamtest::ScratchFolder vault{"shown_text_coop"};
    plat::MainQueue queue;
    plat::NullAudioOutput output;
    std::shared_ptr<plat::InProcessGroupHub> hub = plat::InProcessGroupHub::make();
    std::unique_ptr<KivLiveMultipeerCoopManagerV1170> coop;
    std::unique_ptr<KivCloudKitUGCBrowserStoreV1175> ugc;

    CoopServices() {
        KivLiveMultipeerCoopManagerV1170::Dependencies d;
        d.queue = &queue;
        d.makeService = [hub = hub](plat::MainQueue& q) {
            return std::make_unique<plat::GroupSessionService>(
                std::make_unique<plat::InProcessGroupTransport>(hub, "a group key of the test room"),
                std::string(KivLiveMultipeerCoopManagerV1170::serviceType), q);
        };
        d.voiceEngine = std::make_unique<KivLive3DProximityVoiceEngineV1170>(output.mixer(), nullptr);
        d.computerName = "Scan-Host";
        d.absoluteTime = [] { return 1.0; };
        coop = std::make_unique<KivLiveMultipeerCoopManagerV1170>(std::move(d));
        KivCloudKitUGCBrowserStoreV1175::Dependencies store;
        store.queue = &queue;
        store.vaultDirectory = vault.path();
        store.openPublicDatabase = [] { return std::unique_ptr<plat::RecordStore>(); };
        store.hasAccount = [] { return false; };
        ugc = std::make_unique<KivCloudKitUGCBrowserStoreV1175>(std::move(store));
    }
    ~CoopServices() { coop->stopCoopLobby(); }
    void attach(VellamoorRootView& view) {
        view.setCoopSheetFactory([this](KivGloamfallCoopAndUGCSheetV1175::DeployCallback deploy, std::function<void()> dismiss) {
            return std::make_unique<KivGloamfallCoopAndUGCSheetV1175>(*coop, *ugc, std::move(deploy), std::move(dismiss));
        });
    }
};

// The window's 2-D layer as it is handed to the renderer (pop-ups, HUD, sheet, creator overlay), every
// text it draws added under `where`.
void drawWindow(roottest::RootViewRig& r, ShownTexts& shown, const std::string& where) {
    DrawnTextTrace trace;
    r.view.overlayImage(int(roottest::RootViewRig::kWidth), int(roottest::RootViewRig::kHeight));
    shown.add(where, trace.texts());
}

std::string languageName(VellamLanguage language) { return std::string(rawValue(language)); }

// A text with its digits as '#': a step count or a share of the odds that moves is no new text.
std::string shapeOf(std::string text) {
    for (char& c : text) {
        if (c >= '0' && c <= '9') c = '#';
    }
    return text;
}

// Decides when the layer is worth drawing for the scan: when the HUD's state or the pop-ups hold a text
// of a shape not met before, or a seat's turn, the die or the language is new (drawing the window at
// every step of whole matches, or laying it out to read it, would take minutes).
class NewTextWatch {
public:
    bool showsSomethingNew(VellamoorSessionController& session) {
        const VellamHUDStateSnapshot& s = session.hudState();
        bool fresh = false;
        const auto meet = [&](std::string key) { fresh = shapes_.insert(std::move(key)).second || fresh; };
        for (const std::string* text : {&s.calloutText, &s.lastTurnSummary, &s.leadSummaryText, &s.prophecyRhyme}) meet(shapeOf(*text));
        meet("winner " + s.winnerName.value_or(""));
        meet("turn " + std::to_string(s.activePlayerIdx) + (s.canRollNow ? " rolls " : " waits ") +
             std::to_string(static_cast<int>(s.activeDie)) + " " + languageName(s.language));
        for (const auto& popup : session.juice().popups()) meet(shapeOf(popup.text));
        return fresh;
    }

private:
    std::set<std::string> shapes_;
};

TEST(ShownTextScan, TheWindowInEveryLanguageSaysOnlyWhatThisSystemHas) {
    roottest::RootViewRig r;
    CoopServices coop;
    coop.attach(r.view);
    ShownTexts shown;
    VellamoorSessionController& session = r.session();

    const auto inEveryLanguage = [&](const std::string& where) {
        for (VellamLanguage language : kAllVellamLanguages) {
            session.setLanguage(language);
            session.syncPublishedHUD();
            drawWindow(r, shown, where + " (" + languageName(language) + ")");
        }
    };

    inEveryLanguage("the first board");
    for (VellamStageNotice notice : {VellamStageNotice::noVulkanDevice, VellamStageNotice::undrawableWindow}) {
        r.view.setStageNotice(notice, "the machine's own words");
        inEveryLanguage("the empty stage");
    }
    r.view.setStageNotice(VellamStageNotice::none);

    // The party sheet, then its invitation to play on two devices with no group key set (the default).
    session.setShowPartySheet(true);
    inEveryLanguage("the party sheet");
    r.tap(VellamoorRootView::kSheetSharePlayKey);
    r.rig.queue.runPending();
    inEveryLanguage("the party sheet after the two-device invitation");

    // The co-op sheet on both tabs, its lobby closed and open.
    r.tap(VellamoorRootView::kSheetCoopKey);
    inEveryLanguage("the co-op sheet");
    r.tap(KivGloamfallCoopAndUGCSheetV1175::kLobbyKey);
    coop.queue.runPending();
    inEveryLanguage("the co-op sheet with its lobby open");
    r.tap(std::string(KivGloamfallCoopAndUGCSheetV1175::kModeKey) + ".1");
    inEveryLanguage("the raid maps");
    r.tap(KivGloamfallCoopAndUGCSheetV1175::kDoneKey);

    // Every party preset played to its winner as players play it: the throws of people at this screen
    // by Space, the computer seats by themselves, at 15 frames a second (a slow machine's rate); the
    // language changes with every throw. The layer is drawn whenever it may show a text not met before.
    NewTextWatch watch;
    for (const VellamPartyPreset& preset : VellamoorRootView::partyPresets()) {
        const std::string match(preset.title);
        session.setShowPartySheet(true);
        r.view.overlayImage(int(roottest::RootViewRig::kWidth), int(roottest::RootViewRig::kHeight));
        r.tap(VellamoorRootView::presetKey(preset.title));
        int64_t throws = 0;
        bool won = false;
        for (int frame = 0; frame < 60 * 60 * 15 && !won; ++frame) {
            VellamoorWorld& world = session.world();
            won = world.turnPhase.is<VellamTurnPhase::MatchVictory>();
            if (session.canRollNow() && world.turnPhase.is<VellamTurnPhase::AwaitingRoll>()) {
                session.setLanguage(kAllVellamLanguages[size_t(throws++ % 4)]);
                r.view.keyDown(VellamKeyDownEvent{SDL_SCANCODE_SPACE});
            }
            session.stepFrame(1.0f / 15.0f);
            r.rig.queue.runPending();
            if (watch.showsSomethingNew(session)) drawWindow(r, shown, match + " (" + languageName(session.language()) + ")");
        }
        ASSERT_TRUE(won) << match << ": no winner after an hour of play";
        inEveryLanguage(match + ", won");
    }
    EXPECT_GT(shown.count(), 200u) << "the scan read too few texts to speak for the window";
    shown.expectNoFinding();
}

// ---- The two-device banners ----------------------------------------------------------------------------

// Each outcome of an invitation to play on two devices, as the coordinator words it for the party sheet.
TEST(ShownTextScan, EveryTwoDeviceBannerSaysWhatThisSystemDoes) {
    ShownTexts shown;
    constexpr std::string_view kActivity = VellamoorSharePlayActivity::activityIdentifier;
    const auto banner = [](const VellamoorSharePlayCoordinator& c) { return c.statusBanner().value_or(""); };

    // Set up from the environment, as the game is: no key (the default), and a key with a setting that
    // cannot be used.
    struct Setting {
        const char* where;
        const char* key;
        const char* iface;
    };
    for (const Setting& s : {Setting{"no group key", nullptr, nullptr}, Setting{"a card that is not there", "a-long-enough-group-key", "wlan9"},
                             Setting{"a key too short", "too-short", nullptr}}) {
        testsupport::ScopedEnvironment environment;
        environment.set(plat::GroupSessionService::kGroupKeyVariable, s.key);
        environment.set(plat::GroupSessionService::kInterfaceVariable, s.iface);
        plat::MainQueue queue;
        VellamoorSharePlayCoordinator coordinator(plat::GroupSessionService::fromEnvironment(std::string(kActivity), queue));
        coordinator.startSharePlayMatch(5, VellamRulesetMode::classicPure);
        shown.add(s.where, banner(coordinator));
    }
    {
        plat::MainQueue queue;
        VellamoorSharePlayCoordinator coordinator(std::make_unique<plat::GroupSessionService>(
            std::make_unique<grouptest::RefusingTransport>("the local network cannot be reached"), std::string(kActivity), queue));
        coordinator.startSharePlayMatch(1, VellamRulesetMode::classicPure);
        shown.add("a table that could not open", banner(coordinator));
    }
    {
        // Two devices with one key: the table opens, then the network stops under one of them.
        auto hub = plat::InProcessGroupHub::make();
        plat::MainQueue queueA, queueB;
        auto transportB = std::make_unique<plat::InProcessGroupTransport>(hub, "shared group key 1234");
        plat::InProcessGroupTransport& b = *transportB;
        VellamoorSharePlayCoordinator hostDevice(std::make_unique<plat::GroupSessionService>(
            std::make_unique<plat::InProcessGroupTransport>(hub, "shared group key 1234"), std::string(kActivity), queueA));
        VellamoorSharePlayCoordinator guestDevice(
            std::make_unique<plat::GroupSessionService>(std::move(transportB), std::string(kActivity), queueB));
        hostDevice.startSharePlayMatch(7, VellamRulesetMode::elementalVellam);
        shown.add("the table ready", banner(hostDevice));
        for (int i = 0; i < 100 && guestDevice.participantCount() < 2; ++i) {
            queueA.runPending();
            queueB.runPending();
        }
        ASSERT_EQ(guestDevice.participantCount(), 2);
        b.stop("local network failure: poll failed (Bad file descriptor)");
        for (int i = 0; i < 100 && guestDevice.isSharePlayActive(); ++i) queueB.runPending();
        ASSERT_FALSE(guestDevice.isSharePlayActive());
        shown.add("the table stopped", banner(guestDevice));
    }
    EXPECT_EQ(shown.count(), 6u) << "every outcome has a text of its own";
    shown.expectNoFinding();
}

// ---- The store pack and the poster ---------------------------------------------------------------------

// A stand-in for the renderer's frame: the pack lays the HUD and captions over it at the store's sizes.
VellamOffscreenFrame plainFrame(int width, int height) {
    plat::Image image(width, height, plat::PixelOrder::bgra, plat::AlphaMode::opaque);
    std::fill(image.pixels.begin(), image.pixels.end(), uint8_t(70));
    return {std::move(image), 1.0};
}

TEST(ShownTextScan, TheStorePackInEveryLanguageDescribesThisSystem) {
    if (!plat::VideoWriter::encodersAvailable()) GTEST_SKIP() << "no H.264 and AAC encoders in this FFmpeg: no pack is written";
    vellamtest::ScratchFolder folder("shown_text_store_pack");
    ShownTexts shown;
    {
        // The screenshots at their own sizes with the HUD over them, and the trailer's caption cards (all
        // four are made before its first frame; its frames are kept few and small).
        DrawnTextTrace trace;
        VellamoorWorld world(0x5C4EE);
        const VellamTrailerPlan plan{160, 90, 10};
        const VellamoorSubmissionMediaForge::FrameRenderer render = [](int w, int h) { return plainFrame(w, h); };
        VellamoorSubmissionMediaForge::generatePack(world, render, folder.path() / "pack", plan);
        shown.add("the screenshots and trailer", trace.texts());
    }
    // The listing as the pack wrote it.
    const auto bytes = plat::OpenFolder::existing(folder.path() / "pack").readFile(VellamoorSubmissionMediaForge::kMetadataFileName, 1 << 20);
    ASSERT_TRUE(bytes) << "the pack has no listing";
    const plat::json listing = plat::parseJson(std::string_view(reinterpret_cast<const char*>(bytes->data()), bytes->size()));
    ASSERT_EQ(listing.size(), 4u);
    for (const plat::json& locale : listing) {
        for (const auto& [field, value] : locale.items()) {
            shown.add("the listing (" + locale.at("localeCode").get<std::string>() + ") " + field, value.get<std::string>());
        }
    }
    EXPECT_GT(shown.count(), 40u) << "the scan read too few texts to speak for the pack";
    shown.expectNoFinding();
}

TEST(ShownTextScan, ThePosterSaysHowDiceAreThrownHere) {
    ShownTexts shown;
    // The hero kit's poster: the default match after a second, over a frame of the poster's size.
    VellamoorWorld world(0xB0A4Du);
    world.convergeCameraImmediately();
    for (int i = 0; i < 60; ++i) world.step(1.0f / 60.0f);
    const auto& seat = world.players[static_cast<size_t>(world.activePlayerIndex)];
    for (const VellamTacticalDieKind die : VellamEnumTexts<VellamTacticalDieKind>::table.allCases()) {
        for (const bool rhyme : {false, true}) {
            DrawnTextTrace trace;
            const auto poster = VellamoorRetinaPosterCompositor::compositeConsumerHUD(
                *plainFrame(2266, 1488).image, subtitle(world.realm), seat.name, 12, seat.fateSparks,
                VellamEnumTexts<VellamTacticalDieKind>::table.text(die), std::string("A LADDER LIFTS THE PANTHER"),
                rhyme ? std::optional<std::string>(world.jungleProphecyRhyme) : std::nullopt, std::string("35MM"));
            ASSERT_TRUE(poster);
            shown.add("the poster", trace.texts());
        }
    }
    EXPECT_GE(shown.count(), 8u);
    shown.expectNoFinding();
}

}  // namespace
}  // namespace showntextscantests
