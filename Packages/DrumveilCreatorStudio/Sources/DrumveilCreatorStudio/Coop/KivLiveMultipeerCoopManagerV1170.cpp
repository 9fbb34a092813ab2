// The co-op session: opening and closing rooms on the group-session layer, sending state and voice, and
// turning the layer's reports into peers, avatars and the status line.
#include "DrumveilCreatorStudio/Coop/KivLiveMultipeerCoopManagerV1170.hpp"

#include "Platform/Core/DomainError.hpp"
#include "Platform/Core/UnicodeText.hpp"
#include "Platform/Draw2D/Font.hpp"
#include "Platform/Services/GameCenter.hpp"

#include <unistd.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <climits>
#include <cmath>

namespace {

using Manager = KivLiveMultipeerCoopManagerV1170;

// Characters a peer's name or room code may not carry: controls, and the marks that reorder or hide
// text (a name could otherwise pose as another one on screen).
bool isHiddenOrControl(char32_t c) {
    return c < 0x20 || (c >= 0x7f && c <= 0x9f) || (c >= 0x200b && c <= 0x200f) || (c >= 0x202a && c <= 0x202e) ||
           (c >= 0x2060 && c <= 0x2069) || c == 0xfeff;
}

bool isSpace(char32_t c) { return c == ' ' || c == 0xa0 || c == 0x3000 || (c >= 0x2000 && c <= 0x200a); }

struct CodePoint {
    char32_t value;
    size_t length;
};

// `text` is well-formed UTF-8 here (repaired first).
CodePoint decodeAt(std::string_view text, size_t at) {
    const auto byte = [&](size_t i) { return static_cast<unsigned char>(text[at + i]); };
    const unsigned char lead = byte(0);
    if (lead < 0x80) return {lead, 1};
    if (lead < 0xe0) return {char32_t(lead & 0x1f) << 6 | (byte(1) & 0x3f), 2};
    if (lead < 0xf0) return {char32_t(lead & 0x0f) << 12 | char32_t(byte(1) & 0x3f) << 6 | (byte(2) & 0x3f), 3};
    return {char32_t(lead & 0x07) << 18 | char32_t(byte(1) & 0x3f) << 12 | char32_t(byte(2) & 0x3f) << 6 |
                (byte(3) & 0x3f),
            4};
}

// Well-formed text without hidden or control characters and without spaces at either end.
std::string visibleTrimmed(std::string_view text) {
    std::string visible;
    size_t firstKept = std::string::npos;
    size_t endOfLastKept = 0;
    for (size_t at = 0; at < text.size();) {
        const CodePoint cp = decodeAt(text, at);
        if (!isHiddenOrControl(cp.value)) {
            if (!isSpace(cp.value)) {
                if (firstKept == std::string::npos) firstKept = visible.size();
                endOfLastKept = visible.size() + cp.length;
            }
            visible.append(text, at, cp.length);
        }
        at += cp.length;
    }
    if (firstKept == std::string::npos) return {};
    return visible.substr(firstKept, endOfLastKept - firstKept);
}

// Repaired, visible and trimmed, then cut to whole characters within both caps (and trimmed again, as a
// cut can leave a space at the end).
std::string cleaned(std::string_view raw, size_t maxCharacters, size_t maxBytes) {
    const std::string trimmed = visibleTrimmed(plat::repairedUTF8(raw));
    std::string out = plat::leadingGraphemes(trimmed, maxCharacters);
    for (size_t count = maxCharacters; out.size() > maxBytes && count > 0;) out = plat::leadingGraphemes(trimmed, --count);
    return visibleTrimmed(out);
}

std::string machineName() {
    std::array<char, 256> buffer{};
    if (::gethostname(buffer.data(), buffer.size() - 1) != 0) return {};
    return std::string(buffer.data());
}

bool isPreviewBot(const KivRemoteCoopAvatarV1170& avatar) { return avatar.id.rfind("convoy_sim_", 0) == 0; }

}  // namespace

struct KivLiveMultipeerCoopManagerV1170::Membership {
    std::shared_ptr<plat::GroupSession> session;
    std::shared_ptr<plat::GroupSessionMessenger> messenger;
    std::vector<plat::ObserverToken> tokens;
    plat::GroupSessionId id() const { return session->id(); }
};

