#pragma once
// The co-op sheet's services for tests of the game window: a co-op manager without a network and a
// raid-map store over a scratch vault without a public database, handed to the root view as its sheet
// factory.

#include "Vellamoor/App/VellamoorRootView.hpp"

#include "Platform/Audio/AudioOutput.hpp"
#include "Support/ScratchFolder.hpp"

#include <functional>
#include <memory>

namespace roottest {

struct CoopServices {
    vellamtest::ScratchFolder vault{"coop_root"};
    plat::MainQueue queue;
    plat::NullAudioOutput output;
    std::unique_ptr<KivLiveMultipeerCoopManagerV1170> coop;
    std::unique_ptr<KivCloudKitUGCBrowserStoreV1175> ugc;
    int made = 0;

    CoopServices() {
        KivLiveMultipeerCoopManagerV1170::Dependencies d;
        d.queue = &queue;
        d.makeService = [](plat::MainQueue&) { return std::unique_ptr<plat::GroupSessionService>(); };
        d.voiceEngine = std::make_unique<KivLive3DProximityVoiceEngineV1170>(output.mixer(), nullptr);
        d.computerName = "Root-Test";
        d.absoluteTime = [] { return 1.0; };
        coop = std::make_unique<KivLiveMultipeerCoopManagerV1170>(std::move(d));
        KivCloudKitUGCBrowserStoreV1175::Dependencies store;
        store.queue = &queue;
        store.vaultDirectory = vault.path();
        store.openPublicDatabase = [] { return std::unique_ptr<plat::RecordStore>(); };
        store.hasAccount = [] { return false; };
        ugc = std::make_unique<KivCloudKitUGCBrowserStoreV1175>(std::move(store));
    }
    void attach(VellamoorRootView& view) {
        view.setCoopSheetFactory([this](KivGloamfallCoopAndUGCSheetV1175::DeployCallback deploy, std::function<void()> dismiss) {
            ++made;
            return std::make_unique<KivGloamfallCoopAndUGCSheetV1175>(*coop, *ugc, std::move(deploy), std::move(dismiss));
        });
    }
};

}  // namespace roottest
