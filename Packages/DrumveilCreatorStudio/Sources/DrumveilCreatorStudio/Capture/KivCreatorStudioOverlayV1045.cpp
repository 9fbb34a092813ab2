// The studio overlay: the bubble's geometry, the view tree (bubble, look buttons, control pill, clip
// toast) and the actions its gestures and buttons run.
#include "DrumveilCreatorStudio/Capture/KivCreatorStudioOverlayV1045.hpp"

#include "Platform/Core/DomainError.hpp"
#include "Platform/Core/FailureLog.hpp"
#include "Platform/Core/MemoryRoom.hpp"
#include "Platform/Core/Files/AtomicFile.hpp"
#include "Platform/Core/UnicodeText.hpp"
#include "Platform/Draw2D/Canvas.hpp"
#include "Platform/Draw2D/Draw2D.hpp"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <condition_variable>
#include <exception>
#include <filesystem>
#include <mutex>
#include <new>
#include <numbers>
#include <system_error>
#include <utility>

using namespace plat::draw2d;
using Mode = KivFacecamBackgroundModeV1045;
using FrameShape = KivFacecamShapeV1045;

namespace {

// The toolkit has no live blur: the thin material is a dark veil that keeps white labels readable over
// any board.
constexpr Color kThinMaterial = Color::rgb(0.08, 0.09, 0.11, 0.55);
constexpr Font kBadgeFont = Font::system(9.0, FontWeight::black, FontDesign::monospaced);
constexpr Font kPillFont = Font::system(11.0, FontWeight::bold);
constexpr double kMinBound = 40.0;
constexpr double kToastSpacing = 6.0;

Node plainButton(std::string_view key, Node label, std::function<void()> action) {
    return button(std::string(key), std::move(label), std::move(action));
}

Node pillLabel(std::string title, std::string symbolName, Color color) {
    return label(std::move(title), std::move(symbolName), kPillFont, color).fixedSize();
}

}  // namespace

KivCreatorStudioOverlayModifierV1045::KivCreatorStudioOverlayModifierV1045()
    : KivCreatorStudioOverlayModifierV1045(std::make_unique<KivCreatorStudioControllerV1045>(), plat::MainQueue::shared(),
                                           [](const std::string& title, const std::string& headline, const std::string& badge,
                                              const plat::Image* source, const std::filesystem::path& folder) {
                                               return std::optional(KivViralAutoClipper9x16V1030::exportVerticalViralClipInto(
                                                   folder, title, headline, badge, source, kClipSeconds, kClipFps));
                                           }) {}

KivCreatorStudioOverlayModifierV1045::KivCreatorStudioOverlayModifierV1045(std::unique_ptr<KivCreatorStudioControllerV1045> studio,
                                                                           plat::MainQueue& mainQueue, ClipExporter exporter)
    : studio_(std::move(studio)), mainQueue_(&mainQueue), exporter_(std::move(exporter)) {
    studioObserver_ = studio_->observe([this](std::string_view property) {
        if (property == "isToolbarExpanded") springTarget_ = studio_->isToolbarExpanded() ? 1.0 : 0.0;
        publish(property);
        if (property == "statusMessage") {
            // Every status the controller reports reaches the player, even one repeated.
            statusToast_ = studio_->statusMessage();
            // The status's reason, when the controller has one, beneath it: a line of the toast for each of
            // its lines, each whole (it wraps), so that a line naming a file keeps the name and folder.
            statusToastDetail_.reset();
            statusToastParts_.clear();
            for (KivCreatorStudioControllerV1045::ReasonPart part : studio_->statusReasonParts()) {
                std::string shown;
                for (size_t from = 0; from < part.text.size();) {
                    const size_t end = std::min(part.text.find('\n', from), part.text.size());
                    shown += (shown.empty() ? "" : "\n") +
                             plat::shortenedToBytes(plat::shownText(std::string_view(part.text).substr(from, end - from)), kMaxReasonBytes, "…");
                    from = end + 1;
                }
                if (shown.empty()) continue;
                statusToastDetail_ = statusToastDetail_ ? *statusToastDetail_ + "\n" + shown : shown;
                part.text = std::move(shown);
                statusToastParts_.push_back(std::move(part));
            }
            statusClear_ = Clock::now() + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(kStatusToastSeconds));
            publish("statusToast");
        }
    });
    springValue_ = springTarget_ = studio_->isToolbarExpanded() ? 1.0 : 0.0;
}

