#include "Platform/Vision/VisionModule.hpp"

#include <dlfcn.h>

#include <system_error>

#include "Platform/Core/Folders.hpp"

namespace plat {

namespace {

bool isFile(const std::filesystem::path& path) {
    std::error_code error;
    return std::filesystem::is_regular_file(path, error);
}

bool isComplete(const VellamVisionApi& api) {
    return api.openCamera != nullptr && api.readFrame != nullptr && api.closeCamera != nullptr &&
           api.createFaceDetector != nullptr && api.detectFaces != nullptr && api.destroyFaceDetector != nullptr &&
           api.createPersonSegmenter != nullptr && api.segmentPerson != nullptr && api.destroyPersonSegmenter != nullptr &&
           api.lastFailure != nullptr;
}

}  // namespace

std::filesystem::path VisionModule::relativePath() {
    return std::filesystem::path(VELLAM_VISION_MODULE_DIR) / VELLAM_VISION_MODULE_FILE;
}

std::optional<std::filesystem::path> VisionModule::locate(const std::filesystem::path& executable) {
    // Installed: <prefix>/bin/vellamoor beside <prefix>/lib/vellamoor/; every program of a build tree
    // finds it below the build root.
    return findProgramCompanion(executable, relativePath(), relativePath(), isFile);
}

std::shared_ptr<const VisionModule> VisionModule::load(const std::filesystem::path& file) {
    // dlopen would search the library path for a bare name; only an existing file is opened.
    if (!file.is_absolute() || !isFile(file)) return nullptr;
    void* handle = dlopen(file.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (handle == nullptr) {
        (void)dlerror();
        return nullptr;
    }
    const auto entry = reinterpret_cast<VellamVisionModuleEntry>(dlsym(handle, VELLAM_VISION_MODULE_ENTRY));
    const VellamVisionApi* api = entry != nullptr ? entry(VELLAM_VISION_ABI_VERSION) : nullptr;
    if (api == nullptr || api->abiVersion != VELLAM_VISION_ABI_VERSION || api->tableSize != sizeof(VellamVisionApi) ||
        !isComplete(*api)) {
        dlclose(handle);
        (void)dlerror();
        return nullptr;
    }
    // The handle is never closed: see the header.
    return std::shared_ptr<const VisionModule>(new VisionModule(file, api));
}

std::shared_ptr<const VisionModule> VisionModule::shared() {
    static const std::shared_ptr<const VisionModule> module = [] () -> std::shared_ptr<const VisionModule> {
        const auto executable = runningProgram();
        if (executable.empty()) return nullptr;
        const auto file = locate(executable);
        return file ? load(*file) : nullptr;
    }();
    return module;
}

}  // namespace plat
