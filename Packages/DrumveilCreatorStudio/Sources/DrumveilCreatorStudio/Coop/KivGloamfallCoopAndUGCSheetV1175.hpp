#pragma once
// The co-op and raid-map sheet: one panel in front of the co-op lobby (room, proximity voice, squad list)
// and the community raid-map browser, from which a map is deployed.
// - Drives two process-wide services it does not own: the co-op manager and the raid-map store. It only
//   reads their state when its view is built and calls their operations; it publishes nothing itself.
// - Holds its two view-local states (the selected tab and the room code being typed) for its own life: a
//   new sheet starts on the co-op tab with the default room.
// - The host learns of a deployed map through `onDeployMap` and of the wish to close through `onDismiss`;
//   closing the sheet neither stops the lobby nor clears the deployed map.
// - Announces every change of what it shows (its own states and both services') through `observe`, so the
//   holder rebuilds its view.
// - Main thread only, like both services.

#include "DrumveilCreatorStudio/RaidMaps/KivCloudKitUGCBrowserStoreV1175.hpp"
#include "DrumveilCreatorStudio/Coop/KivLiveMultipeerCoopManagerV1170.hpp"

#include "Platform/Core/ChangeCallbacks.hpp"
#include "Platform/Draw2D/View.hpp"

#include <functional>
#include <string>
#include <string_view>

class KivGloamfallCoopAndUGCSheetV1175 {
public:
    using DeployCallback = std::function<void(const KivUGCRaidMapRecordV1175&)>;

    static constexpr std::string_view kTitle = "Gloamfall Squad & Raids";
    static constexpr std::string_view kDefaultRoomInput = "NYC-6AVE";
    static constexpr double kMinWidth = 520.0;
    static constexpr double kMinHeight = 460.0;
    // Wide enough for a map's byline on one line; longer texts wrap within it.
    static constexpr double kIdealWidth = 600.0;
    // The platform's standard padding.
    static constexpr double kStandardPadding = 16.0;

    // Keys of the sheet's controls, stable across rebuilt views. A map's deploy button is
    // kDeployKeyPrefix followed by the map's id.
    static constexpr std::string_view kDoneKey = "coopsheet.done";
    static constexpr std::string_view kModeKey = "coopsheet.mode";  // segments "coopsheet.mode.0" and ".1"
    static constexpr std::string_view kRoomFieldKey = "coopsheet.room";
    static constexpr std::string_view kLobbyKey = "coopsheet.lobby";
    static constexpr std::string_view kVoiceKey = "coopsheet.voice";
    static constexpr std::string_view kBotsKey = "coopsheet.bots";
    static constexpr std::string_view kClearKey = "coopsheet.clear";
    static constexpr std::string_view kDeployKeyPrefix = "coopsheet.deploy.";
    static constexpr std::string_view kScrollKey = "coopsheet.scroll";

    // Over the shared co-op manager and the shared raid-map store (created on first use).
    KivGloamfallCoopAndUGCSheetV1175(DeployCallback onDeployMap, std::function<void()> onDismiss);
    // Over given services, which must outlive the sheet (tests).
    KivGloamfallCoopAndUGCSheetV1175(KivLiveMultipeerCoopManagerV1170& coop, KivCloudKitUGCBrowserStoreV1175& ugc,
                                     DeployCallback onDeployMap, std::function<void()> onDismiss);
    KivGloamfallCoopAndUGCSheetV1175(const KivGloamfallCoopAndUGCSheetV1175&) = delete;
    KivGloamfallCoopAndUGCSheetV1175& operator=(const KivGloamfallCoopAndUGCSheetV1175&) = delete;

    KivLiveMultipeerCoopManagerV1170& coop() const { return *coop_; }
    KivCloudKitUGCBrowserStoreV1175& ugc() const { return *ugc_; }
    int selectedTab() const { return selectedTab_; }
    const std::string& roomInput() const { return roomInput_; }
    void setSelectedTab(int tab);
    void setRoomInput(std::string text);

    // The whole panel, at least kMinWidth × kMinHeight.
    plat::draw2d::Node body();

    // The texts the panel derives from the services.
    // "ACTIVE SQUADMATES (" remote avatars + 1 "/4)".
    static std::string squadCounterText(size_t remoteAvatarCount);
    // Where a squadmate is: "MERCY LOBBY" indoors, else "6TH AVE" without a seat, else "WARTHOG SEAT n".
    static std::string locationTag(const KivRemoteCoopAvatarV1170& avatar);
    // district " · by " author " · " n " tactical props".
    static std::string mapByline(const KivUGCRaidMapRecordV1175& map);
    static std::string deployKey(std::string_view mapID);

    // ---- What the controls do ----
    void pressDone() const;
    // Looks at the manager when pressed: stops an open lobby, else opens the typed room.
    void pressLobby() const;
    void flipVoice(bool enabled) const;
    void pressBots() const;
    void pressClear() const;
    void pressDeploy(const KivUGCRaidMapRecordV1175& map) const;

    [[nodiscard]] plat::ObserverToken observe(std::function<void()> onChange) { return changed_.connect(std::move(onChange)); }

private:
    plat::draw2d::Node coopLobbySection();
    plat::draw2d::Node ugcBrowserSection();
    plat::draw2d::Node mapCard(const KivUGCRaidMapRecordV1175& map);
    void notify() { changed_.emit(); }

    KivLiveMultipeerCoopManagerV1170* coop_;
    KivCloudKitUGCBrowserStoreV1175* ugc_;
    int selectedTab_ = 0;
    std::string roomInput_{kDefaultRoomInput};
    DeployCallback onDeployMap_;
    std::function<void()> onDismiss_;
    plat::ChangeCallbacks<> changed_;
    plat::ObserverToken coopObserver_;
    plat::ObserverToken ugcObserver_;
};