struct KivLiveMultipeerCoopManagerV1170::Room {
    // Declared first so it goes last: sessions let go below still reach it.
    std::unique_ptr<plat::GroupSessionService> service;
    plat::GroupParticipantId self;
    std::shared_ptr<plat::GroupSession> own;
    std::shared_ptr<plat::GroupSessionMessenger> ownMessenger;
    std::map<plat::GroupSessionId, FoundPeer> found;
    std::map<plat::GroupParticipantId, std::string> names;
    std::set<plat::GroupParticipantId> roomPeers;       // found announcing this room
    std::set<plat::GroupParticipantId> declined;        // hosts that said no; asked again when offered again
    std::map<plat::GroupParticipantId, double> admitting;  // admitted here, not yet listed by the session
    std::optional<Membership> joined;  // the other lobby's room this one plays in
    std::optional<Membership> asking;  // the room this one has asked to join, waiting for the host's answer
    std::vector<plat::GroupParticipantId> peers;        // the other players of this lobby's room
    std::vector<plat::ObserverToken> ownTokens;
    plat::ObserverToken offers;
};

KivLiveMultipeerCoopManagerV1170& KivLiveMultipeerCoopManagerV1170::shared() {
    static auto* manager = [] {
        Dependencies d;
        d.queue = &plat::MainQueue::shared();
        d.makeService = [](plat::MainQueue& queue) {
            return plat::GroupSessionService::fromEnvironment(serviceType, queue);
        };
        d.voiceEngine = std::make_unique<KivLive3DProximityVoiceEngineV1170>();
        d.computerName = machineName();
        const plat::LocalPlayer player = plat::GameCenter::osUserPlayer();
        if (player.isAuthenticated) d.gameCenterPlayerName = player.displayName;
        return new KivLiveMultipeerCoopManagerV1170(std::move(d));
    }();
    return *manager;
}

KivLiveMultipeerCoopManagerV1170::KivLiveMultipeerCoopManagerV1170(Dependencies d)
    : queue_(d.queue ? *d.queue : plat::MainQueue::shared()),
      makeService_(std::move(d.makeService)),
      absoluteTime_(std::move(d.absoluteTime)),
      gameCenterPlayerName_(std::move(d.gameCenterPlayerName)),
      voiceEngine_(std::move(d.voiceEngine)) {
    if (!absoluteTime_) {
        absoluteTime_ = [] {
            return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
        };
    }
    if (!voiceEngine_) voiceEngine_ = std::make_unique<KivLive3DProximityVoiceEngineV1170>();
    peerDisplayName_ = cleanDisplayName(d.computerName);
    if (peerDisplayName_.empty()) peerDisplayName_ = kFallbackDisplayName;
    // The callsign goes on the wire too: cleaned like a name (the packet then cuts it to 16 characters).
    callsign_ = gameCenterPlayerName_ ? cleanDisplayName(*gameCenterPlayerName_) : std::string();
    if (callsign_.empty()) callsign_ = peerDisplayName_;
}

KivLiveMultipeerCoopManagerV1170::~KivLiveMultipeerCoopManagerV1170() {
    *alive_ = false;
    room_.reset();
    voiceEngine_->stop();
}

std::optional<plat::GroupParticipantId> KivLiveMultipeerCoopManagerV1170::localPeer() const {
    if (!room_) return std::nullopt;
    return room_->self;
}

std::string KivLiveMultipeerCoopManagerV1170::cleanDisplayName(std::string_view name) {
    return cleaned(name, kDisplayNameCharacters, kDisplayNameBytes);
}

std::string KivLiveMultipeerCoopManagerV1170::cleanRoomCode(std::string_view code) {
    // Controls go before upper-casing (a zero byte would leave all but ASCII as it was), and the caps
    // come after it, as it can lengthen the text ("ß" becomes "SS").
    const std::string visible = visibleTrimmed(plat::repairedUTF8(code));
    return cleaned(plat::draw2d::upperCased(visible), kRoomCodeCharacters, kRoomCodeBytes);
}

std::string KivLiveMultipeerCoopManagerV1170::encodeRoomAnnouncement(const RoomAnnouncement& announcement) {
    return plat::encodeRecord(announcement);
}

