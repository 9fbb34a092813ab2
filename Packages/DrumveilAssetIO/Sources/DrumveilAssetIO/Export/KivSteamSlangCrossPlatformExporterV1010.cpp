// The portable export of one title: its four files and the kernel proof recorded in its manifest.
#include "DrumveilAssetIO/Export/KivSteamSlangCrossPlatformExporterV1010.hpp"

#include "DrumveilAssetIO/Export/ExportPaths.hpp"

#include "DrumveilSimCore/SimCircuitCascadeKernel.hpp"
#include "DrumveilSimCore/SimCorePlatformPortable.hpp"
#include "DrumveilSimCore/SimGolfFlightKernel.hpp"

#include "Platform/Core/DomainError.hpp"
#include "Platform/Core/Publishing/StagedFolder.hpp"
#include "Platform/Core/UnicodeText.hpp"

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace KivSteamSlangCrossPlatformExporterV1010 {

namespace {

// The code point that starts at text[i] of well-formed UTF-8, and its length in bytes.
char32_t codePointAt(std::string_view text, size_t i, size_t& length) {
    // The step through unsigned char matters where char is signed: a byte of 0x80 or more would
    // otherwise widen to a huge value. Nothing here checks the end of the text, so callers must
    // have established well-formed UTF-8 first.
    const auto b = [&](size_t k) { return static_cast<char32_t>(static_cast<unsigned char>(text[i + k])); };
    const char32_t lead = b(0);
    if (lead < 0x80) {
        length = 1;
        return lead;
    }
    // Well-formed text never starts a code point with a continuation byte, so a lead from 0x80 up
    // to here is a two-byte one. C2 85 gives (2 << 6) | 5 = 0x85, a C1 control.
    if (lead < 0xE0) {
        length = 2;
        return ((lead & 0x1F) << 6) | (b(1) & 0x3F);
    }
    // E2 80 A8 gives (2 << 12) | (0 << 6) | 0x28 = 0x2028, the line separator.
    if (lead < 0xF0) {
        length = 3;
        return ((lead & 0x0F) << 12) | ((b(1) & 0x3F) << 6) | (b(2) & 0x3F);
    }
    length = 4;
    return ((lead & 0x07) << 18) | ((b(1) & 0x3F) << 12) | ((b(2) & 0x3F) << 6) | (b(3) & 0x3F);
}

// Spaces, apostrophes and letters outside ASCII pass; beyond ASCII only the C1 controls and the
// two Unicode separators are refused.
bool breaksGeneratedText(char32_t c) {
    if (c < 0x20 || c == 0x7F || (c >= 0x80 && c <= 0x9F) || c == 0x2028 || c == 0x2029) return true;
    switch (c) {
        case U'"': case U'\\': case U'$': case U'(': case U')': case U'#': case U';': case U'[': case U']':
            return true;
        default:
            return false;
    }
}

[[noreturn]] void refuseTitle(const std::string& why) {
    throw plat::DomainError(std::string(kSteamExportErrorDomain), static_cast<int64_t>(KivSteamExportErrorCode::unsafeTitle),
                            "the title cannot be written into the build files: " + why);
}

// Built on the first call and shared afterwards. The cascade evaluation and the snapshot both use
// this board, so changing a chip can alter the recorded figures, the verified flag and the
// snapshot size together.
const std::vector<SimPlacedChip>& proofBoard() {
    static const std::vector<SimPlacedChip> board{
        {"s1", SimChipModuleKind::l2CacheTile, 1, 1, 1},
        {"s2", SimChipModuleKind::amxTensorCore, 1, 2, 1},
        {"s3", SimChipModuleKind::cryoHeatPipe, 2, 2, 1},
        {"s4", SimChipModuleKind::overclockBus, 2, 1, 1},
        {"s5", SimChipModuleKind::quantumJunction, 0, 2, 1},
    };
    return board;
}

}  // namespace

void checkTitle(std::string_view title) {
    // Has to come before the loop, because codePointAt reads continuation bytes without checking
    // that they exist.
    if (!plat::isWellFormedUTF8(title)) refuseTitle("it is not well-formed UTF-8");
    for (size_t i = 0; i < title.size();) {
        size_t length = 1;
        const char32_t c = codePointAt(title, i, length);
        if (breaksGeneratedText(c)) {
            // The largest refused code point is U+2029, so the text needs at most seven bytes with
            // its terminator. The message names the character by number, which keeps a control
            // character out of the error text.
            char hex[16];
            std::snprintf(hex, sizeof(hex), "U+%04X", static_cast<unsigned>(c));
            // The position is a byte offset counted from zero: "Ab$" reports U+0024 at byte 2.
            refuseTitle(std::string("it holds ") + hex + " at byte " + std::to_string(i));
        }
        // Skips the whole code point. Advancing by one byte would land on continuation bytes, and
        // those from 0x80 to 0x9F could not be told from C1 controls by value.
        i += length;
    }
}

// The raw string is the file's content byte for byte, its comment lines included. The shader must
// never contain a closing parenthesis directly followed by a double quote, which would end the
// literal. In psMain, color / (color + 0.85) maps 0.85 to 0.5 and keeps non-negative colours below
// 1 before the gamma step.
std::string shaderText() {
    return R"(// DrumveilFab v1010.0 — Unified Slang PBR RHI Shader
// Compiles cleanly to:
//   - Vulkan 1.3 SPIR-V (Steam Deck / Linux / Windows): slangc -target spirv -profile glsl_460
//   - DirectX 12 DXIL   (Windows PC):                   slangc -target dxil  -profile sm_6_6
//   - Apple Metal 4 MSL (macOS / iOS / iPadOS):         slangc -target metal

struct FrameUniforms
{
    float4x4 viewProj;
    float3 sunDir;
    float timeSec;
    float3 cameraPos;
    float gravityG;
};

ConstantBuffer<FrameUniforms> uFrame : register(b0);

struct VSIn
{
    float3 pos : POSITION;
    float3 normal : NORMAL;
    float4 color : COLOR0;
    float2 roughMet : TEXCOORD0;
};

struct PSIn
{
    float4 clipPos : SV_Position;
    float3 worldPos : TEXCOORD0;
    float3 normal : TEXCOORD1;
    float4 color : COLOR0;
    float2 roughMet : TEXCOORD2;
};

[shader("vertex")]
PSIn vsMain(VSIn input)
{
    PSIn output;
    output.clipPos = mul(uFrame.viewProj, float4(input.pos, 1.0));
    output.worldPos = input.pos;
    output.normal = normalize(input.normal);
    output.color = input.color;
    output.roughMet = input.roughMet;
    return output;
}

[shader("fragment")]
float4 psMain(PSIn input) : SV_Target
{
    float3 N = normalize(input.normal);
    float3 L = normalize(uFrame.sunDir);
    float3 V = normalize(uFrame.cameraPos - input.worldPos);
    float3 H = normalize(L + V);
    float NdotL = saturate(dot(N, L));
    float NdotH = saturate(dot(N, H));
    float roughness = clamp(input.roughMet.x, 0.06, 0.98);
    float metalness = saturate(input.roughMet.y);
    float specPower = lerp(128.0, 6.0, roughness);
    float specular = pow(NdotH, specPower) * lerp(0.18, 0.95, metalness);
    float3 skyAmbient = lerp(float3(0.08, 0.10, 0.14), float3(0.28, 0.36, 0.48), N.y * 0.5 + 0.5);
    float3 color = input.color.rgb * (skyAmbient + NdotL * float3(1.05, 0.98, 0.90)) + specular * float3(1.0, 0.96, 0.90);
    color = color / (color + 0.85);
    return float4(pow(saturate(color), 1.0 / 2.2), 1.0);
}
)";
}

