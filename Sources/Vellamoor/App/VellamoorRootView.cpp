// The root view: its life, keeping the 2-D layer in step with the session, the actions its controls
// run, the view tree, input routing and the 2-D layer drawn as an image.
#include "Vellamoor/App/VellamoorRootView.hpp"

#include "VellamoorCore/HUD/VellamTurnByTurnHUDView.hpp"
#include "VellamoorCore/World/VellamLanguage.hpp"

#include "Platform/Core/ScopeExit.hpp"
#include "Platform/Core/UnicodeText.hpp"
#include "Platform/Draw2D/Canvas.hpp"
#include "Platform/Draw2D/Draw2D.hpp"
#include "Platform/Video/RecordingLeftovers.hpp"
#include "Platform/Video/ScreenRecorder.hpp"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <filesystem>
#include <tuple>
#include <utility>

using namespace plat::draw2d;
using plat::Image;

namespace {

// How many samples a drag keeps at most: enough for the velocity window at any event rate seen in
// practice, bounded so a drag held for minutes costs nothing.
constexpr size_t kMaxDragSamples = 256;

constexpr Font kPopupFont = Font::system(21.0, FontWeight::black, FontDesign::rounded);
constexpr double kPopupShadowOpacity = 0.85;
constexpr double kPopupShadowRadius = 7.0;
constexpr double kPopupShadowOffsetY = 2.0;

constexpr Font kStageNoticeFont = Font::system(14.0, FontWeight::semibold, FontDesign::rounded);
constexpr Font kPlayerNoticeFont = Font::system(16.0, FontWeight::bold, FontDesign::rounded);
constexpr Font kStageReasonFont = Font::system(11.0, FontWeight::regular, FontDesign::rounded);

}  // namespace

// ---- Life ----------------------------------------------------------------------------------------

VellamoorRootView::VellamoorRootView() : VellamoorRootView(std::make_unique<VellamoorSessionController>()) {}

VellamoorRootView::VellamoorRootView(std::unique_ptr<VellamoorSessionController> session,
                                     std::unique_ptr<KivCreatorStudioOverlayModifierV1045> creatorOverlay)
    : session_(std::move(session)),
      creatorOverlay_(creatorOverlay ? std::move(creatorOverlay) : std::make_unique<KivCreatorStudioOverlayModifierV1045>()),
      stageCapture_([this](int w, int h) { return captureRendererStage(w, h); }) {
    // A highlight clip shows the game as the window shows it when Clip is pressed, less the creator
    // overlay: the press's own pill and toast have no place in the clip.
    creatorOverlay_->setFrameSource([this](KivCreatorStudioOverlayModifierV1045::FrameDelivery deliver) { deliver(clipFrame()); });
    host_.setBuilder([this] { return body(); });
    // The overlay wraps the window's content; that content is drawn by the HUD's host beneath it.
    creatorHost_.setBuilder([this] { return creatorOverlay_->body(emptyView()); });
    creatorObserver_ = creatorOverlay_->observe([this](std::string_view) { creatorHost_.invalidate(); });
    // A publish may change what the HUD or the sheet shows; whether it did is checked on next use
    // (observers are told before the value changes).
    sessionObserver_ = session_->observe([this](std::string_view) { sessionChanged_ = true; });
    sharePlayObserver_ = session_->sharePlay().observeWillChange([this] { sessionChanged_ = true; });
    attachToRenderer();
}

VellamoorRootView::~VellamoorRootView() {
    if (VellamoorMetalRenderer* renderer = session_->renderer()) {
        renderer->overlayImage = nullptr;
        renderer->wantsPresentedFrames = nullptr;
        renderer->onPresentedFrame = nullptr;
    }
}

void VellamoorRootView::setViewSize(double widthPoints, double heightPoints, double scale) {
    if (!(scale > 0.0) || !std::isfinite(scale)) scale = 1.0;
    widthPoints = std::isfinite(widthPoints) ? std::max(0.0, widthPoints) : 0.0;
    heightPoints = std::isfinite(heightPoints) ? std::max(0.0, heightPoints) : 0.0;
    // Rendering lays the host out at pixels ÷ scale; telling it the same size again must not undo that.
    if (widthPoints == widthPoints_ && heightPoints == heightPoints_ && scale == scale_) return;
    widthPoints_ = widthPoints;
    heightPoints_ = heightPoints;
    scale_ = scale;
    host_.setSize({widthPoints, heightPoints});
    creatorHost_.setSize({widthPoints, heightPoints});
}

bool VellamoorRootView::showsCreatorOverlay() const {
    return (!session_->showPartySheet() && !showsCoopSheet()) || (quitting_ && creatorOverlay_->studio().isSavingRecording());
}

void VellamoorRootView::beginQuit() {
    if (std::exchange(quitting_, true)) return;
    creatorOverlay_->studio().saveBeforeQuit();
}

bool VellamoorRootView::mayQuit() const { return quitting_ && creatorOverlay_->studio().quitMayEnd(); }

std::string VellamoorRootView::endQuitWithoutSaving() {
    quitting_ = true;
    const auto onDisk = creatorOverlay_->studio().giveUpQuitSave();
    return onDisk ? endedWhileSavingLine(*onDisk) : std::string();
}