KivCreatorStudioOverlayModifierV1045::~KivCreatorStudioOverlayModifierV1045() {
    alive_.reset();
    exports_.clear();  // joins
}

void KivCreatorStudioOverlayModifierV1045::setTexts(std::string gameTitle, std::string highlightHeadline, std::string statBadge) {
    gameTitle_ = std::move(gameTitle);
    highlightHeadline_ = std::move(highlightHeadline);
    statBadge_ = std::move(statBadge);
    // The game's start, with the title recordings are named by: what recordings cut short earlier left is
    // kept now, and said.
    if (!std::exchange(lookedForCutShort_, true)) studio_->keepRecordingsCutShort(gameTitle_);
}

// ---- Geometry ------------------------------------------------------------------------------------------

Size KivCreatorStudioOverlayModifierV1045::bubbleBaseSize(FrameShape shape) {
    return shape == FrameShape::circle ? Size{148.0, 148.0} : Size{176.0, 132.0};
}

double KivCreatorStudioOverlayModifierV1045::effectiveScale(double scale, double pinchScale) {
    return KivCreatorStudioControllerV1045::clampScale(scale * pinchScale);
}

Size KivCreatorStudioOverlayModifierV1045::displacement(Size offset, Size dragDelta, Size container) {
    return KivCreatorStudioControllerV1045::clampOffset({offset.width + dragDelta.width, offset.height + dragDelta.height}, container);
}

Shape KivCreatorStudioOverlayModifierV1045::facecamClipShape(FrameShape shape) {
    switch (shape) {
        case FrameShape::circle: return Shape::circle();
        case FrameShape::rounded: return Shape::roundedRectangle(20.0);
        case FrameShape::freeCutout: break;
    }
    return Shape::roundedRectangle(16.0);
}

Rect KivCreatorStudioOverlayModifierV1045::bubbleFrame(Size container) const {
    const Size base = bubbleBaseSize(studio_->frameShape());
    const double s = effectiveScale(studio_->scale(), pinchScale_);
    const Size d = displacement(studio_->offset(), dragDelta_, container);
    const double w = base.width * s, h = base.height * s;
    return {container.width / 2.0 + d.width - w / 2.0, container.height / 2.0 + d.height - h / 2.0, w, h};
}

bool KivCreatorStudioOverlayModifierV1045::showsButtonGroup() const {
    return studio_->isToolbarExpanded() || studio_->isCameraEnabled() || studio_->isRecording();
}

// ---- The view ------------------------------------------------------------------------------------------

Node KivCreatorStudioOverlayModifierV1045::body(Node content) {
    return geometryReader([this, content = std::make_shared<Node>(std::move(content))](Size size) mutable {
        lastContainer_ = size;
        std::vector<Node> layers;
        layers.push_back(std::move(*content));
        if (studio_->isCameraEnabled()) layers.push_back(bubble(size));
        Node pill = controlPill();
        const Rect room = toastRoom(size, pill.get()->sizeThatFits(ProposedSize::unspecified()).height, keepClear_);
        // The clip's and the saving toasts are a few lines; the status toast takes what room they leave.
        std::vector<Node> toasts;
        double left = room.height;
        const auto place = [&](Node t) {
            if (!t) return;
            left -= t.get()->sizeThatFits({room.width, std::nullopt}).height + kToastSpacing;
            toasts.push_back(std::move(t).frame(room.width, std::nullopt, Alignment::topLeading())
                                 .padding(EdgeInsets{0.0, kPillLeadingPadding, 0.0, 0.0}));
        };
        place(toast());
        place(savingToastView());
        place(statusToastView(room.width, left));
        Node pillRow = hstack(VerticalAlignment::center, 8.0, nodes(std::move(pill), spacer()))
                           .padding(EdgeInsets{0.0, kPillLeadingPadding, 0.0, 0.0});
        if (!toasts.empty()) {
            // The toasts hang beneath the pill from a zero-height anchor at its bottom edge, so their
            // coming and going never moves the pill's buttons under the pointer.
            Node hanging = vstack(HorizontalAlignment::leading, kToastSpacing, std::move(toasts))
                               .fixedSize(false, true)
                               .frame(std::nullopt, 0.0, Alignment::top())
                               .offset(0.0, kToastSpacing);
            pillRow = std::move(pillRow).overlay(std::move(hanging), Alignment{HorizontalAlignment::leading, VerticalAlignment::bottom});
        }
        layers.push_back(vstack(HorizontalAlignment::leading, kToastSpacing, nodes(spacer(), std::move(pillRow), spacer())));
        return zstack(Alignment::center(), std::move(layers));
    });
}

