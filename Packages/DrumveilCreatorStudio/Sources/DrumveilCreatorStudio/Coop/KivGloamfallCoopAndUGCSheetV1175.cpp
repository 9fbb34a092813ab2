/*
 * Builds a two-tab sheet, a co-op lobby and a browser of community raid maps, and passes its
 * presses on to the co-op manager and the map store. body() reads the current state of both and
 * builds a fresh tree with the selected tab's section alone. The button handlers go through the
 * press methods, which act on the manager or store or call the holder's callbacks. A change
 * announced by either object, or a new tab or room text, ends in notify(), after which body() has
 * to be called again to show it. The sheet itself keeps just the tab, the room text and the
 * callbacks; the rest is read from the two objects.
 */
#include "DrumveilCreatorStudio/Coop/KivGloamfallCoopAndUGCSheetV1175.hpp"

#include "Platform/Draw2D/Draw2D.hpp"

#include <utility>
#include <vector>

using namespace plat::draw2d;

namespace {

constexpr double kPad = KivGloamfallCoopAndUGCSheetV1175::kStandardPadding;
constexpr double kCardRadius = 14.0;
constexpr Font kButtonFont = Font::body().withWeight(FontWeight::semibold);
// The toolkit has no live blur: the ultra-thin material is a faint light veil over the sheet's dark
// background, enough to set each card apart.
constexpr Color kThinMaterial = Color::rgb(1.0, 1.0, 1.0, 0.07);

// The padding comes before the background, so the veil covers the margin too. Clipping to the same
// rounded rectangle keeps contents from showing outside the corners.
Node card(double spacing, std::vector<Node> contents) {
    return vstack(HorizontalAlignment::leading, spacing, std::move(contents))
        .padding(kPad)
        .background(Shape::roundedRectangle(kCardRadius), kThinMaterial)
        .clipShape(Shape::roundedRectangle(kCardRadius));
}

Node line(std::string s, Font font, Color color) { return text(std::move(s), font, color); }

}  // namespace

// ---- Life ----------------------------------------------------------------------------------------------

KivGloamfallCoopAndUGCSheetV1175::KivGloamfallCoopAndUGCSheetV1175(DeployCallback onDeployMap, std::function<void()> onDismiss)
    : KivGloamfallCoopAndUGCSheetV1175(KivLiveMultipeerCoopManagerV1170::shared(), KivCloudKitUGCBrowserStoreV1175::shared(),
                                       std::move(onDeployMap), std::move(onDismiss)) {}

// Keeps only the addresses of the manager and the store, so both must outlive the sheet. Either
// callback may be empty; it is tested before each call.
KivGloamfallCoopAndUGCSheetV1175::KivGloamfallCoopAndUGCSheetV1175(KivLiveMultipeerCoopManagerV1170& coop,
                                                                   KivCloudKitUGCBrowserStoreV1175& ugc, DeployCallback onDeployMap,
                                                                   std::function<void()> onDismiss)
    : coop_(&coop), ugc_(&ugc), onDeployMap_(std::move(onDeployMap)), onDismiss_(std::move(onDismiss)) {
    // Both observers capture `this`, so the sheet must stay at the same address for as long as
    // they are connected.
    coopObserver_ = coop_->observe([this] { notify(); });
    ugcObserver_ = ugc_->observe([this] { notify(); });
}

// The value is stored unchecked: 0 shows the co-op section and any other number the map browser.
// Setting the same tab again still notifies.
void KivGloamfallCoopAndUGCSheetV1175::setSelectedTab(int tab) {
    selectedTab_ = tab;
    notify();
}

// Keeps the text exactly as typed, without trimming or checking it; pressLobby() hands it on in
// that form.
void KivGloamfallCoopAndUGCSheetV1175::setRoomInput(std::string text) {
    roomInput_ = std::move(text);
    notify();
}

// ---- Texts ---------------------------------------------------------------------------------------------