// An unquoted space would split the project name into separate arguments, so spaces are dropped
// there: "Pellbrook Gloamfall" becomes PellbrookGloamfall_SteamRHI. The status message is quoted
// and keeps the title as given.
std::string cmakeProjectText(std::string_view title) {
    std::string compact;
    for (char c : title) {
        if (c != ' ') compact += c;
    }
    return "cmake_minimum_required(VERSION 3.24)\n"
           "project(" + compact + "_SteamRHI LANGUAGES CXX)\n"
           "set(CMAKE_CXX_STANDARD 20)\n"
           "# The platform-agnostic portable simulation package DrumveilSimCore is linked as a static library "
           "alongside SDL3, Vulkan/DX12 and the Steamworks SDK.\n"
           "message(STATUS \"DrumveilFab v1010 Portable Target: " + std::string(title) +
           " (Vulkan SPIR-V + DX12 DXIL + DrumveilSimCore)\")";
}

// Works in a fixed order: check the title, run the kernels, encode the manifest, then write.
// Publishing is left to whoever owns the stage behind `into`.
KivSteamExportBundleV1010 writePortableBundle(std::string_view title, int64_t steamAppID,
                                              const std::filesystem::path& folder, const plat::OpenFolder& into) {
    // Repeated here although exportSteamPortableBundle has already checked, because the four-title
    // packager calls this function directly.
    checkTitle(title);
    const auto shaderPath = folder / kShaderFileName;
    const auto cmakePath = folder / kCMakeFileName;
    const auto manifestPath = folder / kManifestFileName;

    SimCargoBody piano("Grand Piano", {0, 2.5, 0}, 320, 145000, 2.4);
    // Eighty steps of 1/60 s make about 1.33 simulated seconds at gravity 9.81. The crack count
    // read later and the snapshot both depend on the state the body is left in.
    for (int i = 0; i < 80; ++i) piano.step(1.0 / 60.0, 9.81, {}, 0);
    // 1.62 is the Moon's surface gravity in m/s², hence the lunar name of the recorded carry.
    const SimGolfShotResult drive = SimGolfFlightKernel::simulateDrive(76, 13.5, 2400, 1.62, 0.02, SimVec3::zero);
    const SimCascadeEvaluation board = SimCircuitCascadeKernel::evaluateBoard(proofBoard(), 32, 1);

    // Taken after the steps above, so it holds the piano's final state rather than its starting
    // one.
    const SimWorldSnapshot snapshot(1010, std::string(title), 1010, {piano}, proofBoard());
    const std::string snapshotJSON = snapshot.encodeDeterministicJSON();
    // Decoded again only for the equality test below. The JSON text itself is not written to disk;
    // the manifest records its byte count and whether the round trip was exact.
    const SimWorldSnapshot decoded = SimWorldSnapshot::decodeDeterministicJSON(snapshotJSON);

    KivSteamExportBundleV1010 bundle;
    bundle.title = std::string(title);
    bundle.steamAppIDPlaceholder = steamAppID;
    bundle.outputDirectory = folder.string();
    bundle.slangShaderPath = shaderPath.string();
    bundle.cmakeProjectPath = cmakePath.string();
    bundle.manifestPath = manifestPath.string();
    // All four conditions must hold. A false result does not stop the export: it is recorded in
    // the manifest and returned, so callers have to look at the flag.
    bundle.portableSimCoreVerified = drive.carryYards > 1200 && board.totalGFLOPS > 50000 && piano.crackCount >= 1 &&
                                     !board.thermalThrottled;
    bundle.lunarCarryYards = drive.carryYards;
    bundle.tarnwhistleGFLOPS = board.totalGFLOPS;
    bundle.snapshotBytes = static_cast<int64_t>(snapshotJSON.size());
    bundle.snapshotExactRoundTrip = decoded == snapshot;

    // Encoded before the first file is written: a folder name the manifest cannot hold (not UTF-8) is
    // refused before any work on disk.
    const std::string manifest = plat::dumpChecked(plat::writeRecord(bundle), 2);
    into.writeFile(kShaderFileName, std::string_view(shaderText()));
    into.writeFile(kCMakeFileName, std::string_view(cmakeProjectText(title)));
    // The id in decimal followed by one newline, as in "48001\n".
    into.writeFile(kAppIDFileName, std::string_view(std::to_string(steamAppID) + "\n"));
    into.writeFile(kManifestFileName, std::string_view(manifest));
    return bundle;
}

KivSteamExportBundleV1010 exportSteamPortableBundle(std::string_view title, int64_t steamAppID,
                                                    const std::filesystem::path& to) {
    // Refused before the stage is made, so a bad title touches nothing at all.
    checkTitle(title);
    // Resolved once, so that the stage and the paths recorded in the manifest refer to the same
    // folder.
    const std::filesystem::path folder = exportFolderPath(to);
    plat::StagedFolder stage(folder);
    KivSteamExportBundleV1010 bundle;
    // The bundle is copied out through the reference capture. If the writer throws, the commit
    // below is not reached.
    stage.fill([&](const plat::OpenFolder& into) { bundle = writePortableBundle(title, steamAppID, folder, into); });
    stage.commit();
    return bundle;
}

}  // namespace KivSteamSlangCrossPlatformExporterV1010