std::optional<KivLiveMultipeerCoopManagerV1170::RoomAnnouncement>
KivLiveMultipeerCoopManagerV1170::decodeRoomAnnouncement(std::string_view text) {
    RoomAnnouncement read;
    try {
        read = plat::decodeRecord<RoomAnnouncement>(text);
    } catch (const plat::JsonError&) {
        return std::nullopt;
    }
    RoomAnnouncement out{cleanRoomCode(read.room), cleanDisplayName(read.name)};
    if (out.room.empty()) return std::nullopt;
    return out;
}

// ---- Opening and closing ---------------------------------------------------------------------------

void KivLiveMultipeerCoopManagerV1170::startCoopLobby(std::optional<std::string_view> roomCode) {
    if (roomCode) {
        std::string code = cleanRoomCode(*roomCode);
        if (!code.empty()) roomCode_ = std::move(code);
    }
    stopCoopLobby();

    const uint64_t generation = ++generation_;
    auto service = makeService_ ? makeService_(queue_) : nullptr;
    if (!service || service->prepareForActivation() != plat::GroupActivationResult::activationPreferred) {
        // Without the key nothing is opened: nobody could read what would be sent. The key is blamed
        // only when it is what is missing; any other setting the layer refuses is named with why.
        const auto disabled = service ? service->disabledReason() : std::nullopt;
        statusText_ = !disabled || disabled->noGroupKey
                          ? std::string(kNeedsGroupKeyText)
                          : kOfflinePrefix + plat::shortenedToBytes(plat::shownText(disabled->text), kMaxSettingBytes, "…");
        notify();
        return;
    }
    room_ = std::make_unique<Room>();
    room_->self = service->localParticipant();
    room_->service = std::move(service);
    room_->offers = room_->service->observeSessions([this, generation](std::shared_ptr<plat::GroupSession> session) {
        onSessionOffered(generation, std::move(session));
    });
    try {
        room_->service->activate(encodeRoomAnnouncement({roomCode_, peerDisplayName_}), true);
    } catch (const plat::DomainError& error) {
        room_.reset();
        // Why, after the status, in one short line: the network layer's own reason.
        statusText_ = std::string(kNetworkUnavailableText) + ": " + plat::shortenedToBytes(plat::shownText(error.message()), kMaxReasonBytes, "…");
        notify();
        return;
    }
    isSessionActive_ = true;
    statusText_ = "Broadcasting Room " + roomCode_ + " · Searching the Local Network for Squadmates…";
    installVoiceCallback();
    notify();
}

void KivLiveMultipeerCoopManagerV1170::stopCoopLobby() {
    // Every report still on its way belongs to the room closed here.
    ++generation_;
    if (room_) {
        for (const auto& peer : room_->peers) voiceEngine_->forgetPeer(peer.hex());
    }
    room_.reset();
    voiceEngine_->stop();
    isVoiceMicEnabled_ = false;
    isSessionActive_ = false;
    connectedPeerNames_.clear();
    remoteAvatars_.clear();
    statusText_ = kOfflineText;
    notify();
}

void KivLiveMultipeerCoopManagerV1170::installVoiceCallback() {
    voiceEngine_->setOnEncodedVoicePacket(
        [this, alive = std::weak_ptr<bool>(alive_), generation = generation_](std::vector<uint8_t> packet, float) {
            queue_.post([this, alive, generation, packet = std::move(packet)] {
                const auto living = alive.lock();
                if (!living || !*living || generation != generation_ || !room_ || room_->peers.empty()) return;
                sendToRoom(packet);
            });
        });
}

void KivLiveMultipeerCoopManagerV1170::setVoiceMicEnabled(bool enabled) {
    if (!enabled) {
        isVoiceMicEnabled_ = false;
        voiceEngine_->stop();
        statusText_ = isSessionActive_ ? "Room " + roomCode_ + " Active · Mic Muted" : "Offline";
        notify();
        return;
    }
    if (!isSessionActive_) startCoopLobby();
    // A room that cannot open (no key, no network) keeps its reason in the status; there is nobody to hear.
    if (!isSessionActive_) return;
    isVoiceMicEnabled_ = true;
    voiceEngine_->startLiveCaptureAndPlayback();
    statusText_ = "3D Proximity Voice LIVE · Room " + roomCode_ + " (" + std::to_string(connectedPeerNames_.size()) +
                  " peers)";
    notify();
}

