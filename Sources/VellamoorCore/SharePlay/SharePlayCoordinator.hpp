#pragma once
// VellamoorSharePlayCoordinator — lets two devices play one match, each simulating all of it.
// - Both worlds start from the activity's seed and ruleset; every human throw on one device is
//   replayed on the other from the same generator state, flick, seat and die kind.
// - A session is active until it ends; it ends for its host's players when the host goes, and the
//   coordinator leaves it itself once every other participant has gone.
// - Ownership: the session creates one coordinator at start-up and keeps it (std::unique_ptr). The
//   coordinator owns its group-session service, its session subscriptions and its message listener;
//   destroying it cancels them all, so no callback reaches a coordinator that is gone.
// - Thread: main thread only. The group-session layer posts everything it hears to the MainQueue;
//   the coordinator acts when the owner drains it.
// - Failure: activation outcomes end in `statusBanner`, and so does the group network stopping
//   (kStoppedPrefix and its reason); send failures are dropped; a received message that does not
//   decode, a match reset from the network and a roll that the world's state does not allow are
//   ignored.

#include "VellamoorCore/SharePlay/SharePlayActivity.hpp"
#include "VellamoorCore/World/VellamoorWorld.hpp"

#include "Platform/Core/MathTypes.hpp"
#include "Platform/Core/ChangeCallbacks.hpp"
#include "Platform/GroupSession/GroupSession.hpp"

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

class VellamoorSharePlayCoordinator final {
public:
    // With the group-session service configured from the environment (VELLAMOOR_GROUP_KEY) on the
    // shared main queue.
    VellamoorSharePlayCoordinator();
    explicit VellamoorSharePlayCoordinator(std::unique_ptr<plat::GroupSessionService> service);
    ~VellamoorSharePlayCoordinator();
    VellamoorSharePlayCoordinator(const VellamoorSharePlayCoordinator&) = delete;
    VellamoorSharePlayCoordinator& operator=(const VellamoorSharePlayCoordinator&) = delete;

    // ---- Published state (observers are told before a value changes) ----------------------------
    bool isSharePlayActive() const { return isSharePlayActive_; }
    int64_t participantCount() const { return participantCount_; }
    const std::optional<std::string>& statusBanner() const { return statusBanner_; }
    [[nodiscard]] plat::ObserverToken observeWillChange(std::function<void()> observer);

    const std::shared_ptr<plat::GroupSession>& groupSession() const { return groupSession_; }
    const std::shared_ptr<plat::GroupSessionMessenger>& messenger() const { return messenger_; }

    // Called with each received message and with the local reset when a session is taken over.
    std::function<void(const VellamSharePlaySyncMessage&)> onRemoteMessageReceived;

    // ---- Operations -----------------------------------------------------------------------------
    // Offers an activity with this seed and ruleset to the group; the outcome ends in statusBanner.
    void startSharePlayMatch(uint64_t seed, VellamRulesetMode ruleset);
    void sendTurnRoll(int64_t turnNumber, int64_t actorSeat, uint64_t rngStateBeforeThrow,
                      std::optional<plat::float2> swipe, VellamTacticalDieKind dieKind);
    void sendMatchReset(uint64_t seed, VellamRulesetMode ruleset, VellamWorldRealm realm);
    // Applies a message to a world; true when applied. A message that is refused changes nothing.
    static bool applySyncMessage(const VellamSharePlaySyncMessage& message, VellamoorWorld& world);

    // The outcomes the party sheet shows, in this system's terms: a group key both devices set
    // (VELLAMOOR_GROUP_KEY) and the local network, never a call service.
    static constexpr const char* kReadyText =
        "Two-Device Table Ready! Every device on this network with the same group key joins it.";
    // No key set (the default): how to get one, or play on this screen.
    static constexpr const char* kDisabledText =
        "Set the same VELLAMOOR_GROUP_KEY on both devices to play on two, or play Pass & Play here!";
    // Followed by the group layer's reason when the table could not be opened (the local network
    // cannot be reached, a socket refused).
    static constexpr const char* kActivationFailedPrefix = "The two-device table could not open: ";
    // Followed by the group network's own reason, when it stopped under the session or before it.
    static constexpr const char* kStoppedPrefix = "Two-device play stopped: ";
    // Followed by the group layer's reason when a key is set but a setting cannot be used (the key too
    // short, the port, the network card): the disabled text would send the player after the wrong thing.
    static constexpr const char* kSettingRefusedPrefix = "Two-device play is off: ";

private:
    struct MessageListener {
        std::shared_ptr<plat::GroupSessionMessenger> messenger;  // kept alive while listening
        plat::ObserverToken subscription;
    };

    void observeGroupSessions();
    void configureGroupSession(std::shared_ptr<plat::GroupSession> session);
    void send(const VellamSharePlaySyncMessage& message);
    void onMessage(const std::vector<uint8_t>& payload);

    template <typename T>
    void publish(T& field, T value) {
        willChange_.emit();
        field = std::move(value);
    }

    // Fields in the order the coordinator declares them.
    bool isSharePlayActive_ = false;
    int64_t participantCount_ = 1;
    std::optional<std::string> statusBanner_;
    std::shared_ptr<plat::GroupSession> groupSession_;
    std::shared_ptr<plat::GroupSessionMessenger> messenger_;
    plat::ObserverToken sessionListenerTask_;
    std::optional<MessageListener> messageListenerTask_;
    std::vector<plat::ObserverToken> subscriptions_;

    plat::ChangeCallbacks<> willChange_;
    std::unique_ptr<plat::GroupSessionService> service_;
};
