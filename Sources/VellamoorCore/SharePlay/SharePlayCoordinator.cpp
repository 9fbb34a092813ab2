#include "VellamoorCore/SharePlay/SharePlayCoordinator.hpp"

#include "Platform/Core/DomainError.hpp"
#include "Platform/Core/FailureLog.hpp"
#include "Platform/Core/UnicodeText.hpp"

#include <algorithm>
#include <cmath>
#include <string_view>

VellamoorSharePlayCoordinator::VellamoorSharePlayCoordinator()
    : VellamoorSharePlayCoordinator(plat::GroupSessionService::fromEnvironment(
          std::string(VellamoorSharePlayActivity::activityIdentifier), plat::MainQueue::shared())) {}

VellamoorSharePlayCoordinator::VellamoorSharePlayCoordinator(std::unique_ptr<plat::GroupSessionService> service)
    : service_(std::move(service)) {
    observeGroupSessions();
}

VellamoorSharePlayCoordinator::~VellamoorSharePlayCoordinator() {
    // Listeners go first: nothing may call back into a coordinator being destroyed.
    sessionListenerTask_.reset();
    messageListenerTask_.reset();
    subscriptions_.clear();
}

plat::ObserverToken VellamoorSharePlayCoordinator::observeWillChange(std::function<void()> observer) {
    return willChange_.connect(std::move(observer));
}

void VellamoorSharePlayCoordinator::startSharePlayMatch(uint64_t seed, VellamRulesetMode ruleset) {
    const VellamoorSharePlayActivity activity{seed, ruleset};
    switch (service_->prepareForActivation()) {
        case plat::GroupActivationResult::activationPreferred:
            try {
                service_->activate(activity.encodedCompactJSON());
                publish(statusBanner_, std::optional<std::string>(kReadyText));
            } catch (const plat::DomainError& error) {
                const auto& stopped = service_->stopReason();
                publish(statusBanner_, std::optional<std::string>(stopped ? kStoppedPrefix + *stopped
                                                                          : kActivationFailedPrefix + plat::shownText(error.message())));
            }
            break;
        case plat::GroupActivationResult::activationDisabled: {
            const auto disabled = service_->disabledReason();
            publish(statusBanner_, std::optional<std::string>(!disabled || disabled->noGroupKey
                                                                  ? std::string(kDisabledText)
                                                                  : kSettingRefusedPrefix + plat::shownText(disabled->text)));
            break;
        }
        case plat::GroupActivationResult::cancelled:
            publish(statusBanner_, std::optional<std::string>());
            break;
    }
}

void VellamoorSharePlayCoordinator::observeGroupSessions() {
    // The subscription is owned here and cancelled on destruction, so `this` is valid in the callback.
    sessionListenerTask_ = service_->observeSessions(
        [this](std::shared_ptr<plat::GroupSession> session) { configureGroupSession(std::move(session)); });
}

void VellamoorSharePlayCoordinator::configureGroupSession(std::shared_ptr<plat::GroupSession> session) {
    // A session whose activity does not decode cannot be played; it is not taken over.
    VellamoorSharePlayActivity activity;
    try {
        activity = VellamoorSharePlayActivity::decodeCompactJSON(session->activity());
    } catch (const plat::JsonError& error) {
        plat::noteFailure("vellam.sharePlay", std::string("a session was not taken over: ") + error.what());
        return;
    }

    messageListenerTask_.reset();
    subscriptions_.clear();
    // The previous session is let go; the group-session layer leaves it once nobody keeps it.
    groupSession_ = session;
    auto messenger = std::make_shared<plat::GroupSessionMessenger>(session);
    messenger_ = messenger;
    publish(isSharePlayActive_, true);

    // A match needs another device: once every other participant has gone, the session is left, so it
    // ends here as it does when its host goes, and the device shows it plays alone again.
    auto peerSeen = std::make_shared<bool>(false);
    subscriptions_.push_back(session->observeActiveParticipants(
        [this, peerSeen, local = session->localParticipant()](const std::vector<plat::GroupParticipantId>& participants) {
            publish(participantCount_, std::max<int64_t>(static_cast<int64_t>(participants.size()), 1));
            const bool others = std::any_of(participants.begin(), participants.end(),
                                            [&](const plat::GroupParticipantId& p) { return p != local; });
            if (others) {
                *peerSeen = true;
            } else if (*peerSeen && groupSession_) {
                groupSession_->leave();
            }
        }));
    subscriptions_.push_back(session->observeState([this](plat::GroupSessionState state) {
        if (state != plat::GroupSessionState::invalidated) return;
        // Read before letting go: the session says why when the network stopped under it.
        if (groupSession_ && groupSession_->endReason()) {
            publish(statusBanner_, std::optional<std::string>(kStoppedPrefix + *groupSession_->endReason()));
        }
        publish(isSharePlayActive_, false);
        groupSession_.reset();
        messenger_.reset();
    }));

    MessageListener listener{messenger, {}};
    listener.subscription = messenger->observeMessages(
        [this](const std::vector<uint8_t>& payload, const plat::GroupParticipantId&) { onMessage(payload); });
    messageListenerTask_ = std::move(listener);

    if (onRemoteMessageReceived) {
        onRemoteMessageReceived(
            VellamSharePlaySyncMessage::matchReset(activity.initialSeed, activity.ruleset, VellamWorldRealm::jadeCanopy));
    }
    session->join();
}

