#include "Vellamoor/App/VellamoorRootView.hpp"

#include "VellamoorCore/HUD/VellamTurnByTurnHUDView.hpp"
#include "VellamoorCore/World/VellamLanguage.hpp"

#include "Platform/Draw2D/Draw2D.hpp"

#include <cmath>
#include <utility>

using namespace plat::draw2d;

namespace {

// How many samples a drag keeps at most: enough for the velocity window at any event rate seen in
// practice, bounded so a drag held for minutes costs nothing.
constexpr size_t kMaxDragSamples = 256;

// The creator-studio overlay draws over the whole window with the three texts. Its drawing and
// behaviour come with the creator overlay itself; until then the content passes through unchanged.
Node kivCreatorStudioOverlay(Node content, const VellamCreatorStudioOverlayTexts& texts) {
    (void)texts;
    return content;
}

// The platform's bordered-prominent button look: the label in white on the accent colour.
Node borderedProminentLabel(std::string title) {
    return text(std::move(title), Font::body().withWeight(FontWeight::semibold), Color::white())
        .lineLimit(1)
        .fixedSize()
        .padding(10.0, 4.0)
        .background(Shape::roundedRectangle(6.0), Color::blue());
}

}  // namespace

// ---- Life ----------------------------------------------------------------------------------------

VellamoorRootView::VellamoorRootView() : VellamoorRootView(std::make_unique<VellamoorSessionController>()) {}

VellamoorRootView::VellamoorRootView(std::unique_ptr<VellamoorSessionController> session)
    : session_(std::move(session)) {
    host_.setBuilder([this] { return body(); });
    // Every publish may change what the HUD or the sheet shows; the tree is rebuilt lazily.
    sessionObserver_ = session_->observe([this](std::string_view) { host_.invalidate(); });
    sharePlayObserver_ = session_->sharePlay().observeWillChange([this] { host_.invalidate(); });
}

VellamoorRootView::~VellamoorRootView() {
    if (VellamoorMetalRenderer* renderer = session_->renderer()) renderer->overlayImage = nullptr;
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
}

bool VellamoorRootView::showsPartySheet() const { return session_->showPartySheet(); }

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
    Node stack = zstack(Alignment::center(),
                        nodes(popupLayer(), VellamTurnByTurnHUDView(session_->hudState(), hudActions()).body()));
    Node content = kivCreatorStudioOverlay(std::move(stack), VellamCreatorStudioOverlayTexts::of(*session_));
    Node sheet = session_->showPartySheet() ? partySetupSheet() : Node::none();
    return sheetHost(std::move(content), std::move(sheet), [this] { session_->setShowPartySheet(false); });
}

