#pragma once
// The voice bar: a compact capsule over the simulated voice lobby with its room code, the 3D-voice switch
// and one activity dot per speaker.
// - A view value over a lobby it does not own: the holder keeps the lobby alive while the bar is shown and
//   rebuilds the bar's view whenever the lobby announces a change (`observe`).
// - The switch flips the lobby's `isProximityVoiceEnabled`; nothing else here changes the lobby.
// - Main thread only, like the lobby.

#include "DrumveilCreatorStudio/Coop/KivSpatialProximityVoiceAndFriendslopLobbyV1020.hpp"

#include "Platform/Core/ChangeCallbacks.hpp"
#include "Platform/Draw2D/View.hpp"

#include <string>
#include <string_view>

class KivFriendslopVoiceBarV1020 {
public:
    static constexpr std::string_view kVoiceToggleKey = "voicebar.voice";
    // How far the ring of a speaking dot grows around it.
    static constexpr double kSpeakingRingScale = 1.55;
    static constexpr double kDotDiameter = 9.0;

    explicit KivFriendslopVoiceBarV1020(KivFriendslopLobbyControllerV1020& lobby) : lobby_(&lobby) {}

    KivFriendslopLobbyControllerV1020& lobby() const { return *lobby_; }

    // The bar at its own size.
    plat::draw2d::Node body() const;

    // How one speaker's dot looks: its fill, and its ring's colour and scale.
    struct DotLook {
        plat::draw2d::Color fill;
        plat::draw2d::Color ring;
        double ringScale = 1.0;
        bool operator==(const DotLook&) const = default;
    };
    DotLook dotLook(const KivProximityVoiceSpeakerV1020& speaker) const;

    // The holder redraws on every change of the lobby.
    [[nodiscard]] plat::ObserverToken observe(plat::PropertyChangeCallbacks::Callback onChange) const {
        return lobby_->observe(std::move(onChange));
    }

private:
    plat::draw2d::Node activityDot(const KivProximityVoiceSpeakerV1020& speaker) const;

    KivFriendslopLobbyControllerV1020* lobby_;
};