void VellamoorSharePlayCoordinator::onMessage(const std::vector<uint8_t>& payload) {
    VellamSharePlaySyncMessage message;
    try {
        message = VellamSharePlaySyncMessage::decodeCompactJSON(
            std::string_view(reinterpret_cast<const char*>(payload.data()), payload.size()));
    } catch (const plat::JsonError& error) {
        plat::noteFailure("vellam.sharePlay", std::string("a peer's message was dropped: ") + error.what());
        return;
    }
    // This system never sends a reset (the reset on joining a session is local), so one that arrives
    // from the network is not acted on: a peer must not be able to restart or reseed the match.
    if (message.as<VellamSharePlaySyncMessage::MatchReset>()) return;
    if (onRemoteMessageReceived) onRemoteMessageReceived(message);
}

void VellamoorSharePlayCoordinator::sendTurnRoll(int64_t turnNumber, int64_t actorSeat, uint64_t rngStateBeforeThrow,
                                                 std::optional<plat::float2> swipe, VellamTacticalDieKind dieKind) {
    if (!messenger_ || !isSharePlayActive_) return;
    // The flick travels as the throw used it: the world bounds each component, and a receiver refuses
    // anything beyond that bound.
    float sx = 0.0f;
    float sy = 0.0f;
    if (swipe) {
        sx = std::clamp(swipe->x, -VellamoorWorld::kMaxFlickComponent, VellamoorWorld::kMaxFlickComponent);
        sy = std::clamp(swipe->y, -VellamoorWorld::kMaxFlickComponent, VellamoorWorld::kMaxFlickComponent);
    }
    send(VellamSharePlaySyncMessage::turnRoll(turnNumber, actorSeat, rngStateBeforeThrow, sx, sy, dieKind));
}

void VellamoorSharePlayCoordinator::sendMatchReset(uint64_t seed, VellamRulesetMode ruleset, VellamWorldRealm realm) {
    if (!messenger_ || !isSharePlayActive_) return;
    send(VellamSharePlaySyncMessage::matchReset(seed, ruleset, realm));
}

void VellamoorSharePlayCoordinator::send(const VellamSharePlaySyncMessage& message) {
    try {
        const std::string json = message.encodedCompactJSON();
        if (!messenger_->send(std::span(reinterpret_cast<const uint8_t*>(json.data()), json.size()))) {
            plat::noteFailure("vellam.sharePlay", "a message was not sent: the session refused it");
        }
    } catch (const plat::DomainError& error) {
        // A message that cannot be coded (a non-finite flick) is dropped like a failed send.
        plat::noteFailure("vellam.sharePlay", std::string("a message was dropped: ") + error.what());
    }
}

bool VellamoorSharePlayCoordinator::applySyncMessage(const VellamSharePlaySyncMessage& message, VellamoorWorld& world) {
    if (const auto* roll = message.as<VellamSharePlaySyncMessage::TurnRoll>()) {
        if (!world.turnPhase.is<VellamTurnPhase::AwaitingRoll>()) return false;
        if (roll->actorSeat < 0 || roll->actorSeat >= static_cast<int64_t>(world.players.size())) return false;
        // A peer throws only for the seat whose turn it is, and only for a human seat.
        if (roll->actorSeat != world.activePlayerIndex) return false;
        if (world.players[static_cast<size_t>(roll->actorSeat)].controllerKind == VellamPlayerControllerKind::amxRivalAI) {
            return false;
        }
        const bool flickInBounds = std::isfinite(roll->swipeX) && std::isfinite(roll->swipeY) &&
                                   std::fabs(roll->swipeX) <= VellamoorWorld::kMaxFlickComponent &&
                                   std::fabs(roll->swipeY) <= VellamoorWorld::kMaxFlickComponent;
        if (!flickInBounds) return false;

        const uint64_t previousState = world.rngState;
        world.activePlayerIndex = roll->actorSeat;
        // A zero state would stall the generator; it is replaced as a zero seed is.
        world.rngState =
            roll->rngStateBeforeThrow == 0 ? VellamoorWorld::kZeroSeedReplacement : roll->rngStateBeforeThrow;
        if (!world.throw3DDice(plat::float2(roll->swipeX, roll->swipeY), roll->dieKind)) {
            world.rngState = previousState;
            return false;
        }
        return true;
    }

    const auto& reset = std::get<VellamSharePlaySyncMessage::MatchReset>(message.value);
    world.rngState = reset.seed == 0 ? VellamoorWorld::kZeroSeedReplacement : reset.seed;
    // The odds too start from the shared seed: each device's own seed came from its own clock.
    world.oddsSeed = reset.seed;
    world.realm = reset.realm;
    if (reset.ruleset == VellamRulesetMode::classicPure) {
        world.configureTwoPlayerClassicBoardGame();
    } else {
        world.configureMatch(2, 0, reset.ruleset);
    }
    return true;
}