std::string VellamoorRootView::endedWhileSavingLine(const plat::ScreenRecorder::RecordingOnDisk& onDisk) {
    const std::string folder = plat::shownText(onDisk.folder.string());
    std::vector<std::string> saved, hidden;
    for (const std::string& name : onDisk.names) (plat::isRecordingLeftoverName(name) ? hidden : saved).push_back(plat::shownText(name));
    const auto joined = [](const std::vector<std::string>& names) {
        std::string text;
        for (const std::string& name : names) text += (text.empty() ? "" : " and ") + name;
        return text;
    };
    if (!onDisk.unreadable.empty()) {
        return std::string(kClosedWhileSaved) + "where it stands in " + folder + " cannot be read (" + onDisk.unreadable + ")";
    }
    if (!saved.empty()) {
        return std::string(kClosedAsSaved) + "it is saved as " + joined(saved) + " in " + folder +
               (hidden.empty() ? std::string() : ", and is there, hidden, as " + joined(hidden) + " too");
    }
    if (!hidden.empty()) return std::string(kClosedBeforeSaved) + "it stays, hidden, as " + joined(hidden) + " in " + folder + ", and the next start saves it";
    return std::string(kClosedBeforeSaved) + "nothing of it is in " + folder;
}

void VellamoorRootView::openCoopSheet() {
    session_->setShowPartySheet(false);
    if (coopSheet_ && coopSheetWanted_) return;
    // A new panel each time: it starts again on its co-op tab with the default room.
    coopSheetObserver_.reset();
    const auto dismiss = [this] { closeCoopSheet(); };
    // The board game places no raid props: a deployed map shows only in the sheet and the store.
    auto onDeployMap = [](const KivUGCRaidMapRecordV1175&) {};
    coopSheet_ = coopSheetFactory_ ? coopSheetFactory_(onDeployMap, dismiss)
                                   : std::make_unique<KivGloamfallCoopAndUGCSheetV1175>(onDeployMap, dismiss);
    coopSheetWanted_ = coopSheet_ != nullptr;
    if (coopSheet_) coopSheetObserver_ = coopSheet_->observe([this] { host_.invalidate(); });
    host_.invalidate();
}

void VellamoorRootView::closeCoopSheet() {
    if (!coopSheetWanted_) return;
    coopSheetWanted_ = false;
    coopSheetObserver_.reset();
    host_.invalidate();
}

void VellamoorRootView::drawCreatorOverlay(plat::Image& image) {
    // Drawn straight over the HUD's copy: no layer of its own to clear and blend at window size.
    creatorHost_.drawOver(image, scale_);
    creatorDrawnRevision_ = creatorHost_.revision();
}

bool VellamoorRootView::showsPartySheet() const { return session_->showPartySheet(); }

void VellamoorRootView::setStageNotice(VellamStageNotice notice, std::string reason) {
    if (notice == VellamStageNotice::none) reason.clear();
    if (notice == stageNotice_ && reason == stageNoticeReason_) return;
    stageNotice_ = notice;
    stageNoticeReason_ = std::move(reason);
    host_.invalidate();
}

std::string_view VellamoorRootView::stageNoticeText(VellamStageNotice notice, VellamLanguage language) {
    switch (notice) {
        case VellamStageNotice::noVulkanDevice: return noVulkanDeviceStageLine(language);
        case VellamStageNotice::undrawableWindow: return undrawableWindowStageLine(language);
        case VellamStageNotice::missingBoardMeshes: return missingBoardMeshesStageLine(language);
        case VellamStageNotice::none: break;
    }
    return {};
}

// ---- The creator overlay's texts -----------------------------------------------------------------

std::string VellamCreatorStudioOverlayTexts::statBadgeText(const std::vector<VellamPlayer>& playerCards) {
    int64_t highest = 1;
    if (!playerCards.empty()) {
        highest = std::max_element(playerCards.begin(), playerCards.end(), [](const VellamPlayer& a, const VellamPlayer& b) {
                      return a.currentTile < b.currentTile;
                  })->currentTile;
    }
    return "STEP " + std::to_string(highest) + "/100 · LIVING BOARD";
}

VellamCreatorStudioOverlayTexts VellamCreatorStudioOverlayTexts::of(const VellamoorSessionController& session) {
    return {"Vellamoor", session.calloutText(), statBadgeText(session.playerCards())};
}

// ---- Keeping the layer in step with the session ----------------------------------------------------

