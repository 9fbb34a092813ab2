#pragma once
// RenderBudget/: the thermal render budget (a render profile from the machine's heat, power saving and
// frame time), static chunk batching and the camera-cone crowd culling it budgets.
#include "DrumveilCreatorStudio/RenderBudget/KivCameraConeCrowdCullerV1300.hpp"
#include "DrumveilCreatorStudio/RenderBudget/KivStaticChunkBatcherV1300.hpp"
#include "DrumveilCreatorStudio/RenderBudget/KivThermalBudgetControllerV1300.hpp"