Node KivCreatorStudioOverlayModifierV1045::bubble(Size container) {
    const Rect f = bubbleFrame(container);
    // The row straddles the bubble's lower edge: 12 pt below its bottom centre.
    Node row = bubbleControlRow().offset(0.0, 12.0);
    Node placed = zstack(Alignment::bottom(), nodes(facecamVisual(f.width, f.height), std::move(row)))
                      .gesture(std::string(kBubbleGestureKey),
                               DragGesture{10.0, [this](Size t) { dragChanged(t); }, [this](Size t) { dragEnded(t, lastContainer_); },
                                           [this] { dragCancelled(); }},
                               MagnificationGesture{0.01, [this](double m) { pinchChanged(m); }, [this](double m) { pinchEnded(m); }});
    // A zero-size frame at the top-leading corner, then moved: the bubble's centre lands where it belongs.
    return std::move(placed).frame(0.0, 0.0).offset(f.midX(), f.midY()).frame(container.width, container.height, Alignment::topLeading());
}

Node KivCreatorStudioOverlayModifierV1045::facecamVisual(double w, double h) const {
    const KivCreatorStudioControllerV1045& s = *studio_;
    const bool freeCutoutLook = s.backgroundMode() == Mode::cutoutNoBackground && s.frameShape() == FrameShape::freeCutout;
    const Color border = s.isRecording()              ? Color::red()
                         : s.micActivityLevel() > 0.35 ? Color::cyan()
                                                       : Color::white().opacity(0.45);
    Node content;
    if (const std::shared_ptr<const plat::Image>& frame = s.latestCameraFrame()) {
        content = canvas([frame](cairo_t* cr, const Rect& r) { drawImageFilling(cr, *frame, r); }).frame(w, h);
    } else {
        // The toolkit paints a symbol in one colour: cyan, with its cyan glow.
        Node glyph = symbol("person.crop.circle.fill", std::min(0.56 * h, 0.52 * w), FontWeight::regular, Color::cyan())
                         .shadow(Color::cyan().opacity(0.6), 8.0);
        Node caption = text(s.backgroundMode() == Mode::cutoutNoBackground ? "BG OCCLUDED" : "LIVE CAM", kBadgeFont,
                            Color::white().opacity(0.9))
                           .lineLimit(1)
                           .fixedSize();
        Node stack = vstack(HorizontalAlignment::center, 4.0, nodes(std::move(glyph), std::move(caption))).frame(w, h);
        if (!freeCutoutLook) {
            stack = std::move(stack).background(
                Shape::rectangle(), LinearGradient::between(Color::rgb(0.08, 0.14, 0.24), Color::rgb(0.04, 0.07, 0.13),
                                                            UnitPoint::top(), UnitPoint::bottom()));
        }
        content = std::move(stack);
    }
    const Shape clip = facecamClipShape(s.frameShape());
    Node visual = std::move(content).clipShape(clip);
    if (!freeCutoutLook) visual = std::move(visual).stroke(clip, border, s.isRecording() ? 3.0 : 2.0);
    return std::move(visual).shadow(Color::black().opacity(0.45), 10.0, 0.0, 4.0);
}

Node KivCreatorStudioOverlayModifierV1045::bubbleControlRow() {
    const Mode mode = studio_->backgroundMode();
    return hstack(VerticalAlignment::center, 6.0,
                  nodes(plainButton(kBackgroundKey,
                                    text(std::string(kFacecamBackgroundModeTextV1045.text(mode)), kBadgeFont,
                                         mode == Mode::cutoutNoBackground ? Color::cyan() : Color::white())
                                        .lineLimit(1)
                                        .fixedSize(),
                                    [this] { cycleBackgroundMode(); }),
                        plainButton(kSmallerKey, symbol("minus.circle.fill", 12.0, FontWeight::regular, Color::white()),
                                    [this] { stepScale(-kScaleStep); }),
                        plainButton(kLargerKey, symbol("plus.circle.fill", 12.0, FontWeight::regular, Color::white()),
                                    [this] { stepScale(kScaleStep); }),
                        plainButton(kShapeKey, symbol("square.on.circle", 11.0, FontWeight::regular, Color::white()),
                                    [this] { cycleFrameShape(); })))
        .padding(8.0, 4.0)
        .background(Shape::capsule(), Color::black().opacity(0.68));
}

