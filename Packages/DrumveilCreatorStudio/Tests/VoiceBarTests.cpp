// The voice bar over a simulated lobby: each dot's look as a table, the drawn dots and rings, the switch
// (its label and what it flips), what takes the pointer, and previews for a person to look at
// (coop-previews/voice-bar-*.png in the build folder).
#include "DrumveilCreatorStudio/Coop/KivFriendslopVoiceBarV1020.hpp"

#include "Platform/Draw2D/Draw2D.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <functional>
#include <string>

// Named: test files are compiled together in batches, and helpers keep to their own file.
namespace voicebartests {
namespace {

using namespace plat::draw2d;
using plat::Image;
using Lobby = KivFriendslopLobbyControllerV1020;
using Bar = KivFriendslopVoiceBarV1020;

constexpr double kScale = 2.0;

// The bar alone in a host, rebuilt on every change of the lobby, over an opaque dark background.
struct Stage {
    Lobby lobby{"GLM", "Korin"};
    Bar bar{lobby};
    ViewHost host{[this] { return zstack(Alignment::center(), nodes(bar.body())).frame(0.0, kInfinity, 0.0, kInfinity, Alignment::center()); },
                  {320.0, 60.0}};
    plat::ObserverToken token = bar.observe([this](std::string_view) { host.invalidate(); });

