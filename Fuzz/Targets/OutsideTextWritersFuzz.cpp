// Every public writer of outside text (names, titles, prompts, paths, the machine's own names): whatever
// the bytes, a writer either gives well-formed UTF-8 JSON that reads back to the same record, or refuses
// with plat::JsonError. Nothing else escapes (the JSON library's own exceptions included), and the
// texts made for messages and reports are one clean line of UTF-8.

#include "FuzzTarget.hpp"

#include "DrumveilAssetIO/Authoring/KivPromptToBlenderRecipeV1265.hpp"
#include "DrumveilAssetIO/RealismQA/KivRealismQARecords.hpp"
#include "DrumveilAssetIO/Authoring/KivVisionPoseToDVAnimCompilerV1265.hpp"
#include "DrumveilCreatorStudio/RaidMaps/KivUGCVaultStorageV1175.hpp"
#include "DrumveilSiliconRuntime/Hardware/DSRHardwareCapabilityManifest.hpp"

#include "Platform/Core/Json.hpp"
#include "Platform/Core/UnicodeText.hpp"

#include <optional>
#include <string>

namespace {

// Writes with `write`; a refusal must be a JsonError, and only when some text is not UTF-8. A text
// written must be UTF-8 and read back with `check`.
template <typename Write, typename Check>
void written(const char* what, bool allUTF8, Write write, Check check) {
    std::optional<std::string> text;
    try {
        text = write();
    } catch (const plat::JsonError& e) {
        if (allUTF8) {
            std::fprintf(stderr, "%s: %s\n", what, e.what());
            vellamfuzz::fail("a writer refused well-formed text");
        }
        vellamfuzz::check(plat::isWellFormedUTF8(e.what()), "a refusal's message is not UTF-8");
        return;
    }
    if (!allUTF8) {
        std::fprintf(stderr, "%s: ", what);
        vellamfuzz::fail("a writer wrote text that is not UTF-8");
    }
    vellamfuzz::check(plat::isWellFormedUTF8(*text), "a written text is not UTF-8");
    check(*text);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using vellamfuzz::check;
    // The first byte cuts the rest into two texts.
    if (size == 0) return 0;
    const std::string_view rest = vellamfuzz::textOf({data + 1, size - 1});
    const size_t cut = rest.empty() ? 0 : data[0] % (rest.size() + 1);
    const std::string a(rest.substr(0, cut));
    const std::string b(rest.substr(cut));
    const bool aUTF8 = plat::isWellFormedUTF8(a);
    const bool bUTF8 = plat::isWellFormedUTF8(b);

    // Texts for messages: one line, no controls, UTF-8 either way.
    for (const std::string& s : {a, b}) {
        const std::string shown = plat::shownText(s);
        check(plat::isWellFormedUTF8(shown), "a shown text is not UTF-8");
        for (const char c : shown) check(static_cast<unsigned char>(c) >= 0x20 && c != 0x7F, "a shown text holds a control byte");
        check(shown.find("\xC2\x80") == std::string::npos && shown.find("\xC2\x85") == std::string::npos &&
                  shown.find("\xC2\x9F") == std::string::npos,
              "a shown text holds a C1 control");
        check(plat::isWellFormedUTF8(plat::repairedUTF8(s)), "a repaired text is not UTF-8");
    }

    // The JSON helper itself: values, keys, nesting, both flavours.
    written("value and key", aUTF8 && bUTF8, [&] { return plat::dumpChecked(plat::json{{a, {{"k", b}}}}, 2); },
            [&](const std::string& text) { check(plat::parseJson(text).at(a).at("k") == b, "a text did not read back"); });
    written("ordered array", bUTF8, [&] { return plat::dumpChecked(plat::ordered_json::array({1, b})); },
            [&](const std::string& text) { check(plat::parseOrderedJson(text).at(1) == b, "a text did not read back"); });
    try {
        plat::requireJsonText(a, b);
        check(aUTF8, "requireJsonText let through text that is not UTF-8");
    } catch (const plat::JsonError&) {
        check(!aUTF8, "requireJsonText refused well-formed text");
    }

    // A recipe keeps its prompt as given.
    const auto recipe = KivPromptToBlenderRecipeV1265::compileRecipe(a);
    written("recipe", aUTF8, [&] { return plat::dumpChecked(plat::writeRecord(recipe)); }, [&](const std::string& text) {
        check(plat::readRecord<KivBlenderAssetRecipeV1265>(plat::parseJson(text)) == recipe, "the recipe did not read back");
    });

    // A raid map's texts, in both its forms.
    KivUGCRaidMapRecordV1175 map{a, b, b, a, b, {{a, b, "crate", 1.5f, 0.0f, -3.25f, 0.1f, 1.0f}}, 3, false,
                                 "2026-12-14T10:00:00Z"};
    written("raid map (vault)", aUTF8 && bUTF8, [&] { return map.vaultJSON(); },
            [&](const std::string& text) { check(KivUGCRaidMapRecordV1175::decodeJSON(text) == map, "the map did not read back"); });
    written("raid map (compact)", aUTF8 && bUTF8, [&] { return map.compactJSON(); },
            [&](const std::string& text) { check(KivUGCRaidMapRecordV1175::decodeJSON(text) == map, "the map did not read back"); });

    // A clip's receipt: its name and path.
    KivDVAnimBakeReceiptV1265 clip;
    clip.clipName = a;
    clip.outputPath = b;
    written("clip receipt", aUTF8 && bUTF8, [&] { return plat::dumpChecked(plat::writeRecord(clip), 2); },
            [&](const std::string& text) {
                check(plat::readRecord<KivDVAnimBakeReceiptV1265>(plat::parseJson(text)) == clip, "the clip receipt did not read back");
            });

    // A QA report: a file name and recognised texts.
    KivDeepVisionOCRReportV1310 report;
    report.imageName = a;
    report.recognizedStrings = {b};
    written("QA report", aUTF8 && bUTF8, [&] { return plat::dumpChecked(toJSON(report), 2); },
            [&](const std::string& text) {
                const auto read = plat::parseJson(text);
                check(read.at("imageName") == a && read.at("recognizedStrings").at(0) == b, "the QA report did not read back");
            });

    // The machine's names reach the manifest repaired, so it is always written.
    DSRHardwareCapabilityManifest manifest;
    manifest.osVersionString = plat::repairedUTF8(a);
    manifest.cpu.cpuBrandString = plat::repairedUTF8(b);
    written("manifest", true, [&] { return plat::dumpChecked(manifest.toJSON(), 2); }, [&](const std::string& text) {
        const auto read = DSRHardwareCapabilityManifest::fromJSON(plat::parseJson(text));
        check(read.osVersionString == manifest.osVersionString && read.cpu.cpuBrandString == manifest.cpu.cpuBrandString,
              "the manifest did not read back");
    });
    manifest.osVersionString = a;
    written("manifest unrepaired", aUTF8, [&] { return plat::dumpChecked(manifest.toJSON(), 2); }, [](const std::string&) {});
    return 0;
}

std::vector<vellamfuzz::Input> vellamfuzz::seeds() {
    return {bytesOf("\x05" "Nightname"), bytesOf("\x04tree\xFF" "Shift"), bytesOf("\x10\xC3\xA9t\xC3\xA9"),
            bytesOf("\x03" "ab\n\x1B[2J"), bytesOf("\x07" "Debi\xE1n 12 Proc\xE9ssor"), bytesOf("\x02\xED\xA0\x80\xC2\x85"),
            bytesOf(std::string_view("\x01nul\0x", 6)), bytesOf("\x06\xF0\x9F\x8E\xB9 map \xE2\x82")};
}