namespace {

// The seat as its chip shows it: everything but the animation pose of its totem.
auto shownSeat(const VellamPlayer& p) {
    return std::tie(p.id, p.name, p.shortLabel, p.totemMeshStem, p.controllerKind, p.jewelTintRGB, p.currentTile, p.fateSparks,
                    p.hasAegisShield, p.laddersClimbed, p.serpentsSurvived, p.serpentsSlid, p.turnsTaken, p.winProbabilityPct);
}

// Every field of the snapshot (keep in step with the record), seats compared as their chips show them.
bool sameHUD(const VellamHUDStateSnapshot& a, const VellamHUDStateSnapshot& b) {
    const auto fields = [](const VellamHUDStateSnapshot& s) {
        return std::tie(s.language, s.sharePlayActive, s.countAloudEnabled, s.realmTitle, s.rulesetMode, s.isTwoPlayerBoardGame,
                        s.tabletopFaceToFace, s.activeShotLabel, s.activeLensBadge, s.calloutText, s.lastTurnSummary,
                        s.leadSummaryText, s.prophecyRhyme, s.activeDie, s.lastRollNumber, s.canRollNow, s.snakeDangerPct,
                        s.ladderChancePct, s.activePlayerIdx, s.winnerName, s.musicMuted, s.simulcamEnabled,
                        s.anamorphicScope, s.voiceListening, s.seatPlayedHere);
    };
    if (fields(a) != fields(b) || a.playerCards.size() != b.playerCards.size()) return false;
    for (size_t i = 0; i < a.playerCards.size(); ++i) {
        if (shownSeat(a.playerCards[i]) != shownSeat(b.playerCards[i])) return false;
    }
    return true;
}

}  // namespace

VellamoorRootView::ShownState VellamoorRootView::ShownState::of(VellamoorSessionController& session) {
    return {session.hudState(),
            session.showPartySheet(),
            session.countAloudEnabled(),
            session.language(),
            session.sharePlay().isSharePlayActive(),
            session.sharePlay().statusBanner(),
            session.calloutText(),
            session.playerNotice()};
}

bool VellamoorRootView::ShownState::showsSameAs(const ShownState& o) const {
    return showPartySheet == o.showPartySheet && countAloudEnabled == o.countAloudEnabled && language == o.language &&
           sharePlayActive == o.sharePlayActive && sharePlayBanner == o.sharePlayBanner && calloutText == o.calloutText && playerNotice == o.playerNotice &&
           sameHUD(hud, o.hud);
}

void VellamoorRootView::syncWithSession() {
    if (!std::exchange(sessionChanged_, false)) return;
    VellamCreatorStudioOverlayTexts texts = VellamCreatorStudioOverlayTexts::of(*session_);
    creatorOverlay_->setTexts(std::move(texts.gameTitle), std::move(texts.highlightHeadline), std::move(texts.statBadge));
    ShownState now = ShownState::of(*session_);
    if (shown_ && shown_->showsSameAs(now)) return;
    shown_ = std::move(now);
    host_.invalidate();
}

// ---- Actions -------------------------------------------------------------------------------------

VellamHUDActions VellamoorRootView::hudActions() {
    VellamHUDActions a;
    a.onRoll = [this] { session_->playerRollAction(std::nullopt); };
    a.onSelectDie = [this](VellamTacticalDieKind kind) { session_->selectDie(kind); };
    a.onStartTwoPlayerClassic = [this] { session_->startTwoPlayerClassicQuick(); };
    a.onToggleRuleset = [this] { session_->toggleRuleset(); };
    a.onStartSoloVsAI = [this] { session_->startNewMatch(1, 3, VellamRulesetMode::elementalVellam); };
    a.onToggleTabletopFlip = [this] { session_->toggleTabletopFlip(); };
    a.onCycleLens = [this] { session_->cycleLensPreset(); };
    a.onCycleCamera = [this] { session_->cycleCamera(); };
    a.onToggleSimulcam = [this] { session_->toggleLiveSimulcam(); };
    a.onToggleAnamorphic = [this] { session_->toggleAnamorphic(); };
    a.onCycleRealm = [this] { session_->cycleRealm(); };
    a.onToggleVoice = [this] { session_->toggleVoice(); };
    a.onOpenPartySheet = [this] { session_->setShowPartySheet(true); };
    a.onToggleMute = [this] { session_->toggleMute(); };
    a.onPlayAgain = [this] { playAgain(); };
    a.onNextRealmMatch = [this] {
        session_->cycleRealm();
        playAgain();
    };
    return a;
}

void VellamoorRootView::playAgain() {
    VellamoorSessionController& s = *session_;
    const VellamRulesetMode ruleset = s.world().ruleset;
    if (s.humanSeatCount() == 2 && s.aiSeatCount() == 0 && ruleset == VellamRulesetMode::classicPure) {
        s.startTwoPlayerClassicQuick();
    } else {
        s.startNewMatch(s.humanSeatCount(), s.aiSeatCount(), ruleset);
    }
}

// ---- The view tree -------------------------------------------------------------------------------

Node VellamoorRootView::body() {
    // The pop-ups lie between the stage and the HUD; they are laid in beneath this layer when it is
    // handed out (overlayImage), so their fading never redraws the HUD.
    Node stack = VellamTurnByTurnHUDView(session_->hudState(), hudActions()).body();
    if (Node notice = stageNoticeLine()) stack = zstack(Alignment::center(), nodes(std::move(notice), std::move(stack)));
    if (Node notice = playerNoticeBanner()) stack = zstack(Alignment::center(), nodes(std::move(stack), std::move(notice)));
    // The creator overlay lies over this content in a host of its own (creatorHost_).
    if (!coopSheetWanted_) coopSheet_.reset();  // closed by its own button while the last tree was in use
    if (session_->showPartySheet()) {
        return sheetHost(std::move(stack), partySetupSheet(), [this] { session_->setShowPartySheet(false); });
    }
    Node sheet = showsCoopSheet() ? coopSheet_->body() : Node::none();
    return sheetHost(std::move(stack), std::move(sheet), [this] { closeCoopSheet(); });
}

