#pragma once
// Capture/: the creator studio over the game: the facecam's compositing, the camera feed, the studio
// controller with its screen recorder and microphone meter, and the overlay (bubble, control pill, clip toast).
#include "DrumveilCreatorStudio/Capture/KivCreatorCameraFeedV1045.hpp"
#include "DrumveilCreatorStudio/Capture/KivCreatorFacecamAndScreenRecorderV1045.hpp"
#include "DrumveilCreatorStudio/Capture/KivCreatorStudioControllerV1045.hpp"
#include "DrumveilCreatorStudio/Capture/KivCreatorStudioOverlayV1045.hpp"