void KivLiveMultipeerCoopManagerV1170::toggleSoloConvoyBotPreview() {
    if (std::any_of(remoteAvatars_.begin(), remoteAvatars_.end(), isPreviewBot)) {
        std::erase_if(remoteAvatars_, isPreviewBot);
    } else {
        remoteAvatars_.emplace_back("convoy_sim_gunner", "TIVRA-M134", plat::float3(3.4f, 0.0f, -28.0f), 0.25f, false, 1,
                                    false, 0.0f, plat::float3(0.18f, 0.92f, 1.0f));
        remoteAvatars_.emplace_back("convoy_sim_hauler", "ZEDRA-CORE", plat::float3(-3.8f, 0.0f, -32.0f), -0.18f, true,
                                    -1, false, 0.0f, plat::float3(1.0f, 0.72f, 0.16f));
    }
    notify();
}

// ---- Sending ---------------------------------------------------------------------------------------

void KivLiveMultipeerCoopManagerV1170::broadcastLocalState(plat::float3 pos, float yaw, bool carryingCore,
                                                           bool insideMercy, int64_t warthogSeat) {
    localPos_ = pos;
    localRight_ = plat::float3(std::cos(yaw), 0.0f, -std::sin(yaw));
    localInsideMercy_ = insideMercy;
    if (!isSessionActive_ || !room_ || room_->peers.empty()) return;
    const double now = absoluteTime_();
    if (now - lastStateBroadcastTime_ < kStateInterval) return;
    lastStateBroadcastTime_ = now;
    ++sendSeq_;  // unsigned: wraps to 0
    const KivCoopPlayerStatePacketV1170 packet(sendSeq_, pos, yaw, isVoiceMicEnabled_ ? 0.35f : 0.0f, carryingCore,
                                               insideMercy, warthogSeat, callsign_);
    sendToRoom(packet.encodeBinary());
}

void KivLiveMultipeerCoopManagerV1170::sendToRoom(std::span<const uint8_t> bytes) {
    if (!room_) return;
    // The room is the other lobby's once admitted there, else this lobby's own.
    const auto& messenger = room_->joined ? room_->joined->messenger : room_->ownMessenger;
    if (messenger) (void)messenger->sendUnreliable(bytes);  // a failed send is lost like a dropped datagram
}

// ---- Reports from the group-session layer ----------------------------------------------------------

void KivLiveMultipeerCoopManagerV1170::onSessionOffered(uint64_t generation, std::shared_ptr<plat::GroupSession> session) {
    if (generation != generation_ || !room_) return;
    const plat::GroupSessionId id = session->id();
    if (session->isHostedHere()) {
        if (room_->own) return;
        room_->own = session;
        session->setJoinAdmission([this](const plat::GroupParticipantId& participant) { return admit(participant); });
        room_->ownMessenger = std::make_shared<plat::GroupSessionMessenger>(session);
        room_->ownTokens.push_back(room_->ownMessenger->observeMessages(
            [this](const std::vector<uint8_t>& bytes, const plat::GroupParticipantId& sender) {
                handleIncomingData(bytes, sender);
            }));
        room_->ownTokens.push_back(session->observeActiveParticipants(
            [this, generation, id](const std::vector<plat::GroupParticipantId>& participants) {
                onParticipants(generation, id, participants);
            }));
        session->join();
        return;
    }

    // Another lobby's room: what the browser finds. A session that does not announce a room is let go.
    const auto announcement = decodeRoomAnnouncement(session->activity());
    if (!announcement) return;
    const plat::GroupParticipantId host = session->host();
    room_->names[host] = announcement->name;
    // A player can join before its own lobby is found; once its name is known, the lists show it.
    if (std::find(room_->peers.begin(), room_->peers.end(), host) != room_->peers.end()) {
        applyPeerChange(room_->peers);
    }
    if (announcement->room == roomCode_) room_->roomPeers.insert(host);
    room_->declined.erase(host);

    FoundPeer found{session, *announcement, {}};
    found.tokens.push_back(session->observeState([this, generation, id, alive = std::weak_ptr<bool>(alive_)](
                                                     plat::GroupSessionState state) {
        if (state != plat::GroupSessionState::invalidated) return;
        // Handled on the next turn of the queue, outside the session's own notification.
        queue_.post([this, generation, id, alive] {
            if (const auto living = alive.lock(); living && *living) onFoundSessionEnded(generation, id);
        });
    }));
    room_->found[id] = std::move(found);
    askToJoinARoom();
}