Node VellamoorRootView::stageNoticeLine() {
    const std::string_view line = stageNoticeText(stageNotice_, session_->hudState().language);
    if (line.empty()) return Node::none();
    // Centred on the stage, between the HUD's header and dock; presses fall through to the stage.
    Node notice = text(std::string(line), kStageNoticeFont, Color::white().opacity(0.82)).lineLimit(1).minimumScaleFactor(0.8);
    if (!stageNoticeReason_.empty()) {
        // The machine's words, untranslated, for whoever looks into it; a long one ends in an ellipsis.
        notice = vstack(HorizontalAlignment::center, 3.0,
                        nodes(std::move(notice), text(stageNoticeReason_, kStageReasonFont, Color::white().opacity(0.62)).lineLimit(1)));
    }
    return std::move(notice)
        .padding(16.0, 8.0)
        .background(Shape::capsule(), Color::black().opacity(0.45))
        .allowsHitTesting(false);
}

Node VellamoorRootView::playerNoticeBanner() {
    const std::optional<std::string>& notice = session_->playerNotice();
    if (!notice) return Node::none();
    // Where the board's pop-ups rise, above the Champion card's crown in a window of the usual height.
    return geometryReader([line = *notice](Size size) {
        Node banner = text(line, kPlayerNoticeFont, Color::yellow())
                          .lineLimit(1)
                          .fixedSize()
                          .padding(18.0, 10.0)
                          .background(Shape::capsule(), Color::black().opacity(kPlayerNoticeVeilOpacity));
        return zstack(Alignment::topLeading(), nodes(std::move(banner).frame(0.0, 0.0).offset(size.width * 0.5, size.height * 0.3)))
            .frame(size.width, size.height, Alignment::topLeading())
            .allowsHitTesting(false);
    });
}

Node VellamoorRootView::popupNode(const KivJuiceFloatingPopupV1030& p, Point centre) {
    // Centred on a zero-size frame at the origin, then moved to its place: the text's centre lands on
    // `centre` whatever its width. The pop-up's own colour is not used: every pop-up is yellow.
    return text(p.text, kPopupFont, Color::yellow())
        .lineLimit(1)
        .fixedSize()
        .shadow(Color::black().opacity(kPopupShadowOpacity), kPopupShadowRadius, 0.0, kPopupShadowOffsetY)
        .opacity(p.opacity())
        .frame(0.0, 0.0)
        .offset(centre.x, centre.y);
}

const std::array<VellamPartyPreset, 4>& VellamoorRootView::partyPresets() {
    static constexpr std::array<VellamPartyPreset, 4> presets{{
        {"2-Player Classic Board Game (Turn-by-Turn)", "Player 1 (Elephant) vs Player 2 (Panther) · Honest 1–6 single die", 2,
         0, VellamRulesetMode::classicPure},
        {"2-Player Living Jungle Duel", "2 human players with Relic Sparks, Totem Wards & Twin Dice", 2, 0,
         VellamRulesetMode::elementalVellam},
        {"Solo Expedition vs 3 Neural Explorers", "Ivory Elephant vs Panther, Rhino & Falcon AI", 1, 3,
         VellamRulesetMode::elementalVellam},
        {"4-Player Family Game Night", "All 4 carved totems Pass & Play around one screen", 4, 0,
         VellamRulesetMode::classicPure},
    }};
    return presets;
}

std::string VellamoorRootView::languageButtonKey(VellamLanguage language) {
    return "sheet.language." + std::string(shortBadge(language));
}

std::string VellamoorRootView::presetKey(std::string_view title) { return "sheet.preset." + std::string(title); }

