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

// One folder per subsystem; each has a header here, beside this one, that includes the folder's headers.
// GameFeel/      impact juice and highlight clips, cinema and adaptive music, replay, daily challenge, haptics
// Capture/       facecam compositing, camera feed, studio controller and recorder, the creator overlay
// Coop/          co-op packets and room session, proximity voice, voice lobby and bar, the co-op sheet
// RaidMaps/      raid-map records, the vault, the flagships and the browser store
// RenderBudget/  thermal render budget, static chunk batching, crowd culling
#include "DrumveilCreatorStudio/GameFeel.hpp"
#include "DrumveilCreatorStudio/Capture.hpp"
#include "DrumveilCreatorStudio/Coop.hpp"
#include "DrumveilCreatorStudio/RaidMaps.hpp"
#include "DrumveilCreatorStudio/RenderBudget.hpp"
