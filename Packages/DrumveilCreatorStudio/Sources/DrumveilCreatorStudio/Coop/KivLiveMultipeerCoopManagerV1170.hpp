#pragma once
// The local-network co-op session: up to four players meet in a room named by a code, exchange state
// and proximity voice, and see each other as remote avatars.
// - Transport: the one group-session layer (Platform/GroupSession) with the group key from the
//   environment, so every byte between peers is authenticated and encrypted. Without a key nothing is
//   opened or sent and the status says that co-op needs the key; with a setting the layer cannot use
//   (a key too short, a port, a network card), the status names it and says why.
// - Rooms: every open lobby hosts its own session, announced with its room code and display name (the
//   "advertiser"), and is offered every other key holder's session (the "browser"). A lone lobby asks to
//   join the room of the lowest-numbered peer it has found with the same code (its "invitation", given
//   up after ten seconds); a host admits only peers it has itself found in its room, while it is in no
//   other room and while the room, counting admissions on their way, holds fewer than four players.
//   The host relays, so all players of a room hear each other.
// - Peers are told apart by the layer's participant id: an avatar's `id` is that id in hexadecimal,
//   so two peers sharing a display name stay two avatars. Display names and room codes are cleaned
//   (repaired UTF-8, no control characters, trimmed) and capped in characters and bytes before they go
//   on the wire, and cleaned again when they arrive.
// - State and voice packets travel as datagrams that may be lost; state goes out at most every 0.05 s.
// - Thread: main thread only. The group-session layer and the voice engine's capture thread reach the
//   manager through its main queue; everything they report for a room that has since been closed or
//   reopened is ignored. Nothing reports an error: sends that fail and bytes that do not decode are
//   dropped.
// - Ownership: `shared()` is the process's manager; tests make their own with their own queue, service
//   and voice engine. The manager owns its voice engine and, while a room is open, its service.

#include "DrumveilCreatorStudio/Coop/KivLiveCoopAndProximityVoiceTransportV1170.hpp"

#include "Platform/Core/Json.hpp"
#include "Platform/Core/MainQueue.hpp"
#include "Platform/Core/MathTypes.hpp"
#include "Platform/Core/ChangeCallbacks.hpp"
#include "Platform/GroupSession/GroupSession.hpp"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <vector>

class KivLiveMultipeerCoopManagerV1170 final {
public:
    static constexpr const char* serviceType = "dv-gloamfall-v9";
    static constexpr const char* kDefaultRoomCode = "NYC-6AVE";
    static constexpr const char* kFallbackDisplayName = "Drumveil-Linux";
    static constexpr const char* kOfflineText = "Offline · Ready for LAN / Wi-Fi 4P Convoy";
    static constexpr const char* kNeedsGroupKeyText = "Offline · Co-op needs the group key (VELLAMOOR_GROUP_KEY)";
    // Followed by the group layer's reason when a setting cannot be used, cut beyond kMaxSettingBytes.
    static constexpr const char* kOfflinePrefix = "Offline · ";
    static constexpr size_t kMaxSettingBytes = 120;
    // Followed by ": " and why, cut beyond kMaxReasonBytes.
    static constexpr const char* kNetworkUnavailableText = "Offline · Local network unavailable";
    static constexpr size_t kMaxReasonBytes = 80;
    static constexpr size_t kMaxPlayers = 4;
    static constexpr size_t kDisplayNameCharacters = 20;
    static constexpr size_t kDisplayNameBytes = 64;
    static constexpr size_t kRoomCodeCharacters = 24;
    static constexpr size_t kRoomCodeBytes = 48;
    static constexpr double kStateInterval = 0.05;

    struct Dependencies {
        plat::MainQueue* queue = nullptr;
        // Made when a room opens, dropped when it closes.
        std::function<std::unique_ptr<plat::GroupSessionService>(plat::MainQueue&)> makeService;
        std::unique_ptr<KivLive3DProximityVoiceEngineV1170> voiceEngine;
        std::string computerName;
        std::optional<std::string> gameCenterPlayerName;
        std::function<double()> absoluteTime;  // seconds
    };

    // The process's manager: the network from the environment, the machine's host name, the OS user
    // as the signed-in player, the default audio devices.
    static KivLiveMultipeerCoopManagerV1170& shared();
    explicit KivLiveMultipeerCoopManagerV1170(Dependencies dependencies);
    ~KivLiveMultipeerCoopManagerV1170();
    KivLiveMultipeerCoopManagerV1170(const KivLiveMultipeerCoopManagerV1170&) = delete;
    KivLiveMultipeerCoopManagerV1170& operator=(const KivLiveMultipeerCoopManagerV1170&) = delete;