Node VellamoorRootView::partySetupSheet() {
    VellamoorSessionController& s = *session_;
    constexpr double kDefaultSpacing = 8.0;

    Node titleRow = hstack(
        VerticalAlignment::center, kDefaultSpacing,
        nodes(label("Tabletop Modes, Two Devices & Language", "person.2.wave.2.fill",
                    Font::system(19.0, FontWeight::heavy, FontDesign::rounded), Color::primary()),
              spacer(),
              // The toolkit's prominent look picks the label's ink that reads on the tint.
              button(std::string(kSheetDoneKey), borderedLabel("Done", Font::body().withWeight(FontWeight::semibold), Color::blue(), true),
                     [this] { session_->setShowPartySheet(false); })));

    const VellamoorSharePlayCoordinator& coordinator = s.sharePlay();
    Node sharePlayLabel =
        hstack(VerticalAlignment::center, kDefaultSpacing,
               nodes(symbol("shareplay", Font::title2().size, Font::title2().weight, Color::green()),
                     vstack(HorizontalAlignment::leading, 2.0,
                            nodes(text("Play 2-Player on Two Devices", Font::headline()),
                                  text(coordinator.statusBanner().value_or(
                                           "Both devices on the local network share every roll live, with a group key both players set"),
                                       Font::caption(), Color::secondary()))),
                     spacer(),
                     text(coordinator.isSharePlayActive() ? "LIVE" : "Invite", Font::caption().withWeight(FontWeight::bold))
                         .lineLimit(1)
                         .fixedSize()
                         .padding(10.0, 5.0)
                         .background(Shape::capsule(), Color::green().opacity(0.22))))
            .padding(12.0)
            .background(Shape::roundedRectangle(14.0), Color::green().opacity(0.1));
    Node sharePlayRow =
        button(std::string(kSheetSharePlayKey), std::move(sharePlayLabel), [this] { session_->startSharePlaySession(); });

    Node countAloudRow = hstack(
        VerticalAlignment::center, 12.0,
        nodes(labeledToggle(std::string(kSheetCountAloudKey), "Spoken 'Count With Me' (1–100)",
                            Font::subheadline().withWeight(FontWeight::semibold), s.countAloudEnabled(), [this](bool) {
                                // The switch inverts the session's flag (not the value it shows, which
                                // may be stale) and switches the speaker with it.
                                session_->setCountAloudEnabled(!session_->countAloudEnabled());
                                session_->syncPublishedHUD();
                            })));

    std::vector<Node> languageItems;
    for (VellamLanguage language : kAllVellamLanguages) {
        const bool selected = language == s.language();
        languageItems.push_back(button(
            languageButtonKey(language),
            text(std::string(shortBadge(language)), Font::caption().withWeight(FontWeight::bold),
                 selected ? Color::black() : Color::primary())
                .lineLimit(1)
                .fixedSize()
                .padding(12.0, 6.0)
                .background(Shape::capsule(), selected ? Color::yellow() : Color::primary().opacity(0.08)),
            [this, language] {
                session_->setLanguage(language);
                session_->syncPublishedHUD();
            }));
    }
    languageItems.push_back(spacer());
    languageItems.push_back(text(std::string(displayName(s.language())), Font::caption(), Color::secondary()).lineLimit(1));
    Node languageRow = hstack(VerticalAlignment::center, 8.0, std::move(languageItems));

    std::vector<Node> presetRows;
    for (const VellamPartyPreset& p : partyPresets()) {
        presetRows.push_back(partyPresetRow(std::string(p.title), std::string(p.subtitle), p.humans, p.rivals, p.ruleset));
    }
    Node presets = vstack(HorizontalAlignment::center, 10.0, std::move(presetRows));

    Node coopLabel = hstack(VerticalAlignment::center, kDefaultSpacing,
                            nodes(symbol("person.2.fill", Font::title2().size, Font::title2().weight, Color::cyan()),
                                  vstack(HorizontalAlignment::leading, 2.0,
                                         nodes(text(std::string(KivGloamfallCoopAndUGCSheetV1175::kTitle), Font::headline()),
                                               text("LAN co-op lobby, proximity voice and community raid maps", Font::caption(),
                                                    Color::secondary()))),
                                  spacer(), symbol("chevron.right.circle.fill", Font::title2().size, Font::title2().weight, Color::cyan())))
                         .padding(12.0)
                         .background(Shape::roundedRectangle(14.0), Color::cyan().opacity(0.1));
    Node coopRow = button(std::string(kSheetCoopKey), std::move(coopLabel), [this] { openCoopSheet(); });

    Node page = vstack(HorizontalAlignment::leading, 15.0,
                       nodes(std::move(titleRow), std::move(sharePlayRow), std::move(countAloudRow), std::move(languageRow),
                             std::move(presets), std::move(coopRow)))
                    .padding(24.0);
    return scrollView(std::string(kSheetScrollKey), std::move(page), true)
        .frame(460.0, std::nullopt, 430.0, std::nullopt, Alignment::topLeading());
}

Node VellamoorRootView::partyPresetRow(std::string title, std::string subtitle, int64_t humans, int64_t rivals,
                                       VellamRulesetMode ruleset) {
    std::string key = presetKey(title);
    Node rowLabel = hstack(VerticalAlignment::center, 8.0,
                           nodes(vstack(HorizontalAlignment::leading, 3.0,
                                        nodes(text(std::move(title), Font::headline()),
                                              text(std::move(subtitle), Font::caption(), Color::secondary()))),
                                 spacer(), symbol("play.circle.fill", Font::title2().size, Font::title2().weight, Color::green())))
                        .padding(12.0)
                        .background(Shape::roundedRectangle(14.0), Color::primary().opacity(0.06));
    return button(std::move(key), std::move(rowLabel), [this, humans, rivals, ruleset] {
        if (humans == 2 && rivals == 0 && ruleset == VellamRulesetMode::classicPure) {
            session_->startTwoPlayerClassicQuick();
        } else {
            session_->startNewMatch(humans, rivals, ruleset);
        }
        session_->setShowPartySheet(false);
    });
}

// ---- Input ---------------------------------------------------------------------------------------

