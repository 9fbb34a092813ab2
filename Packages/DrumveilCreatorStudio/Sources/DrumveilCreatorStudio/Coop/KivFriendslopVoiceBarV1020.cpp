/*
 * Builds the voice bar's view tree from the lobby's state at the moment of the call. body() makes
 * one dot per speaker through activityDot(), which takes its colours and ring scale from
 * dotLook(). Nothing is kept between calls, so a change in the lobby shows only once the holder
 * calls body() again.
 */
#include "DrumveilCreatorStudio/Coop/KivFriendslopVoiceBarV1020.hpp"

#include "Platform/Draw2D/Draw2D.hpp"

#include <utility>
#include <vector>

using namespace plat::draw2d;

namespace {

constexpr Font kRoomFont = Font::system(11.0, FontWeight::black, FontDesign::monospaced);
constexpr Font kToggleFont = Font::system(11.0, FontWeight::bold);
// The toolkit has no live blur: the ultra-thin material is a dark veil that keeps the bar readable over
// any board.
constexpr Color kThinMaterial = Color::rgb(0.08, 0.09, 0.11, 0.55);

}  // namespace

// Speaking is tested first, so a speaker the lobby reports as speaking gets the green look
// whatever isMuted says. The other two looks differ only in fill: their ring is clear and
// unscaled.
KivFriendslopVoiceBarV1020::DotLook KivFriendslopVoiceBarV1020::dotLook(const KivProximityVoiceSpeakerV1020& speaker) const {
    if (lobby_->isSpeaking(speaker)) return {Color::green(), Color::green().opacity(0.9), kSpeakingRingScale};
    const Color fill = speaker.isMuted ? Color::red().opacity(0.6) : Color::white().opacity(0.25);
    return {fill, Color::clear(), 1.0};
}

Node KivFriendslopVoiceBarV1020::activityDot(const KivProximityVoiceSpeakerV1020& speaker) const {
    const DotLook look = dotLook(speaker);
    // The ring is laid over the dot at the dot's size and scaled about its centre; it never takes space.
    Node ring = shape(Shape::circle(), Color::clear()).stroke(Shape::circle(), look.ring, 2.0).scaleEffect(look.ringScale);
    // A speaking ring is 9 × 1.55 = 13.95 points across, so it reaches about 2.5 points past the
    // dot on each side.
    return shape(Shape::circle(), look.fill).frame(kDotDiameter, kDotDiameter).overlay(std::move(ring));
}

Node KivFriendslopVoiceBarV1020::body() const {
    KivFriendslopLobbyControllerV1020& lobby = *lobby_;
    Node room = text(lobby.roomCode(), kRoomFont, Color::cyan())
                    .lineLimit(1)
                    .fixedSize()
                    .padding(EdgeInsets{4.0, 8.0, 4.0, 8.0})
                    .background(Shape::capsule(), Color::cyan().opacity(0.16));

    const bool on = lobby.isProximityVoiceEnabled();
    Node toggleLabel = label(on ? "3D Voice" : "Voice Off", on ? "waveform.circle.fill" : "speaker.slash.fill", kToggleFont,
                             on ? Color::green() : Color::secondary())
                           .fixedSize();
    // The handler reads the flag when pressed, not the `on` of this build, so two presses before a
    // rebuild flip it twice. It holds the lobby and not the bar, so the lobby must outlive these
    // nodes.
    Node voiceButton = button(std::string(kVoiceToggleKey), std::move(toggleLabel),
                              [&lobby] { lobby.setProximityVoiceEnabled(!lobby.isProximityVoiceEnabled()); });

    std::vector<Node> dots;
    for (const KivProximityVoiceSpeakerV1020& speaker : lobby.speakers()) dots.push_back(activityDot(speaker));
    Node dotRow = hstack(VerticalAlignment::center, 5.0, std::move(dots));

    return hstack(VerticalAlignment::center, 8.0, nodes(std::move(room), std::move(voiceButton), std::move(dotRow)))
        .padding(EdgeInsets{6.0, 10.0, 6.0, 10.0})
        .background(Shape::capsule(), kThinMaterial)
        .stroke(Shape::capsule(), Color::white().opacity(0.18), 1.0);
}
