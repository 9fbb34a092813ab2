// The hero kit's version-2 mesh reader: a mesh it gives holds every vertex record of the file and only
// indices below the vertex count; and the hero archive's verification fails with its own error or a
// verdict, never anything else.

#include "FuzzTarget.hpp"

#include "BundleMeshes/MeshBuilder.hpp"
#include "DrumveilAssetIO/Pack/DVPakArchive.hpp"
#include "DrumveilAssetIO/HeroKit/KivBlenderHeroKitCatalogV1040.hpp"
#include "Platform/Core/DomainError.hpp"

#include <algorithm>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using vellamfuzz::check;
    const std::span<const uint8_t> input(data, size);
    if (const auto mesh = KivBlenderHeroKitCatalogV1040::decodeDVMSv2(input, "fuzz.dvmesh")) {
        check(mesh->audit.vertexCount > 0 && mesh->vertices.size() == size_t(mesh->audit.vertexCount),
              "vertex table differs from its count");
        check(20 + 48 * mesh->vertices.size() < size, "more vertices than the file holds");
        check(!mesh->indices.empty() && mesh->audit.triangleCount == int64_t(mesh->indices.size() / 3),
              "triangle count differs from the kept indices");
        check(mesh->indices.size() <= 4 * size, "more indices than the file's bytes allow");
        check(std::all_of(mesh->indices.begin(), mesh->indices.end(),
                          [&](uint32_t i) { return i < mesh->vertices.size(); }),
              "an index lies outside the vertex table");
        check(mesh->audit.fileSizeBytes == int64_t(size), "file size differs from the input");
    }
    try {
        (void)KivDVPakBinaryArchiveStreamerV1085::verifyHeroKitArchive(input, 2);
    } catch (const plat::DomainError&) {
        // An unreadable length word or manifest is the verification's own error.
    }
    return 0;
}

std::vector<vellamfuzz::Input> vellamfuzz::seeds() {
    using namespace VellamBundle;
    const Material brass{{0.8f, 0.6f, 0.3f}, 0.3f, 0.9f, false};
    const Material glow{{0.3f, 0.8f, 1.0f}, 0.2f, 0.0f, true};
    MeshBuilder box;
    box.box(translate({0, 0.5f, 0}), {0.5f, 0.5f, 0.5f}, brass);
    MeshBuilder sphere;  // more vertices than one meshlet holds
    sphere.sphere(scale(1.0f), 0.7f, 12, 24, glow);
    std::vector<Input> out;
    for (const MeshBuilder* mesh : {&box, &sphere}) out.push_back(writeDVMS(*mesh, 2));
    out.push_back(writeDVMS(box, 1));  // refused: version 1
    // A hero archive of two entries as the hero-kit writer lays it out (manifest version 1085).
    const Input a = out[0], b = out[1];
    KivDVPakManifestV1085 manifest{"DVAK", 1085, "LZFSE", {}};
    Input payloads;
    for (const Input* entry : {&a, &b}) {
        const auto packed = KivDVPakBinaryArchiveStreamerV1085::compressLZFSE(*entry);
        manifest.entries.push_back({"Hero_GrandPiano_V1040.dvmesh", int64_t(entry->size()), int64_t(packed->size()),
                                    int64_t(payloads.size()), KivDVPakBinaryArchiveStreamerV1085::sha256Hex(*entry), std::nullopt});
        payloads.insert(payloads.end(), packed->begin(), packed->end());
    }
    const std::string text = KivDVPakBinaryArchiveStreamerV1085::encodeManifest(manifest);
    Input archive = bytesOf("DVAK");
    for (int i = 0; i < 4; ++i) archive.push_back(uint8_t(text.size() >> (8 * i)));
    archive.insert(archive.end(), text.begin(), text.end());
    archive.insert(archive.end(), payloads.begin(), payloads.end());
    out.push_back(std::move(archive));
    return out;
}
