#pragma once
// RaidMaps/: the community raid maps: map and prop records, the local vault, the flagship maps and the
// browser store that lists, deploys and publishes them.
#include "DrumveilCreatorStudio/RaidMaps/KivCloudKitUGCBrowserStoreV1175.hpp"
#include "DrumveilCreatorStudio/RaidMaps/KivUGCVaultStorageV1175.hpp"