std::string KivGloamfallCoopAndUGCSheetV1175::squadCounterText(size_t remoteAvatarCount) {
    // The one added is the local player, who is not among the remote avatars: none gives "(1/4)",
    // two give "(3/4)".
    return "ACTIVE SQUADMATES (" + std::to_string(remoteAvatarCount + 1) + "/4)";
}

// The order of the tests matters: being indoors wins over a seat, and a negative seat number means
// no seat. An avatar outdoors in seat 0 reads "WARTHOG SEAT 0", with the number shown as stored.
std::string KivGloamfallCoopAndUGCSheetV1175::locationTag(const KivRemoteCoopAvatarV1170& avatar) {
    if (avatar.isIndoorsMercy) return "MERCY LOBBY";
    if (avatar.inWarthogSeat < 0) return "6TH AVE";
    return "WARTHOG SEAT " + std::to_string(avatar.inWarthogSeat);
}

std::string KivGloamfallCoopAndUGCSheetV1175::mapByline(const KivUGCRaidMapRecordV1175& map) {
    return map.district + " · by " + map.authorCallsign + " · " + std::to_string(map.placements.size()) + " tactical props";
}

// The map's id makes each deploy button's key its own, and the same map gets the same key in every
// rebuilt tree. Two maps sharing an id would share a key.
std::string KivGloamfallCoopAndUGCSheetV1175::deployKey(std::string_view mapID) {
    return std::string(kDeployKeyPrefix) + std::string(mapID);
}

// ---- Actions -------------------------------------------------------------------------------------------

void KivGloamfallCoopAndUGCSheetV1175::pressDone() const {
    // Calling an empty std::function throws, so a sheet made without a dismiss callback ignores
    // the press.
    if (onDismiss_) onDismiss_();
}

// The session is asked at the press, not taken from the label last drawn, so the press acts on the
// state as it is now. The room text matters only when starting; stopping ignores it.
void KivGloamfallCoopAndUGCSheetV1175::pressLobby() const {
    if (coop_->isSessionActive()) {
        coop_->stopCoopLobby();
    } else {
        coop_->startCoopLobby(roomInput_);
    }
}

// Sets the state the toggle asks for instead of inverting the current one, so a repeated call with
// the same value asks for the same state.
void KivGloamfallCoopAndUGCSheetV1175::flipVoice(bool enabled) const { coop_->setVoiceMicEnabled(enabled); }

void KivGloamfallCoopAndUGCSheetV1175::pressBots() const { coop_->toggleSoloConvoyBotPreview(); }

void KivGloamfallCoopAndUGCSheetV1175::pressClear() const { ugc_->clearDeployedMap(); }

void KivGloamfallCoopAndUGCSheetV1175::pressDeploy(const KivUGCRaidMapRecordV1175& map) const {
    // A copy: deploying may reload the store's list the map came from.
    const KivUGCRaidMapRecordV1175 deployed = map;
    // The store is told first and the holder second, both with the same copy. The callback does
    // not depend on any result from the store.
    ugc_->deployMapLive(deployed);
    if (onDeployMap_) onDeployMap_(deployed);
}

// ---- The view ------------------------------------------------------------------------------------------

Node KivGloamfallCoopAndUGCSheetV1175::body() {
    // The navigation bar: the title centred, "Done" in the confirmation place at the trailing end.
    Node titleBar = zstack(Alignment::center(),
                           nodes(text(std::string(kTitle), Font::headline()).lineLimit(1),
                                 hstack(VerticalAlignment::center, 8.0,
                                        nodes(spacer(), button(std::string(kDoneKey), borderedLabel("Done", kButtonFont, Color::blue(), true),
                                                               [this] { pressDone(); })))))
                        .padding(EdgeInsets{10.0, 12.0, 10.0, 12.0})
                        .background(Shape::rectangle(), Color::white().opacity(0.04));

    // The order of the titles is the tab numbering: the first is 0, which the section choice below
    // tests for. Reordering them means changing that test too.
    Node picker = segmentedPicker(std::string(kModeKey), "Mode", {"4P Co-Op & 3D Voice", "Community Raid Maps"}, selectedTab_,
                                  Font::body(), [this](int tab) { setSelectedTab(tab); })
                      .padding(EdgeInsets{0.0, kPad, 0.0, kPad});
    // The hidden tab's section is not built at all. The room text survives a switch of tabs
    // because it lives in the sheet, not in the field.
    Node section = selectedTab_ == 0 ? coopLobbySection() : ugcBrowserSection();
    Node content = vstack(HorizontalAlignment::center, 14.0,
                          nodes(std::move(picker), scrollView(std::string(kScrollKey), std::move(section), true)))
                       .padding(EdgeInsets{8.0, 0.0, 0.0, 0.0});

    return vstack(HorizontalAlignment::center, 0.0, nodes(std::move(titleBar), std::move(content)))
        .frame(kMinWidth, kIdealWidth, kMinHeight, kInfinity, Alignment::top());
}