Node KivCreatorStudioOverlayModifierV1045::controlPill() {
    KivCreatorStudioControllerV1045& s = *studio_;
    std::vector<Node> items;
    // The group shows while asked for; while the spring folds it away it fades out with the spring.
    // An appearing group takes presses from its first frame, however faint.
    const double groupOpacity = !showsButtonGroup()                         ? springValue_
                                : s.isCameraEnabled() || s.isRecording() ? 1.0
                                                                         : std::max(springValue_, 0.01);
    if (showsButtonGroup() || springValue_ > 0.01) {
        std::vector<Node> group;
        group.push_back(plainButton(kCameraKey,
                                    s.isCameraEnabled() ? pillLabel("Cam ON", "video.fill", Color::cyan())
                                                        : pillLabel("Facecam", "video", Color::white()),
                                    [&s] { s.toggleCamera(); }));
        if (s.isCameraEnabled()) {
            group.push_back(plainButton(kCutoutKey,
                                        pillLabel("BG Cutout", "person.and.background.dotted",
                                                  s.backgroundMode() == Mode::cutoutNoBackground ? Color::mint() : Color::white().opacity(0.75)),
                                        [this] { toggleCutout(); }));
        }
        const bool mic = s.isMicIncluded();
        group.push_back(plainButton(kMicKey, symbol(mic ? "mic.fill" : "mic.slash.fill", 11.0, FontWeight::bold, mic ? Color::green() : Color::red()),
                                    [&s] { s.setMicIncluded(!s.isMicIncluded()); }));
        const bool saving = s.isSavingRecording();
        const bool rec = s.isRecording() && !saving;
        // White reads on the idle capsule; on the red of a running recording only black reads at 4.5 : 1,
        // over a dark board and a light one alike. While the recording is saved the capsule says so on the
        // idle capsule's grey, with no red to press: nothing is stopped or started then.
        const std::string recText = saving ? std::string(KivCreatorStudioControllerV1045::kSavingCapsule)
                                    : rec  ? "STOP " + s.formattedRecordingTime()
                                           : std::string("REC");
        Node recLabel = hstack(VerticalAlignment::center, 4.0,
                               nodes(shape(Shape::circle(), saving ? Color::white().opacity(0.6) : Color::red().opacity(rec ? 1.0 : 0.75))
                                         .frame(8.0, 8.0),
                                     text(recText, Font::system(11.0, FontWeight::black, FontDesign::monospaced), rec ? Color::black() : Color::white())
                                         .lineLimit(1)
                                         .fixedSize()))
                            .padding(8.0, 3.0)
                            .background(Shape::capsule(), rec ? Color::red().opacity(0.85) : Color::white().opacity(0.14));
        if (saving) {
            group.push_back(std::move(recLabel));
        } else {
            group.push_back(plainButton(kRecordKey, std::move(recLabel), [this] { studio_->toggleRecording(gameTitle_); }));
        }
        group.push_back(plainButton(kClipKey, pillLabel("Clip 9:16", "sparkles.tv.fill", Color::yellow()), [this] { pressClip(); }));
        items.push_back(hstack(VerticalAlignment::center, 8.0, std::move(group)).opacity(groupOpacity));
    }
    items.push_back(plainButton(kExpandKey,
                                symbol(s.isToolbarExpanded() ? "chevron.right.circle.fill" : "record.circle", 14.0, FontWeight::bold,
                                       s.isRecording() ? Color::red() : Color::cyan()),
                                [this] { toggleToolbar(); }));
    return hstack(VerticalAlignment::center, 8.0, std::move(items))
        .padding(10.0, 6.0)
        .background(Shape::capsule(), kThinMaterial)
        .stroke(Shape::capsule(), Color::white().opacity(0.22), 1.0);
}