    // ---- Published state (observers are told after a value changes) -------------------------------
    bool isSessionActive() const { return isSessionActive_; }
    bool isVoiceMicEnabled() const { return isVoiceMicEnabled_; }
    const std::string& roomCode() const { return roomCode_; }
    const std::vector<std::string>& connectedPeerNames() const { return connectedPeerNames_; }
    const std::vector<KivRemoteCoopAvatarV1170>& remoteAvatars() const { return remoteAvatars_; }
    const std::optional<std::string>& gameCenterPlayerName() const { return gameCenterPlayerName_; }
    const std::string& statusText() const { return statusText_; }
    [[nodiscard]] plat::ObserverToken observe(std::function<void()> onChange) {
        return changed_.connect(std::move(onChange));
    }

    const std::string& peerDisplayName() const { return peerDisplayName_; }
    // This instance's participant id while a room is open.
    std::optional<plat::GroupParticipantId> localPeer() const;
    uint32_t sendSeq() const { return sendSeq_; }
    plat::float3 localPos() const { return localPos_; }
    plat::float3 localRight() const { return localRight_; }
    KivLive3DProximityVoiceEngineV1170& voiceEngine() { return *voiceEngine_; }

    // ---- Operations --------------------------------------------------------------------------------
    // Opens (or reopens) the room; a code that is empty once cleaned keeps the current room.
    void startCoopLobby(std::optional<std::string_view> roomCode = std::nullopt);
    void stopCoopLobby();
    void setVoiceMicEnabled(bool enabled);
    void toggleSoloConvoyBotPreview();
    void broadcastLocalState(plat::float3 pos, float yaw, bool carryingCore, bool insideMercy, int64_t warthogSeat);

    // A name as it may travel: repaired, without control characters, trimmed, at most
    // kDisplayNameCharacters characters and kDisplayNameBytes bytes (cut between characters).
    static std::string cleanDisplayName(std::string_view name);
    // A room code as it may travel: cleaned as a name, in upper case, capped to the room code limits.
    static std::string cleanRoomCode(std::string_view code);
    // The announcement of a room: its code and the host's display name, as compact JSON. The reader
    // gives nothing for anything else, and cleans what it reads.
    struct RoomAnnouncement {
        std::string room;
        std::string name;

        static constexpr auto jsonFields() {
            using R = RoomAnnouncement;
            return plat::jsonFields(plat::declaredOrder, plat::field("room", &R::room), plat::field("name", &R::name));
        }
        bool operator==(const RoomAnnouncement&) const = default;
    };
    static std::string encodeRoomAnnouncement(const RoomAnnouncement& announcement);
    static std::optional<RoomAnnouncement> decodeRoomAnnouncement(std::string_view text);

private:
    struct FoundPeer {
        std::shared_ptr<plat::GroupSession> session;
        RoomAnnouncement announcement;
        std::vector<plat::ObserverToken> tokens;
    };
    struct Membership;  // another lobby's room, asked or joined
    struct Room;        // the open room's service, sessions and subscriptions

    void onSessionOffered(uint64_t generation, std::shared_ptr<plat::GroupSession> session);
    void onFoundSessionEnded(uint64_t generation, const plat::GroupSessionId& id);
    void onParticipants(uint64_t generation, const plat::GroupSessionId& id,
                        const std::vector<plat::GroupParticipantId>& participants);
    bool admit(const plat::GroupParticipantId& participant);
    std::shared_ptr<plat::GroupSession> roomToAsk() const;
    void askToJoinARoom();
    void applyPeerChange(const std::vector<plat::GroupParticipantId>& peers);
    void handleIncomingData(std::span<const uint8_t> bytes, const plat::GroupParticipantId& sender);
    void sendToRoom(std::span<const uint8_t> bytes);
    void installVoiceCallback();
    std::string nameOf(const plat::GroupParticipantId& participant) const;
    void notify() { changed_.emit(); }

    plat::MainQueue& queue_;
    std::function<std::unique_ptr<plat::GroupSessionService>(plat::MainQueue&)> makeService_;
    std::function<double()> absoluteTime_;

    bool isSessionActive_ = false;
    bool isVoiceMicEnabled_ = false;
    std::string roomCode_ = kDefaultRoomCode;
    std::vector<std::string> connectedPeerNames_;
    std::vector<KivRemoteCoopAvatarV1170> remoteAvatars_;
    std::optional<std::string> gameCenterPlayerName_;
    std::string statusText_ = kOfflineText;

    std::string peerDisplayName_;
    std::string callsign_;
    std::unique_ptr<KivLive3DProximityVoiceEngineV1170> voiceEngine_;
    uint32_t sendSeq_ = 0;
    double lastStateBroadcastTime_ = 0;
    plat::float3 localPos_{0.0f, 1.7f, -14.0f};
    plat::float3 localRight_{1.0f, 0.0f, 0.0f};
    bool localInsideMercy_ = false;

    // Bumped on every open and close: reports carry the value of their room and are ignored otherwise.
    uint64_t generation_ = 0;
    std::unique_ptr<Room> room_;
    plat::ChangeCallbacks<> changed_;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};