void KivLiveMultipeerCoopManagerV1170::onFoundSessionEnded(uint64_t generation, const plat::GroupSessionId& id) {
    if (generation != generation_ || !room_) return;
    const auto it = room_->found.find(id);
    if (it == room_->found.end()) return;
    if (room_->asking && room_->asking->id() == id) {
        // Declined, or no answer in time: another room is tried, and this one again when offered again.
        room_->declined.insert(it->second.session->host());
        room_->asking.reset();
    } else if (room_->joined && room_->joined->id() == id) {
        room_->joined.reset();  // its host left
        if (!room_->peers.empty()) applyPeerChange({});
    }
    room_->found.erase(it);
    askToJoinARoom();
}

void KivLiveMultipeerCoopManagerV1170::onParticipants(uint64_t generation, const plat::GroupSessionId& id,
                                                      const std::vector<plat::GroupParticipantId>& participants) {
    if (generation != generation_ || !room_) return;
    const bool listsMe = std::find(participants.begin(), participants.end(), room_->self) != participants.end();
    std::vector<plat::GroupParticipantId> others;
    for (const auto& p : participants) {
        if (p != room_->self) others.push_back(p);
    }
    if (room_->own && id == room_->own->id()) {
        if (room_->joined) return;  // this lobby plays in another room; its own holds nobody
        for (const auto& p : others) room_->admitting.erase(p);
        if (others != room_->peers) applyPeerChange(others);
        if (others.empty()) askToJoinARoom();
        return;
    }
    if (!listsMe) return;
    if (room_->asking && room_->asking->id() == id) {
        // Admitted: this is the room now; a room played in before is left.
        if (room_->joined) {
            const auto previous = room_->joined->session;
            room_->joined.reset();
            previous->leaveForNow();  // offered again later, should this lobby need it
        }
        room_->joined = std::move(room_->asking);
        room_->asking.reset();
        if (others != room_->peers) applyPeerChange(others);
        // A lower-numbered room found while waiting is asked now.
        askToJoinARoom();
        return;
    }
    if (!room_->joined || room_->joined->id() != id) return;
    if (others != room_->peers) applyPeerChange(others);
}

bool KivLiveMultipeerCoopManagerV1170::admit(const plat::GroupParticipantId& participant) {
    if (!room_ || !isSessionActive_ || room_->joined || room_->asking || room_->roomPeers.count(participant) == 0) {
        return false;
    }
    if (std::find(room_->peers.begin(), room_->peers.end(), participant) != room_->peers.end()) return true;
    // A lone lobby that knows a lower-numbered room sends the asker there, where it is going itself.
    const bool lone = room_->peers.empty() && room_->admitting.empty();
    if (lone && roomToAsk()) return false;
    // Admissions still on their way count, so peers found together cannot overfill the room; one that
    // never arrives stops counting after the join time-out.
    const double now = absoluteTime_();
    std::erase_if(room_->admitting, [now](const auto& entry) { return now - entry.second > 12.0; });
    if (room_->peers.size() + room_->admitting.size() + 1 >= kMaxPlayers) return false;
    room_->admitting[participant] = now;
    return true;
}

std::shared_ptr<plat::GroupSession> KivLiveMultipeerCoopManagerV1170::roomToAsk() const {
    // Lobbies gather in the room of the lowest-numbered one that will have them: a lobby asks only a
    // lower-numbered one than itself (so two never ask each other) and, while playing in a room, only
    // one lower-numbered than that room's host.
    const plat::GroupParticipantId bound = room_->joined ? room_->joined->session->host() : room_->self;
    const FoundPeer* best = nullptr;
    for (const auto& [id, found] : room_->found) {
        const auto host = found.session->host();
        if (found.announcement.room != roomCode_ || !(host < bound) || room_->declined.count(host) != 0 ||
            found.session->state() != plat::GroupSessionState::waiting) {
            continue;
        }
        if (!best || host < best->session->host()) best = &found;
    }
    return best ? best->session : nullptr;
}