namespace {

constexpr Font kToastFont = Font::system(11.0, FontWeight::bold, FontDesign::rounded);
constexpr Font kToastDetailFont = Font::system(10.0, FontWeight::medium, FontDesign::rounded);
constexpr double kToastPaddingH = 10.0, kToastPaddingV = 5.0, kToastLineSpacing = 2.0;

// Rounded as a capsule while it is one line; a toast of wrapped lines keeps its corners clear of them.
Node toastCapsule(Node content) {
    return std::move(content).padding(kToastPaddingH, kToastPaddingV).background(Shape::roundedRectangle(12.0), Color::black().opacity(0.75));
}

// Wraps to the width offered (never cut): a name or a folder in it is read whole.
Node toastLine(std::string line, Font font = kToastFont, Color color = Color::white()) {
    return text(std::move(line), font, color).fixedSize(false, true);
}

// A toast of one line, or more: the text and, smaller, each line of its detail.
Node toastOf(const std::string& line, const std::optional<std::string>& detail) {
    if (!detail) return toastCapsule(toastLine(line));
    std::vector<Node> lines;
    lines.push_back(toastLine(line));
    for (size_t from = 0; from <= detail->size();) {
        const size_t end = std::min(detail->find('\n', from), detail->size());
        lines.push_back(toastLine(detail->substr(from, end - from), kToastDetailFont, Color::white().opacity(0.8)));
        from = end + 1;
    }
    return toastCapsule(vstack(HorizontalAlignment::leading, kToastLineSpacing, std::move(lines)));
}

// The height the lines of `text` ("\n" between) take in a toast `width` wide, with the spacing above each.
double detailHeight(std::string_view text, double width) {
    double height = 0.0;
    for (size_t from = 0; from <= text.size();) {
        const size_t end = std::min(text.find('\n', from), text.size());
        height += kToastLineSpacing + toastLine(std::string(text.substr(from, end - from)), kToastDetailFont)
                                          .get()
                                          ->sizeThatFits({width - 2.0 * kToastPaddingH, std::nullopt})
                                          .height;
        from = end + 1;
    }
    return height;
}

}  // namespace

Node KivCreatorStudioOverlayModifierV1045::toast() const {
    // The result while it shows; before it, that an export is still being made (it takes seconds).
    if (!clipToast_) return exportsInFlight_ > 0 ? toastCapsule(toastLine(std::string(kClipExporting))) : Node::none();
    return toastOf(*clipToast_, clipToastDetail_);
}

Node KivCreatorStudioOverlayModifierV1045::statusToastView(double width, double height) const {
    if (!statusToast_) return Node::none();
    using Part = KivCreatorStudioControllerV1045::ReasonPart;
    const auto joined = [](std::string a, const std::string& b) { return a.empty() ? b : a + "\n" + b; };
    // What is not of leftovers (why the microphone is missing, say) is always said; of the leftovers, as
    // many as fit in their order, then a count of the rest with their folder, where each can be found.
    double used = 2.0 * kToastPaddingV + toastLine(*statusToast_).get()->sizeThatFits({width - 2.0 * kToastPaddingH, std::nullopt}).height;
    std::vector<double> heights;
    for (const Part& part : statusToastParts_) {
        heights.push_back(detailHeight(part.text, width));
        if (part.leftovers == 0) used += heights.back();
    }
    std::vector<Part> shown, leftOut;
    for (size_t i = 0; i < statusToastParts_.size(); ++i) {
        const Part& part = statusToastParts_[i];
        if (part.leftovers > 0 && leftOut.empty()) {
            // Room for it, and for counting those after it when they do not all fit.
            std::vector<Part> after;
            for (size_t j = i + 1; j < statusToastParts_.size(); ++j) {
                if (statusToastParts_[j].leftovers > 0) after.push_back(statusToastParts_[j]);
            }
            double countHeight = 0.0;
            for (const std::string& line : KivCreatorStudioControllerV1045::leftoversLeftOut(after)) {
                countHeight += detailHeight(plat::shortenedToBytes(plat::shownText(line), kMaxReasonBytes, "…"), width);
            }
            double restHeight = 0.0;
            for (size_t j = i + 1; j < statusToastParts_.size(); ++j) {
                if (statusToastParts_[j].leftovers > 0) restHeight += heights[j];
            }
            if (used + heights[i] + std::min(countHeight, restHeight) <= height) {
                used += heights[i];
                shown.push_back(part);
                continue;
            }
        }
        (part.leftovers > 0 ? leftOut : shown).push_back(part);
    }
    std::string detail;
    for (const Part& part : shown) detail = joined(std::move(detail), part.text);
    for (const std::string& line : KivCreatorStudioControllerV1045::leftoversLeftOut(leftOut)) {
        detail = joined(std::move(detail), plat::shortenedToBytes(plat::shownText(line), kMaxReasonBytes, "…"));
    }
    return toastOf(*statusToast_, statusToastParts_.empty() ? std::nullopt : std::optional(detail));
}