Node KivGloamfallCoopAndUGCSheetV1175::coopLobbySection() {
    KivLiveMultipeerCoopManagerV1170& coop = *coop_;
    // Read once, so the button's label and colour agree within one build.
    const bool active = coop.isSessionActive();

    Node lobbyButton = button(std::string(kLobbyKey),
                              borderedLabel(active ? "Stop Lobby" : "Host / Join Room", kButtonFont, active ? Color::red() : Color::cyan(), true),
                              [this] { pressLobby(); });
    // Each edit goes through setRoomInput(), so the next build gives the field the text just
    // typed. The lobby button beside it sends that same text when it starts a session.
    Node roomRow = hstack(VerticalAlignment::center, 10.0,
                          nodes(textField(std::string(kRoomFieldKey), "Room Code", roomInput_, Font::body(),
                                          [this](std::string s) { setRoomInput(std::move(s)); })
                                    .frame(std::nullopt, 160.0, std::nullopt, std::nullopt, Alignment::leading()),
                                std::move(lobbyButton)));
    Node lobby = card(8.0, nodes(line("4-PLAYER WARTHOG CONVOY · ZERO-CONFIG LAN & WI-FI", Font::caption().withWeight(FontWeight::bold), Color::cyan()),
                                 line(coop.statusText(), Font::subheadline(), Color::secondary()), std::move(roomRow)));

    const bool mic = coop.isVoiceMicEnabled();
    Node voiceRow = hstack(VerticalAlignment::center, 8.0,
                           nodes(label("3D Spatial Proximity Voice (4:1 ADPCM)", mic ? "mic.fill" : "mic.slash.fill", Font::headline(),
                                       mic ? Color::green() : Color::primary()),
                                 spacer(), toggle(std::string(kVoiceKey), mic, [this](bool on) { flipVoice(on); })));
    Node voice = card(10.0, nodes(std::move(voiceRow),
                                  line("Voices pan binaurally to each squadmate's 3D position on 6th Ave and muffle realistically when "
                                       "teammates duck inside Mercy Hospital Lobby.",
                                       Font::caption(), Color::secondary())));

    // A reference to the manager's own list, used for both the counter and the rows, so the two
    // agree within a build: two avatars give "(3/4)" above three rows, the local player's
    // included.
    const auto& avatars = coop.remoteAvatars();
    std::vector<Node> squad;
    squad.push_back(hstack(VerticalAlignment::center, 8.0,
                           nodes(line(squadCounterText(avatars.size()), Font::caption().withWeight(FontWeight::bold), Color::orange())
                                     .lineLimit(1),
                                 spacer(),
                                 button(std::string(kBotsKey),
                                        borderedLabel("Toggle Solo Bot Convoy", Font::caption().withWeight(FontWeight::semibold),
                                                      Color::primary(), false),
                                        [this] { pressBots(); }))));
    const Font nameFont = Font::subheadline().withWeight(FontWeight::semibold);
    const Font tagFont = Font::caption2().withWeight(FontWeight::bold);
    // The local player has a row of their own ahead of the remote ones, and a stock name stands in
    // when the manager has no player name to give.
    squad.push_back(hstack(VerticalAlignment::center, 8.0,
                           nodes(symbol("person.fill.checkmark", nameFont.size, nameFont.weight, Color::green()),
                                 line(coop.gameCenterPlayerName().value_or("You (Squad Leader)"), nameFont, Color::primary()).lineLimit(1),
                                 spacer(), line("LOCAL", tagFont, Color::cyan()).lineLimit(1).fixedSize())));
    // Rows follow the manager's order. Carrying a core changes only the icon and its colour; the
    // place tag comes from locationTag() either way.
    for (const KivRemoteCoopAvatarV1170& a : avatars) {
        squad.push_back(hstack(VerticalAlignment::center, 8.0,
                               nodes(a.carryingConEdCore ? symbol("bolt.circle.fill", nameFont.size, nameFont.weight, Color::cyan())
                                                         : symbol("person.fill", nameFont.size, nameFont.weight, Color::orange()),
                                     line(a.callsign, nameFont, Color::primary()).lineLimit(1), spacer(),
                                     line(locationTag(a), tagFont, Color::secondary()).lineLimit(1).fixedSize())));
    }
    Node squadCard = card(8.0, std::move(squad));

    return vstack(HorizontalAlignment::leading, 14.0, nodes(std::move(lobby), std::move(voice), std::move(squadCard)))
        .padding(EdgeInsets{0.0, kPad, 0.0, kPad});
}