namespace {

// A pointer event with a coordinate or time that is no number would poison the camera; it is dropped.
bool isUsable(double x, double y, double t) { return std::isfinite(x) && std::isfinite(y) && std::isfinite(t); }

}  // namespace

void VellamoorRootView::pointerDown(double x, double y, double t) {
    if (!isUsable(x, y, t)) return;
    // A press without the release of the previous one (a lost event): the old gesture ends unfinished.
    if (pointerOwner_ == PointerOwner::overlay) host_.pointerCancelled();
    if (pointerOwner_ == PointerOwner::creator) creatorHost_.pointerCancelled();
    pointerOwner_ = PointerOwner::none;
    dragActive_ = false;
    lastDragLocation_.reset();
    dragSamples_.clear();

    syncWithSession();
    const Point p{x, y};
    if (showsCreatorOverlay() && creatorHost_.pointerDown(p)) {
        pointerOwner_ = PointerOwner::creator;
        return;
    }
    if (host_.pointerDown(p)) {
        pointerOwner_ = PointerOwner::overlay;
        return;
    }
    pointerOwner_ = PointerOwner::stage;
    dragStart_ = p;
    dragSamples_.push_back({x, y, t});
}

void VellamoorRootView::addDragSample(double x, double y, double t) {
    dragSamples_.push_back({x, y, t});
    // Keep the newest sample that is at least a velocity window old, and everything after it.
    while (dragSamples_.size() > 2 &&
           (dragSamples_[1].t <= t - VellamDragPrediction::kVelocityWindowSeconds || dragSamples_.size() > kMaxDragSamples)) {
        dragSamples_.pop_front();
    }
    if (!dragActive_ && std::hypot(x - dragStart_.x, y - dragStart_.y) >= VellamStageGestures::kMinimumDragDistance) {
        dragActive_ = true;
    }
}

void VellamoorRootView::pointerMoved(double x, double y, double t) {
    if (!isUsable(x, y, t)) return;
    switch (pointerOwner_) {
        case PointerOwner::none: return;
        case PointerOwner::overlay:
            syncWithSession();
            host_.pointerMoved({x, y});
            return;
        case PointerOwner::creator: creatorHost_.pointerMoved({x, y}); return;
        case PointerOwner::stage: break;
    }
    addDragSample(x, y, t);
    if (dragActive_) stageDragChanged(x, y);
}

void VellamoorRootView::pointerUp(double x, double y, double t) {
    if (!isUsable(x, y, t)) return;
    const PointerOwner owner = std::exchange(pointerOwner_, PointerOwner::none);
    if (owner == PointerOwner::overlay) {
        syncWithSession();
        host_.pointerUp({x, y});
        return;
    }
    if (owner == PointerOwner::creator) {
        creatorHost_.pointerUp({x, y});
        return;
    }
    if (owner != PointerOwner::stage) return;
    // The release is the drag's last position; it ends the drag without moving the camera.
    addDragSample(x, y, t);
    if (dragActive_) stageDragEnded();
    dragActive_ = false;
    lastDragLocation_.reset();
    dragSamples_.clear();
}

void VellamoorRootView::stageDragChanged(double x, double y) {
    if (lastDragLocation_) {
        VellamoorWorld& w = session_->world();
        VellamStageGestures::orbit(w.orbitYaw, w.orbitPitch, x - lastDragLocation_->x, y - lastDragLocation_->y);
    }
    lastDragLocation_ = Point{x, y};
}

void VellamoorRootView::stageDragEnded() {
    lastDragLocation_.reset();
    const VellamDragValue value = VellamDragValue::atRelease({dragStart_.x, dragStart_.y}, dragSamples_);
    const std::optional<plat::float2> swipe = VellamStageGestures::flickSwipe(value);
    if (swipe && session_->canRollNow()) session_->playerRollAction(*swipe);
}

void VellamoorRootView::scrollWheel(double x, double y, double deltaY, bool pinch) {
    if (!isUsable(x, y, deltaY)) return;
    // Each turn of the wheel with Ctrl held is one whole pinch of the bubble; away from the user grows it.
    if (pinch && showsCreatorOverlay() && creatorHost_.magnify({x, y}, std::exp(deltaY * kWheelPinchPerPoint), true)) return;
    if (session_->showPartySheet() || showsCoopSheet()) {
        // The sheet is modal: the wheel scrolls it (turning up shows what is above) and never the board.
        syncWithSession();
        host_.scroll({x, y}, -deltaY);
        return;
    }
    VellamoorWorld& w = session_->world();
    w.orbitDistance = VellamStageGestures::zoomedOrbitDistance(w.orbitDistance, deltaY);
}

void VellamoorRootView::pinch(double x, double y, double magnification, bool ended) {
    if (!isUsable(x, y, magnification) || !showsCreatorOverlay()) return;
    creatorHost_.magnify({x, y}, magnification, ended);
}

