#pragma once
// DrumveilCreatorStudio — game feel, cinema and music, replay, daily challenge and haptics, facecam
// compositing and highlight clips, co-op on the local network with proximity voice, the community raid
// maps; the thermal render budget with static batching and crowd culling.
// - Value records (juice kernel, replay frames and clips, the daily record, lens presets) are plain copies
//   owned by whoever holds them; pure maths never fails and never allocates more than its result.
// - Observable objects (the juice controller) live on the main thread; observers register change
//   callbacks through tokens that unregister when dropped.
// - Process-wide services are reached through `shared()`; each device-backed one has a replaceable
//   device, and no device means silence, never an error.
// - Media work (clip export, the facecam self-test) is synchronous on its caller's thread and keeps no
//   state; its failures throw plat::DomainError with the package's domains ("DrumveilClipper",
//   "CreatorCam") or the platform's.
// - Readers of outside bytes never trust them: lengths are checked before every read, and a malformed
//   input gives nothing.

// Game feel: impact juice, cinema lenses and adaptive music, replay, the daily challenge, haptics and the
// streamer callout toast.
#include "DrumveilCreatorStudio/JuiceImpactRule.hpp"
#include "DrumveilCreatorStudio/KivCinemaCameraAndSoundKiv4AdaptiveMusicV950.hpp"
#include "DrumveilCreatorStudio/KivGameFeelJuiceAndViralAutoClipperV1030.hpp"
#include "DrumveilCreatorStudio/KivStreamerViralKillToastV1250.hpp"
#include "DrumveilCreatorStudio/KivViralStreamerTheatreAndHapticsV1250.hpp"

// Capture: the facecam and screen recorder and the creator overlay over the game.
#include "DrumveilCreatorStudio/KivCreatorFacecamAndScreenRecorderV1045.hpp"
#include "DrumveilCreatorStudio/KivCreatorStudioOverlayV1045.hpp"

// Co-op and voice: the transport, the local-network session, spatial proximity voice and its voice bar.
#include "DrumveilCreatorStudio/KivFriendslopVoiceBarV1020.hpp"
#include "DrumveilCreatorStudio/KivLiveCoopAndProximityVoiceTransportV1170.hpp"
#include "DrumveilCreatorStudio/KivLiveMultipeerCoopManagerV1170.hpp"
#include "DrumveilCreatorStudio/KivSpatialProximityVoiceAndFriendslopLobbyV1020.hpp"

// Raid maps: the vault, the flagships and the browser store, and the co-op and raid-map sheet.
#include "DrumveilCreatorStudio/KivCloudKitUGCBrowserV1175.hpp"
#include "DrumveilCreatorStudio/KivGloamfallCoopAndUGCSheetV1175.hpp"

// Render budget: the thermal budget controller, static batching and crowd culling.
#include "DrumveilCreatorStudio/KivCameraConeCrowdCullerV1300.hpp"
#include "DrumveilCreatorStudio/KivStaticChunkBatcherV1300.hpp"
#include "DrumveilCreatorStudio/KivThermalBudgetControllerV1300.hpp"