void KivLiveMultipeerCoopManagerV1170::askToJoinARoom() {
    if (!room_ || !isSessionActive_ || room_->asking) return;
    // A host with players stays; its players move on their own, and it follows once alone.
    if (!room_->joined && (!room_->peers.empty() || !room_->admitting.empty())) return;
    const auto session = roomToAsk();
    if (!session) return;
    const plat::GroupSessionId id = session->id();
    const uint64_t generation = generation_;
    Membership asking{session, std::make_shared<plat::GroupSessionMessenger>(session), {}};
    asking.tokens.push_back(asking.messenger->observeMessages(
        [this](const std::vector<uint8_t>& bytes, const plat::GroupParticipantId& sender) {
            handleIncomingData(bytes, sender);
        }));
    asking.tokens.push_back(session->observeActiveParticipants(
        [this, generation, id](const std::vector<plat::GroupParticipantId>& participants) {
            onParticipants(generation, id, participants);
        }));
    room_->asking = std::move(asking);
    session->join();
}

std::string KivLiveMultipeerCoopManagerV1170::nameOf(const plat::GroupParticipantId& participant) const {
    const auto it = room_->names.find(participant);
    return it != room_->names.end() && !it->second.empty() ? it->second : std::string("Squadmate");
}

void KivLiveMultipeerCoopManagerV1170::applyPeerChange(const std::vector<plat::GroupParticipantId>& peers) {
    for (const auto& gone : room_->peers) {
        if (std::find(peers.begin(), peers.end(), gone) == peers.end()) voiceEngine_->forgetPeer(gone.hex());
    }
    room_->peers = peers;
    std::vector<std::string> ids;
    connectedPeerNames_.clear();
    for (const auto& p : peers) {
        ids.push_back(p.hex());
        connectedPeerNames_.push_back(nameOf(p));
    }
    std::erase_if(remoteAvatars_, [&](const KivRemoteCoopAvatarV1170& avatar) {
        return !isPreviewBot(avatar) && std::find(ids.begin(), ids.end(), avatar.id) == ids.end();
    });
    if (connectedPeerNames_.empty()) {
        statusText_ = "Broadcasting Room " + roomCode_ + " · Waiting for Squadmates…";
    } else {
        std::string names;
        for (const auto& name : connectedPeerNames_) names += (names.empty() ? "" : ", ") + name;
        statusText_ = "CONNECTED: " + names + " · 3D Proximity Active!";
    }
    notify();
}

void KivLiveMultipeerCoopManagerV1170::handleIncomingData(std::span<const uint8_t> bytes,
                                                          const plat::GroupParticipantId& sender) {
    // Only the players of this lobby's room place avatars or speak.
    if (!room_ || std::find(room_->peers.begin(), room_->peers.end(), sender) == room_->peers.end()) return;
    const std::string id = sender.hex();
    if (const auto packet = KivCoopPlayerStatePacketV1170::decodeBinary(bytes)) {
        auto avatar = KivRemoteCoopAvatarV1170::fromPacket(*packet, id);
        const auto it = std::find_if(remoteAvatars_.begin(), remoteAvatars_.end(),
                                     [&](const KivRemoteCoopAvatarV1170& a) { return a.id == id; });
        if (it != remoteAvatars_.end()) {
            *it = std::move(avatar);
        } else {
            remoteAvatars_.push_back(std::move(avatar));
        }
        notify();
        return;
    }
    if (bytes.size() < KivIMAADPCMVoiceCodecV1170::kHeaderBytes) return;
    const auto speaker = std::find_if(remoteAvatars_.begin(), remoteAvatars_.end(),
                                      [&](const KivRemoteCoopAvatarV1170& a) { return a.id == id; });
    const plat::float3 speakerPos =
        speaker != remoteAvatars_.end() ? speaker->worldPos : localPos_ + plat::float3(2.5f, 0.0f, -2.5f);
    const bool speakerInside = speaker != remoteAvatars_.end() && speaker->isIndoorsMercy;
    const int64_t walls = speakerInside != localInsideMercy_ ? 2 : 0;
    voiceEngine_->ingestRemoteVoicePacket(id, bytes, localPos_, localRight_, speakerPos, walls);
}
