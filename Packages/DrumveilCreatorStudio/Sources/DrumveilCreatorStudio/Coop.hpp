#pragma once
// Coop/: co-op on the local network and its voice: the state and voice packets, the room session,
// spatial proximity voice with the simulated lobby and its voice bar, and the co-op and raid-map sheet.
#include "DrumveilCreatorStudio/Coop/KivFriendslopVoiceBarV1020.hpp"
#include "DrumveilCreatorStudio/Coop/KivGloamfallCoopAndUGCSheetV1175.hpp"
#include "DrumveilCreatorStudio/Coop/KivLiveCoopAndProximityVoiceTransportV1170.hpp"
#include "DrumveilCreatorStudio/Coop/KivLiveMultipeerCoopManagerV1170.hpp"
#include "DrumveilCreatorStudio/Coop/KivSpatialProximityVoiceAndFriendslopLobbyV1020.hpp"