Node VellamoorRootView::popupLayer() {
    return geometryReader([this](Size size) {
               std::vector<Node> items;
               for (const KivJuiceFloatingPopupV1030& p : session_->juice().popups()) {
                   // Centred on a zero-size frame at the origin, then moved to its place: the text's
                   // centre lands on (W × x, H × y) whatever its width.
                   items.push_back(text(p.text, Font::system(21.0, FontWeight::black, FontDesign::rounded), Color::yellow())
                                       .lineLimit(1)
                                       .fixedSize()
                                       .shadow(Color::black().opacity(0.85), 7.0, 0.0, 2.0)
                                       .opacity(p.opacity())
                                       .frame(0.0, 0.0)
                                       .offset(size.width * p.normalizedX, size.height * p.normalizedY));
               }
               return zstack(Alignment::topLeading(), std::move(items)).frame(size.width, size.height, Alignment::topLeading());
           })
        .allowsHitTesting(false);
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
        nodes(label("Tabletop Modes, SharePlay & Language", "person.2.wave.2.fill",
                    Font::system(19.0, FontWeight::heavy, FontDesign::rounded), Color::primary()),
              spacer(), button(std::string(kSheetDoneKey), borderedProminentLabel("Done"), [this] { session_->setShowPartySheet(false); })));

    const VellamoorSharePlayCoordinator& coordinator = s.sharePlay();
    Node sharePlayLabel =
        hstack(VerticalAlignment::center, kDefaultSpacing,
               nodes(symbol("shareplay", Font::title2().size, Font::title2().weight, Color::green()),
                     vstack(HorizontalAlignment::leading, 2.0,
                            nodes(text("Play 2-Player Over FaceTime SharePlay", Font::headline()),
                                  text(coordinator.statusBanner().value_or(
                                           "Sync every 3D bone-die bounce live with family or friends on FaceTime"),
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

    Node page = vstack(HorizontalAlignment::leading, 15.0,
                       nodes(std::move(titleRow), std::move(sharePlayRow), std::move(countAloudRow), std::move(languageRow),
                             std::move(presets)))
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

void VellamoorRootView::pointerDown(double x, double y, double t) {
    // A press without the release of the previous one (a lost event): the old gesture ends unfinished.
    if (pointerOwner_ == PointerOwner::overlay) host_.pointerCancelled();
    pointerOwner_ = PointerOwner::none;
    dragActive_ = false;
    lastDragLocation_.reset();
    dragSamples_.clear();

    const Point p{x, y};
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
    switch (pointerOwner_) {
        case PointerOwner::none: return;
        case PointerOwner::overlay: host_.pointerMoved({x, y}); return;
        case PointerOwner::stage: break;
    }
    addDragSample(x, y, t);
    if (dragActive_) stageDragChanged(x, y);
}

void VellamoorRootView::pointerUp(double x, double y, double t) {
    const PointerOwner owner = std::exchange(pointerOwner_, PointerOwner::none);
    if (owner == PointerOwner::overlay) {
        host_.pointerUp({x, y});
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

void VellamoorRootView::scrollWheel(double x, double y, double deltaY) {
    if (!std::isfinite(deltaY)) return;
    if (session_->showPartySheet()) {
        // The sheet is modal: the wheel scrolls it (turning up shows what is above) and never the board.
        host_.scroll({x, y}, -deltaY);
        return;
    }
    VellamoorWorld& w = session_->world();
    w.orbitDistance = VellamStageGestures::zoomedOrbitDistance(w.orbitDistance, deltaY);
}

void VellamoorRootView::keyDown(const VellamKeyDownEvent& event) {
    if (event.scancode == SDL_SCANCODE_ESCAPE && session_->showPartySheet()) {
        session_->setShowPartySheet(false);
        return;
    }
    session_->handleKeyDown(event);
}

// ---- The 2-D layer as an image --------------------------------------------------------------------

const plat::Image* VellamoorRootView::overlayImage(int pixelWidth, int pixelHeight) {
    if (pixelWidth <= 0 || pixelHeight <= 0 || pixelWidth > Image::kMaxSide || pixelHeight > Image::kMaxSide) return nullptr;
    // Pop-ups age every frame and nothing publishes that: while any is alive, and once more after the
    // last is gone, the layer is drawn afresh.
    const bool popupsAlive = !session_->juice().popups().empty();
    if (popupsAlive || overlayHadPopups_) host_.invalidate();
    overlayHadPopups_ = popupsAlive;

    if (overlayValid_ && host_.revision() == overlayRevision_ && pixelWidth == overlayWidth_ && pixelHeight == overlayHeight_) {
        return &overlay_;
    }
    Image drawn = host_.render(pixelWidth, pixelHeight, scale_);
    overlay_.width = static_cast<uint32_t>(drawn.width);
    overlay_.height = static_cast<uint32_t>(drawn.height);
    overlay_.bytesPerRow = static_cast<uint32_t>(drawn.stride());
    overlay_.alpha = plat::ImageAlpha::premultipliedFirst;
    overlay_.pixels = std::move(drawn.pixels);
    overlayValid_ = true;
    overlayRevision_ = host_.revision();  // read after rendering, which may have relaid the host out
    overlayWidth_ = pixelWidth;
    overlayHeight_ = pixelHeight;
    ++overlayRenderCount_;
    return &overlay_;
}

void VellamoorRootView::attachToRenderer() {
    if (VellamoorMetalRenderer* renderer = session_->renderer()) {
        renderer->overlayImage = [this](int w, int h) { return overlayImage(w, h); };
    }
}
