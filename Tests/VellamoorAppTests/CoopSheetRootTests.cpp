// The co-op and raid-map sheet in the game window: opened from the party sheet, closed by Done or Escape,
// typing into its room field without triggering game keys, modal over the HUD and the creator overlay.
#include "CoopSheetServices.hpp"
#include "RootViewRig.hpp"

#include "Platform/Core/Image.hpp"

#include <filesystem>
#include <memory>

using roottest::RootViewRig;

namespace {

using Sheet = KivGloamfallCoopAndUGCSheetV1175;

struct Rig {
    roottest::CoopServices services;  // first: outlives the view's sheet
    RootViewRig r;
    Rig() { services.attach(r.view); }

    void openFromPartySheet() {
        r.session().setShowPartySheet(true);
        // The row lies at the foot of the party sheet: scroll down to it.
        r.view.scrollWheel(RootViewRig::kWidth / 2, RootViewRig::kHeight / 2, -5000.0);
        r.tap(VellamoorRootView::kSheetCoopKey);
    }
};

TEST(CoopSheetInGame, OpensFromThePartySheetAndClosesWithDoneOrEscape) {
    Rig g;
    EXPECT_FALSE(g.r.view.showsCoopSheet());
    g.openFromPartySheet();
    EXPECT_FALSE(g.r.view.showsPartySheet()) << "the co-op sheet takes the party sheet's place";
    ASSERT_TRUE(g.r.view.showsCoopSheet());
    EXPECT_TRUE(g.r.showsText("Gloamfall Squad & Raids"));
    EXPECT_FALSE(g.r.view.showsCreatorOverlay());
    EXPECT_TRUE(g.r.view.host().takesPointer({5.0, 5.0})) << "the modal sheet takes every press, none reaches the board";

    // A sheet reopened starts again on the co-op tab; the lobby left open stays open.
    g.r.view.coopSheet()->setSelectedTab(1);
    g.services.coop->toggleSoloConvoyBotPreview();
    g.r.tap(Sheet::kDoneKey);
    EXPECT_FALSE(g.r.view.showsCoopSheet());
    EXPECT_FALSE(g.r.showsText("Gloamfall Squad & Raids"));
    EXPECT_TRUE(g.r.view.showsCreatorOverlay());
    g.openFromPartySheet();
    EXPECT_EQ(g.services.made, 2);
    EXPECT_EQ(g.r.view.coopSheet()->selectedTab(), 0);
    EXPECT_TRUE(g.r.showsText("ACTIVE SQUADMATES (3/4)"));

    g.r.view.keyDown({SDL_SCANCODE_ESCAPE, KMOD_NONE, false});
    EXPECT_FALSE(g.r.view.showsCoopSheet());
}

TEST(CoopSheetInGame, TypingInTheRoomFieldIsNoGameCommand) {
    Rig g;
    g.openFromPartySheet();
    const VellamWorldRealm realm = g.r.world().realm;
    const VellamCameraMode camera = g.r.world().cameraMode;
    g.r.tap(Sheet::kRoomFieldKey);
    // Each key arrives twice, as a key press and as text: only the text counts.
    for (const auto& [scancode, typed] : {std::pair{SDL_SCANCODE_R, "r"}, std::pair{SDL_SCANCODE_C, "c"}, std::pair{SDL_SCANCODE_SPACE, " "}}) {
        g.r.view.keyDown({scancode, KMOD_NONE, false});
        g.r.view.textInput(typed);
    }
    EXPECT_EQ(g.r.world().realm, realm);
    EXPECT_EQ(g.r.world().cameraMode, camera);
    EXPECT_EQ(g.r.view.coopSheet()->roomInput(), "NYC-6AVErc ");
    g.r.view.keyDown({SDL_SCANCODE_BACKSPACE, KMOD_NONE, false});
    EXPECT_EQ(g.r.view.coopSheet()->roomInput(), "NYC-6AVErc");

    // Escape first ends the edit, then closes the sheet; keys are game commands again.
    g.r.view.keyDown({SDL_SCANCODE_ESCAPE, KMOD_NONE, false});
    EXPECT_TRUE(g.r.view.showsCoopSheet());
    g.r.view.textInput("x");
    EXPECT_EQ(g.r.view.coopSheet()->roomInput(), "NYC-6AVErc");
    g.r.view.keyDown({SDL_SCANCODE_ESCAPE, KMOD_NONE, false});
    EXPECT_FALSE(g.r.view.showsCoopSheet());
    g.r.view.keyDown({SDL_SCANCODE_C, KMOD_NONE, false});
    EXPECT_NE(g.r.world().cameraMode, camera);
}

TEST(CoopSheetInGame, TheWheelScrollsTheSheetNotTheBoard) {
    Rig g;
    // Three maps of the player's own before the flagships: more than the sheet shows at once.
    for (const char* id : {"own_a", "own_b", "own_c"}) {
        KivUGCRaidMapRecordV1175 map = KivUGCVaultStorageV1175::flagshipRaidPacks()[0];
        map.id = id;
        KivUGCVaultStorageV1175::saveLocally(map, g.services.vault.path());
    }
    g.services.ugc->reloadAll();
    g.openFromPartySheet();
    g.r.view.coopSheet()->setSelectedTab(1);
    const float distance = g.r.world().orbitDistance;
    const auto before = g.r.view.host().control(Sheet::deployKey(KivUGCVaultStorageV1175::flagshipRaidPacks()[2].id));
    ASSERT_TRUE(before);
    g.r.view.scrollWheel(RootViewRig::kWidth / 2, RootViewRig::kHeight / 2, -120.0);
    const auto after = g.r.view.host().control(Sheet::deployKey(KivUGCVaultStorageV1175::flagshipRaidPacks()[2].id));
    ASSERT_TRUE(after);
    EXPECT_EQ(g.r.world().orbitDistance, distance);
    EXPECT_LT(after->frame.y, before->frame.y);
}

// The window's 2-D layer over a plain board colour, as a person sees it: the party sheet with its new row,
// and the co-op sheet in its place (coop-previews/game-*.png in the build folder).
TEST(CoopSheetInGame, WritesPreviews) {
    const auto folder = std::filesystem::path(VELLAM_BINARY_DIR) / "coop-previews";
    std::filesystem::create_directories(folder);
    const auto write = [&](RootViewRig& r, const char* name) {
        const plat::Image* layer = r.view.overlayImage(int(RootViewRig::kWidth), int(RootViewRig::kHeight));
        ASSERT_NE(layer, nullptr) << name;
        plat::Image png(int(layer->width), int(layer->height), plat::PixelOrder::bgra, plat::AlphaMode::opaque);
        for (size_t i = 0; i + 3 < png.pixels.size(); i += 4) {
            // Premultiplied layer over the board's green (B 56, G 87, R 41).
            const unsigned a = layer->pixels[i + 3];
            const unsigned board[3] = {56, 87, 41};
            for (size_t c = 0; c < 3; ++c) png.pixels[i + c] = uint8_t(layer->pixels[i + c] + (board[c] * (255 - a) + 127) / 255);
            png.pixels[i + 3] = 255;
        }
        EXPECT_TRUE(plat::writePNG(png, folder / (std::string(name) + ".png"))) << name;
    };
    Rig g;
    g.r.session().setShowPartySheet(true);
    g.r.view.scrollWheel(RootViewRig::kWidth / 2, RootViewRig::kHeight / 2, -5000.0);
    write(g.r, "game-party-sheet-scrolled");
    g.r.tap(VellamoorRootView::kSheetCoopKey);
    write(g.r, "game-coop-sheet");
}

}  // namespace
