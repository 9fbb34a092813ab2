#pragma once
// GameFeel/: how a match feels to play and to watch: impact juice and the vertical highlight clip, cinema
// lenses and adaptive music, replay clips, the daily challenge, haptics and the streamer callout toast.
#include "DrumveilCreatorStudio/GameFeel/JuiceImpactRule.hpp"
#include "DrumveilCreatorStudio/GameFeel/KivCinemaCameraAndSoundKiv4AdaptiveMusicV950.hpp"
#include "DrumveilCreatorStudio/GameFeel/KivGameFeelJuiceAndViralAutoClipperV1030.hpp"
#include "DrumveilCreatorStudio/GameFeel/KivStreamerViralKillToastV1250.hpp"
#include "DrumveilCreatorStudio/GameFeel/KivViralStreamerTheatreAndHapticsV1250.hpp"