    Image render() {
        Image image = host.render(kScale);
        // Composited over the sheet's dark background so colours read as a person sees them.
        Image backdrop(image.width, image.height);
        for (size_t i = 0; i < backdrop.pixels.size(); i += 4) {
            const uint8_t a = image.pixels[i + 3];
            for (int c = 0; c < 3; ++c) backdrop.pixels[i + c] = static_cast<uint8_t>(image.pixels[i + c] + (0x1E * (255 - a) + 127) / 255);
            backdrop.pixels[i + 3] = 255;
        }
        return backdrop;
    }
    // The dots' frames in host points, in speaker order (only the dots carry an overlay).
    std::vector<Rect> dots() {
        std::vector<Rect> out;
        const std::function<void(const View&)> walk = [&](const View& v) {
            if (dynamic_cast<const LayeredView*>(&v)) out.push_back(v.frame());
            for (const auto& c : v.children()) walk(*c);
        };
        walk(*host.root());
        return out;
    }
};

std::array<uint8_t, 4> pixelAt(const Image& image, Point p) {
    return image.rgbaAt(static_cast<int>(std::lround(p.x * kScale)), static_cast<int>(std::lround(p.y * kScale)));
}

bool isGreen(std::array<uint8_t, 4> px) { return px[1] > 150 && px[0] < 120 && px[2] < 140; }
bool isRed(std::array<uint8_t, 4> px) { return px[0] > 130 && px[1] < 90; }
bool isDimWhite(std::array<uint8_t, 4> px) {
    return px[0] > 60 && px[0] < 130 && std::abs(px[0] - px[1]) < 12 && std::abs(px[1] - px[2]) < 12;
}

TEST(VoiceBar, DotLooksFollowSpeakingMuteAndTheSwitch) {
    struct Case {
        const char* name;
        std::function<void(Lobby&)> setUp;
        std::string speaker;
        Bar::DotLook look;
    };
    const Bar::DotLook speaking{Color::green(), Color::green().opacity(0.9), 1.55};
    const Bar::DotLook quiet{Color::white().opacity(0.25), Color::clear(), 1.0};
    const Bar::DotLook muted{Color::red().opacity(0.6), Color::clear(), 1.0};
    const Case cases[] = {
        {"a speaker at 0.42 speaks", [](Lobby&) {}, "p2", speaking},
        {"a speaker at 0.3 speaks", [](Lobby&) {}, "p4", speaking},
        {"the local player at 0.18 is quiet", [](Lobby&) {}, "p1", quiet},
        {"a speaker at 0.12 is quiet", [](Lobby&) {}, "p3", quiet},
        {"a muted speaker is red", [](Lobby& l) { l.toggleMute("p2"); }, "p2", muted},
        {"a muted speaker stays red after a pulse", [](Lobby& l) { l.toggleMute("p3"), l.pulseSimulatedChatter(0.0f); }, "p3", muted},
        {"voice off: a level above 0.2 shows white, not green", [](Lobby& l) { l.setProximityVoiceEnabled(false); }, "p2", quiet},
        {"voice off and muted: red", [](Lobby& l) { l.setProximityVoiceEnabled(false), l.toggleMute("p4"); }, "p4", muted},
    };
    for (const Case& c : cases) {
        Lobby lobby("GLM", "Korin");
        c.setUp(lobby);
        const Bar bar(lobby);
        for (const auto& s : lobby.speakers()) {
            if (s.id == c.speaker) {
                EXPECT_EQ(bar.dotLook(s), c.look) << c.name;
            }
        }
    }
}

TEST(VoiceBar, DrawsOneDotPerSpeakerWithRingsOnTheSpeakers) {
    Stage s;
    const std::vector<Rect> dots = s.dots();
    ASSERT_EQ(dots.size(), 4u);
    for (size_t i = 0; i < dots.size(); ++i) {
        EXPECT_NEAR(dots[i].width, 9.0, 1e-9);
        EXPECT_NEAR(dots[i].height, 9.0, 1e-9);
        if (i > 0) {
            EXPECT_NEAR(dots[i].minX() - dots[i - 1].maxX(), 5.0, 1e-9) << "dots are 5 points apart";
        }
    }
    s.lobby.toggleMute("p3");
    const Image image = s.render();
    // Centres: p1 quiet, p2 speaking, p3 muted, p4 speaking.
    EXPECT_TRUE(isDimWhite(pixelAt(image, dots[0].center())));
    EXPECT_TRUE(isGreen(pixelAt(image, dots[1].center())));
    EXPECT_TRUE(isRed(pixelAt(image, dots[2].center())));
    EXPECT_TRUE(isGreen(pixelAt(image, dots[3].center())));
    // The ring of a speaking dot lies 1.55 × its radius out (about 7 points), beyond the dot itself; a quiet
    // dot has none there.
    const auto ringProbe = [](const Rect& d) { return Point{d.midX(), d.midY() - 4.5 * 1.55}; };
    EXPECT_TRUE(isGreen(pixelAt(image, ringProbe(dots[1])))) << "speaking dots carry a grown ring";
    EXPECT_FALSE(isGreen(pixelAt(image, ringProbe(dots[0]))));
}

TEST(VoiceBar, TheSwitchFlipsVoiceAndIsTheOnlyControl) {
    Stage s;
    const auto controls = s.host.controls();
    ASSERT_EQ(controls.size(), 1u);
    EXPECT_EQ(controls[0].key, Bar::kVoiceToggleKey);
    const auto labelShown = [&](std::string_view text) {
        bool found = false;
        const std::function<void(const View&)> walk = [&](const View& v) {
            if (const auto* t = dynamic_cast<const TextView*>(&v); t && t->string() == text) found = true;
            for (const auto& c : v.children()) walk(*c);
        };
        walk(*s.host.root());
        return found;
    };
    EXPECT_TRUE(labelShown("3D Voice"));
    for (const bool expected : {false, true}) {
        const auto c = s.host.control(Bar::kVoiceToggleKey);
        ASSERT_TRUE(c);
        s.host.pointerDown(c->frame.center());
        s.host.pointerUp(c->frame.center());
        EXPECT_EQ(s.lobby.isProximityVoiceEnabled(), expected);
        EXPECT_TRUE(labelShown(expected ? "3D Voice" : "Voice Off"));
        EXPECT_FALSE(labelShown(expected ? "Voice Off" : "3D Voice"));
    }
    // Around the capsule, the pointer falls through; the capsule itself takes it.
    const Rect bar = s.host.root()->children()[0]->frame();
    EXPECT_FALSE(s.host.takesPointer({bar.minX() - 4.0, bar.midY()}));
    EXPECT_FALSE(s.host.takesPointer({bar.midX(), bar.maxY() + 4.0}));
    EXPECT_TRUE(s.host.takesPointer({s.dots()[3].maxX() + 4.0, bar.midY()}));
}

TEST(VoiceBar, WritesPreviews) {
    const auto folder = std::filesystem::path(VELLAM_BINARY_DIR) / "coop-previews";
    std::filesystem::create_directories(folder);
    struct Preview {
        const char* name;
        std::function<void(Lobby&)> setUp;
    };
    const Preview previews[] = {
        {"voice-bar-initial", [](Lobby&) {}},
        {"voice-bar-muted-p3-chatter", [](Lobby& l) { l.toggleMute("p3"), l.pulseSimulatedChatter(0.0f); }},
        {"voice-bar-voice-off", [](Lobby& l) { l.setProximityVoiceEnabled(false); }},
    };
    for (const Preview& p : previews) {
        Stage s;
        p.setUp(s.lobby);
        s.host.invalidate();
        EXPECT_TRUE(writePNG(s.render(), folder / (std::string(p.name) + ".png"))) << p.name;
    }
}

}  // namespace
}  // namespace voicebartests