void VellamoorRootView::keyDown(const VellamKeyDownEvent& event) {
    syncWithSession();
    if (host_.hasFocus()) {
        // Editing a text field: no key is a game command; letters arrive as text input.
        switch (event.scancode) {
            case SDL_SCANCODE_ESCAPE: host_.cancel(); break;
            case SDL_SCANCODE_BACKSPACE: host_.editKey(ViewHost::EditKey::backspace); break;
            case SDL_SCANCODE_RETURN:
            case SDL_SCANCODE_KP_ENTER: host_.editKey(ViewHost::EditKey::submit); break;
            default: break;
        }
        return;
    }
    if (event.scancode == SDL_SCANCODE_ESCAPE && session_->showPartySheet()) {
        session_->setShowPartySheet(false);
        return;
    }
    if (event.scancode == SDL_SCANCODE_ESCAPE && showsCoopSheet()) {
        closeCoopSheet();
        return;
    }
    session_->handleKeyDown(event);
}

void VellamoorRootView::textInput(std::string_view utf8) {
    syncWithSession();
    host_.insertText(utf8);
}

// ---- The 2-D layer as an image --------------------------------------------------------------------

bool VellamoorRootView::refreshHUDLayer(int pixelWidth, int pixelHeight) {
    const bool hudStale = !hudLayerValid_ || host_.revision() != hudLayerRevision_ || pixelWidth != hudLayer_.width ||
                          pixelHeight != hudLayer_.height;
    if (hudStale) {
        hudLayer_ = host_.render(pixelWidth, pixelHeight, scale_);
        hudLayerValid_ = true;
        hudLayerRevision_ = host_.revision();  // read after rendering, which may have relaid the host out
        ++hudRenderCount_;
    }
    return hudStale;
}

void VellamoorRootView::drawPopupsBeneath(plat::Image& image) const {
    const double layerWidth = image.width / scale_, layerHeight = image.height / scale_;
    for (const KivJuiceFloatingPopupV1030& p : session_->juice().popups()) drawPopupBeneath(image, p, layerWidth, layerHeight);
}

const plat::Image* VellamoorRootView::overlayImage(int pixelWidth, int pixelHeight) {
    // The clip's stage is taken bare; its 2-D layer is laid on afterwards, without the creator overlay.
    if (capturingStage_) return nullptr;
    if (pixelWidth <= 0 || pixelHeight <= 0 || pixelWidth > Image::kMaxSide || pixelHeight > Image::kMaxSide) return nullptr;
    if (!isWindowSized(pixelWidth, pixelHeight)) return nullptr;
    syncWithSession();

    // A clip's picture may have brought the HUD up to date since this image was last composed.
    const bool hudStale = refreshHUDLayer(pixelWidth, pixelHeight) || overlayHUDRender_ != hudRenderCount_;
    overlayHUDRender_ = hudRenderCount_;
    if (hudStale) {
        // The creator overlay's toasts keep off the HUD's buttons, wherever this layout put them.
        std::vector<plat::draw2d::Rect> controls;
        for (const plat::draw2d::ControlInfo& control : host_.controls()) controls.push_back(control.frame);
        creatorOverlay_->setKeepClear(std::move(controls));
    }
    // The creator overlay's toast clears and its spring move with the clock; its facecam frames and
    // gestures arrive through its host's revision.
    creatorOverlay_->advance(KivCreatorStudioOverlayModifierV1045::Clock::now());
    const bool creatorShown = showsCreatorOverlay();
    const bool creatorStale = creatorShown != creatorWasDrawn_ || (creatorShown && creatorHost_.revision() != creatorDrawnRevision_);
    // Pop-ups age every frame and nothing publishes that: while any is alive, and once more after the
    // last is gone, the image is made afresh from the cached HUD.
    const auto& popups = session_->juice().popups();
    if (!hudStale && !creatorStale && popups.empty() && !overlayHadPopups_) return &overlay_;
    overlayHadPopups_ = !popups.empty();

    overlay_ = hudLayer_;
    drawPopupsBeneath(overlay_);
    creatorWasDrawn_ = creatorShown;
    if (creatorShown) drawCreatorOverlay(overlay_);
    ++overlayRenderCount_;
    return &overlay_;
}