Rect KivCreatorStudioOverlayModifierV1045::toastRoom(Size container, double pillHeight, const std::vector<Rect>& keepClear) {
    // The toasts hang from the pill's bottom edge (the pill is centred on the overlay's height).
    const double left = kPillLeadingPadding, top = (container.height + pillHeight) / 2.0 + kToastSpacing;
    double right = container.width, bottom = container.height - kToastSpacing;
    // A control beside the toasts' top narrows them; one further down ends them above it.
    for (const Rect& control : keepClear) {
        if (control.minY() <= top && control.maxY() > top && control.minX() > left) right = std::min(right, control.minX() - kToastSpacing);
    }
    for (const Rect& control : keepClear) {
        if (control.maxY() > top && control.minX() < right && control.maxX() > left) bottom = std::min(bottom, control.minY() - kToastSpacing);
    }
    return {left, top, std::max(0.0, right - left), std::max(0.0, bottom - top)};
}

void KivCreatorStudioOverlayModifierV1045::setKeepClear(std::vector<Rect> controls) {
    if (controls == keepClear_) return;
    keepClear_ = std::move(controls);
    publish("keepClear");
}

Node KivCreatorStudioOverlayModifierV1045::savingToastView() const {
    // For as long as the save takes (its frames still coming, its file being finished), however long the
    // status toast shows.
    if (!studio_->isSavingRecording()) return Node::none();
    return toastCapsule(toastLine(std::string(KivCreatorStudioControllerV1045::kSavingRecording)));
}

std::string KivCreatorStudioOverlayModifierV1045::clipFailureReason(const std::exception& error) {
    // "File exists" alone does not say that every name the clip may take is taken: that failure's own
    // words say it, with the name and the folder.
    const auto noFreeName = [](const plat::DomainError& e) { return e.domain() == "plat.file" && e.code() == EEXIST; };
    if (const auto* kept = dynamic_cast<const plat::KeptFileError*>(&error); kept != nullptr && kept->code() > 0) {
        // The player's clip stays where it was written: the whole path, so that it can be found.
        const std::string why = noFreeName(*kept) ? plat::shownText(kept->failure()) : std::generic_category().message(static_cast<int>(kept->code()));
        return why + std::string(kClipKeptAs) + plat::shownText(kept->keptAt().string());
    }
    std::string reason;
    if (const auto* domain = dynamic_cast<const plat::DomainError*>(&error)) {
        // A file error's code is the errno: its text says why without the long path around it.
        reason = domain->domain() == "plat.file" && domain->code() > 0 && !noFreeName(*domain)
                     ? std::generic_category().message(static_cast<int>(domain->code()))
                     : domain->message();
    } else if (dynamic_cast<const std::bad_alloc*>(&error) != nullptr) {
        // Memory running out, in the tools' words, with the limit that made it run out.
        reason = "out of memory" + plat::memoryLimitNote();
    } else if (const auto* system = dynamic_cast<const std::system_error*>(&error);
               system != nullptr && system->code() == std::errc::resource_unavailable_try_again &&
               dynamic_cast<const std::filesystem::filesystem_error*>(&error) == nullptr) {
        // A thread that could not be started: its stack is memory too.
        reason = "out of memory or threads" + plat::memoryLimitNote();
    } else {
        reason = error.what();
    }
    // One line: newlines and other control bytes escaped. A long reason keeps the address-space limit it
    // ends with, which says most about it.
    const std::string limit = plat::memoryLimitNote();
    if (!limit.empty() && reason.size() > limit.size() && reason.ends_with(limit)) {
        reason.resize(reason.size() - limit.size());
        return plat::shortenedToBytes(plat::shownText(reason), kMaxReasonBytes - limit.size(), "…") + limit;
    }
    return plat::shortenedToBytes(plat::shownText(reason), kMaxReasonBytes, "…");
}

// ---- Actions -------------------------------------------------------------------------------------------