Node KivGloamfallCoopAndUGCSheetV1175::ugcBrowserSection() {
    KivCloudKitUGCBrowserStoreV1175& ugc = *ugc_;
    std::vector<Node> rows;
    // Clear is offered only while a map is deployed. Otherwise an empty node takes its place, so
    // the row is built the same way in both cases.
    Node clear = ugc.activeDeployedMapID()
                     ? button(std::string(kClearKey), borderedLabel("Clear", Font::caption(), Color::primary(), false), [this] { pressClear(); })
                     : Node::none();
    rows.push_back(hstack(VerticalAlignment::center, 8.0,
                          nodes(line(ugc.statusMessage(), Font::caption(), Color::cyan()), spacer(), std::move(clear)))
                       .padding(EdgeInsets{0.0, kPad, 0.0, kPad}));
    // One card per map in the store's order; with no maps the section is just the status row.
    for (const KivUGCRaidMapRecordV1175& map : ugc.maps()) rows.push_back(mapCard(map).padding(EdgeInsets{0.0, kPad, 0.0, kPad}));
    return vstack(HorizontalAlignment::leading, 12.0, std::move(rows)).padding(EdgeInsets{0.0, 0.0, 16.0, 0.0});
}

Node KivGloamfallCoopAndUGCSheetV1175::mapCard(const KivUGCRaidMapRecordV1175& map) {
    // With no map deployed the optional is empty and equals no id, so every card shows the deploy
    // label.
    const bool active = ugc_->activeDeployedMapID() == map.id;
    Node header = hstack(VerticalAlignment::center, 8.0,
                         nodes(line(map.title, Font::headline(), Color::primary()), spacer(),
                               label(std::to_string(map.likes), "flame.fill", Font::caption().withWeight(FontWeight::bold), Color::orange())
                                   .fixedSize()));
    // The button still works on the active map, where a press deploys it again. Its handler
    // captures the record by value, because the `map` reference comes from the store's list and
    // the handler runs later, when that list may have changed.
    Node deploy = button(deployKey(map.id),
                         borderedLabel(active ? "Active on 6th Ave ✓" : "Deploy Live on 6th Ave", kButtonFont,
                                       active ? Color::green() : Color::orange(), true),
                         [this, map] { pressDeploy(map); });
    Node synced = map.syncedToCloudKit ? label("Public", "icloud.fill", Font::caption2(), Color::secondary()).fixedSize() : Node::none();
    Node actions = hstack(VerticalAlignment::center, 8.0, nodes(std::move(deploy), spacer(), std::move(synced)))
                       .padding(EdgeInsets{2.0, 0.0, 0.0, 0.0});
    return card(6.0, nodes(std::move(header), line(mapByline(map), Font::caption().withWeight(FontWeight::semibold), Color::cyan()),
                           line(map.summary, Font::caption(), Color::secondary()), std::move(actions)));
}