void VellamoorRootView::drawPopupBeneath(plat::Image& image, const KivJuiceFloatingPopupV1030& p, double layerWidth,
                                         double layerHeight) const {
    if (!(p.opacity() > 0.0)) return;
    const Point centre{layerWidth * p.normalizedX, layerHeight * p.normalizedY};
    if (!std::isfinite(centre.x) || !std::isfinite(centre.y)) return;
    // Drawn alone into a patch as large as the text and its shadow, then laid beneath the HUD there.
    const Size textSize = TextLayout(p.text, kPopupFont).size();
    const double reach = kPopupShadowRadius + kPopupShadowOffsetY + kGroupMargin;
    const double left = std::floor((centre.x - textSize.width * 0.5 - reach) * scale_);
    const double top = std::floor((centre.y - textSize.height * 0.5 - reach) * scale_);
    const double right = std::ceil((centre.x + textSize.width * 0.5 + reach) * scale_);
    const double bottom = std::ceil((centre.y + textSize.height * 0.5 + reach) * scale_);
    // Clipped to the image; nothing to draw when the patch lies wholly outside it.
    const double x0 = std::max(left, 0.0), y0 = std::max(top, 0.0);
    const double x1 = std::min(right, double(image.width)), y1 = std::min(bottom, double(image.height));
    if (!(x1 > x0) || !(y1 > y0)) return;

    const int patchWidth = static_cast<int>(x1 - x0), patchHeight = static_cast<int>(y1 - y0);
    const Point local{centre.x - x0 / scale_, centre.y - y0 / scale_};
    ViewHost patchHost([&p, local] {
        return zstack(Alignment::topLeading(), nodes(popupNode(p, local)))
            .frame(0.0, kInfinity, 0.0, kInfinity, Alignment::topLeading());
    });
    const Image patch = patchHost.render(patchWidth, patchHeight, scale_);
    if (patch.empty()) return;

    // Beneath: result = layer + popup × (1 − layer alpha), per premultiplied channel.
    const auto ox = static_cast<size_t>(x0), oy = static_cast<size_t>(y0);
    for (int y = 0; y < patchHeight; ++y) {
        const uint8_t* src = patch.pixels.data() + size_t(y) * size_t(patch.stride());
        uint8_t* dst = image.pixels.data() + (oy + size_t(y)) * size_t(image.stride()) + ox * 4;
        for (int x = 0; x < patchWidth; ++x, src += 4, dst += 4) {
            if (src[3] == 0 && src[0] == 0 && src[1] == 0 && src[2] == 0) continue;
            const unsigned uncovered = 255u - dst[3];
            for (int c = 0; c < 4; ++c) dst[c] = static_cast<uint8_t>(dst[c] + (src[c] * uncovered + 127u) / 255u);
        }
    }
}

namespace {

// Each frame copied out for a recording is promised to it, so that a stop waits for the frames drawn
// before it that the GPU has not completed yet; every one is handed in, also after the stop.
bool recorderWantsFrames() { return plat::ScreenRecorder::shared().promiseFrame(); }

void recordPresentedFrame(plat::Image&& frame, std::chrono::steady_clock::time_point shownAt) {
    plat::ScreenRecorder::shared().appendFrame(std::move(frame), shownAt);
}

}  // namespace

bool VellamoorRootView::wantsPresentedFrames() const { return plat::ScreenRecorder::shared().isCapturing(); }

void VellamoorRootView::presentedFrame(plat::Image&& frame, std::chrono::steady_clock::time_point shownAt) {
    recordPresentedFrame(std::move(frame), shownAt);
}

std::optional<plat::Image> VellamoorRootView::captureRendererStage(int pixelWidth, int pixelHeight) {
    VellamoorMetalRenderer* renderer = session_->renderer();
    if (!renderer) return std::nullopt;
    return std::move(renderer->renderOffscreenViewFrame(pixelWidth, pixelHeight).image);
}

std::shared_ptr<const plat::Image> VellamoorRootView::clipFrame() {
    // The window's pixel size as the renderer last asked for it, else as the view size gives it.
    const int w = hudLayerValid_ ? hudLayer_.width : static_cast<int>(std::lround(widthPoints_ * scale_));
    const int h = hudLayerValid_ ? hudLayer_.height : static_cast<int>(std::lround(heightPoints_ * scale_));
    if (w <= 0 || h <= 0 || w > Image::kMaxSide || h > Image::kMaxSide || !stageCapture_) return nullptr;
    std::optional<Image> stage;
    {
        // Cleared however the capture ends: a capture that throws must not leave the window without its HUD.
        const plat::ScopedFlag bare(capturingStage_);
        stage = stageCapture_(w, h);
    }
    if (!stage || stage->width != w || stage->height != h || !stage->isWellFormed()) return nullptr;
    syncWithSession();
    refreshHUDLayer(w, h);
    Image layer = hudLayer_;
    drawPopupsBeneath(layer);
    {
        Canvas canvas(*stage);
        if (!canvas.isValid()) return nullptr;
        canvas.drawImage(layer, {0.0, 0.0, double(w), double(h)});
    }
    return std::make_shared<const Image>(std::move(*stage));
}

bool VellamoorRootView::isWindowSized(int pixelWidth, int pixelHeight) const {
    if (widthPoints_ <= 0.0 || heightPoints_ <= 0.0) return true;  // no window size yet: any size is the window's
    // The drawable may round the window's pixel size either way; offscreen captures of other sizes
    // (quality checks, store media) lay their own HUD over the picture and must not get this one too.
    const double tolerance = std::max(2.0, scale_);
    return std::abs(pixelWidth - widthPoints_ * scale_) <= tolerance && std::abs(pixelHeight - heightPoints_ * scale_) <= tolerance;
}

void VellamoorRootView::attachToRenderer() {
    if (VellamoorMetalRenderer* renderer = session_->renderer()) {
        // The render count grows exactly when the handed-out image's pixels change.
        renderer->overlayImage = [this](int w, int h) {
            const plat::Image* image = overlayImage(w, h);
            return VellamOverlayLayer{image, overlayRenderCount_};
        };
        // Screen recordings are made of the frames the window shows, HUD and creator overlay included,
        // from the present step.
        renderer->wantsPresentedFrames = recorderWantsFrames;
        renderer->onPresentedFrame = recordPresentedFrame;
    }
}