void KivCreatorStudioOverlayModifierV1045::dragChanged(Size translation) {
    dragDelta_ = translation;
    publish("dragDelta");
}

void KivCreatorStudioOverlayModifierV1045::dragEnded(Size translation, Size container) {
    const Size o = studio_->offset();
    dragDelta_ = {};
    studio_->setOffset(displacement(o, translation, container));
    publish("dragDelta");
}

void KivCreatorStudioOverlayModifierV1045::dragCancelled() {
    dragDelta_ = {};
    publish("dragDelta");
}

void KivCreatorStudioOverlayModifierV1045::pinchChanged(double magnification) {
    pinchScale_ = magnification;
    publish("pinchScale");
}

void KivCreatorStudioOverlayModifierV1045::pinchEnded(double magnification) {
    pinchScale_ = 1.0;
    studio_->setScale(KivCreatorStudioControllerV1045::clampScale(studio_->scale() * magnification));
    publish("pinchScale");
}

void KivCreatorStudioOverlayModifierV1045::cycleBackgroundMode() {
    const Mode m = studio_->backgroundMode();
    studio_->setBackgroundMode(m == Mode::cutoutNoBackground ? Mode::studioBlur
                               : m == Mode::studioBlur       ? Mode::fullCamera
                                                             : Mode::cutoutNoBackground);
}

void KivCreatorStudioOverlayModifierV1045::toggleCutout() {
    studio_->setBackgroundMode(studio_->backgroundMode() == Mode::cutoutNoBackground ? Mode::fullCamera : Mode::cutoutNoBackground);
}

void KivCreatorStudioOverlayModifierV1045::cycleFrameShape() {
    const FrameShape f = studio_->frameShape();
    studio_->setFrameShape(f == FrameShape::freeCutout ? FrameShape::circle
                           : f == FrameShape::circle   ? FrameShape::rounded
                                                       : FrameShape::freeCutout);
}

void KivCreatorStudioOverlayModifierV1045::stepScale(double delta) {
    studio_->setScale(KivCreatorStudioControllerV1045::clampScale(studio_->scale() + delta));
}

void KivCreatorStudioOverlayModifierV1045::toggleToolbar(Clock::time_point now) {
    springTime_ = now;
    studio_->setToolbarExpanded(!studio_->isToolbarExpanded());
}

namespace {

// The frame a Clip press asked for, filled once from whichever thread presents it.
struct RequestedFrame {
    std::mutex mutex;
    std::condition_variable arrived;
    std::shared_ptr<const plat::Image> image;
    bool delivered = false;
};

}  // namespace

void KivCreatorStudioOverlayModifierV1045::pressClip() {
    ++exportsInFlight_;
    publish("exportsInFlight");
    auto frame = std::make_shared<RequestedFrame>();
    std::weak_ptr<int> alive = alive_;
    // Where a recording would go now: the clips folder, else the fallback where the clip can be kept.
    KivCreatorStudioControllerV1045::OutputFolder output = studio_->outputFolder();
    // This clip fails with why, which also goes to the failure record; the game goes on, and the next
    // press tries again.
    const auto failNow = [this, alive, inFallback = output.isFallback](const char* what, const std::exception& error) {
        plat::noteFailure("kiv.creatorOverlay", what + std::string(error.what()));
        mainQueue_->post([this, alive, outcome = ExportOutcome{std::nullopt, inFallback, clipFailureReason(error)}]() mutable {
            if (alive.expired()) return;
            finishExport(std::move(outcome), Clock::now());
        });
    };
    if (frameSource_) {
        try {
            frameSource_([frame](std::shared_ptr<const plat::Image> image) {
                {
                    std::lock_guard lock(frame->mutex);
                    if (frame->delivered) return;
                    frame->image = std::move(image);
                    frame->delivered = true;
                }
                frame->arrived.notify_all();
            });
        } catch (const std::exception& error) {
            // The game's picture could not be taken.
            failNow("the clip's frame was not taken: ", error);
            return;
        }
    }
    // Finished workers are dropped as new ones start; the destructor joins the rest.
    std::erase_if(exports_, [](std::jthread& t) { return !t.joinable(); });
    try {
        exports_.emplace_back([this, alive, exporter = exporter_, title = gameTitle_, headline = highlightHeadline_, badge = statBadge_,
                               queue = mainQueue_, frame, waitForFrame = bool(frameSource_), output = std::move(output)] {
            std::shared_ptr<const plat::Image> source;
            if (waitForFrame) {
                std::unique_lock lock(frame->mutex);
                frame->arrived.wait_for(lock, kFrameWait, [&] { return frame->delivered; });
                source = frame->image;
            }
            ExportOutcome outcome;
            outcome.inFallback = output.isFallback;
            try {
                if (exporter) {
                    if (auto receipt = exporter(title, headline, badge, source.get(), output.folder)) outcome.savedPath = receipt->outputPath;
                }
            } catch (const std::exception& error) {
                // A failed export shows its toast with the reason, which also goes to the failure record.
                outcome.savedPath.reset();
                outcome.reason = clipFailureReason(error);
                const auto* kept = dynamic_cast<const plat::KeptFileError*>(&error);
                outcome.kept = kept != nullptr && kept->code() > 0;
                plat::noteFailure("kiv.creatorOverlay", std::string("the clip was not exported: ") + error.what());
            }
            queue->post([this, alive, outcome = std::move(outcome)]() mutable {
                if (alive.expired()) return;
                finishExport(std::move(outcome), Clock::now());
            });
        });
    } catch (const std::exception& error) {
        // No worker could be started (memory or threads running out).
        failNow("the clip was not exported: ", error);
    }
}

void KivCreatorStudioOverlayModifierV1045::finishExport(ExportOutcome outcome, Clock::time_point now) {
    --exportsInFlight_;
    clipToast_ = std::string(outcome.savedPath ? kClipSaved : outcome.kept ? kClipKept : kClipFailed);
    clipToastPath_ = outcome.savedPath && !outcome.savedPath->empty() ? std::move(outcome.savedPath) : std::nullopt;
    if (clipToastPath_) {
        clipToastDetail_ = outcome.inFallback ? *clipToastPath_ + std::string(KivCreatorStudioControllerV1045::kFallbackNote) : *clipToastPath_;
    } else {
        clipToastDetail_ = outcome.reason.empty() ? std::nullopt : std::optional(std::move(outcome.reason));
    }
    const auto clear = now + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(outcome.kept ? kKeptToastSeconds : kToastSeconds));
    toastClears_.insert(std::upper_bound(toastClears_.begin(), toastClears_.end(), clear), clear);
    // A kept clip's toast says where the clip is: it shows its whole time, whatever clears fall earlier.
    clipToastHeldUntil_ = outcome.kept ? std::optional(clear) : std::nullopt;
    publish("clipToast");
}

void KivCreatorStudioOverlayModifierV1045::advance(Clock::time_point now) {
    // Each export's clear removes whatever toast shows then, even one a later export put there, but for a
    // kept clip's before its own time.
    bool cleared = false;
    bool due = false;
    while (!toastClears_.empty() && toastClears_.front() <= now) {
        toastClears_.pop_front();
        due = true;
    }
    if (due && (!clipToastHeldUntil_ || *clipToastHeldUntil_ <= now)) {
        cleared = clipToast_.has_value();
        clipToast_.reset();
        clipToastPath_.reset();
        clipToastDetail_.reset();
        clipToastHeldUntil_.reset();
    }
    if (cleared) publish("clipToast");
    if (statusClear_ && *statusClear_ <= now) {
        statusClear_.reset();
        statusToast_.reset();
        statusToastDetail_.reset();
        publish("statusToast");
    }

    if (!isAnimating()) {
        springTime_ = now;
        return;
    }
    const double dt = std::clamp(std::chrono::duration<double>(now - springTime_.value_or(now)).count(), 0.0, 0.1);
    springTime_ = now;
    // A damped spring with the given response (period) and damping fraction, stepped in small slices.
    const double omega = 2.0 * std::numbers::pi / kSpringResponse;
    const int steps = std::max(1, static_cast<int>(std::ceil(dt / 0.002)));
    const double h = dt / steps;
    for (int i = 0; i < steps; ++i) {
        const double accel = -omega * omega * (springValue_ - springTarget_) - 2.0 * kSpringDamping * omega * springVelocity_;
        springVelocity_ += accel * h;
        springValue_ += springVelocity_ * h;
    }
    if (std::abs(springValue_ - springTarget_) < 0.002 && std::abs(springVelocity_) < 0.01) {
        springValue_ = springTarget_;
        springVelocity_ = 0.0;
    }
    publish("toolbarReveal");
}
