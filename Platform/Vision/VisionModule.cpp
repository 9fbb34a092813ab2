/*
 * Finds, opens and checks the separately built vision module, then wraps its function table in a
 * VisionModule. shared() hands the running program's path to locate() and the file found to
 * load(), which accepts a module only after its entry point, interface version, table size and
 * function pointers have passed. A failure on this path gives nullptr, with the reason noted under
 * plat.vision.
 */
#include "Platform/Vision/VisionModule.hpp"

#include <dlfcn.h>

#include <string>
#include <system_error>

#include "Platform/Core/FailureLog.hpp"
#include "Platform/Core/Folders.hpp"

namespace plat {

namespace {

// The error_code overload turns a path that cannot be examined into false instead of an exception;
// a directory is false as well.
bool isFile(const std::filesystem::path& path) {
    std::error_code error;
    return std::filesystem::is_regular_file(path, error);
}

// Reads the pointers of the whole table, so it may run only once version and size are known to
// match; a smaller table would be read past its end.
bool isComplete(const VellamVisionApi& api) {
    return api.openCamera != nullptr && api.readFrame != nullptr && api.closeCamera != nullptr &&
           api.createFaceDetector != nullptr && api.detectFaces != nullptr && api.destroyFaceDetector != nullptr &&
           api.createPersonSegmenter != nullptr && api.segmentPerson != nullptr && api.destroyPersonSegmenter != nullptr &&
           api.lastFailure != nullptr;
}

// What the dynamic linker says went wrong, taken once (dlerror forgets it on reading).
std::string dlerrorText() {
    const char* text = dlerror();
    return text != nullptr ? std::string(text) : std::string("the dynamic linker gives no reason");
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

std::shared_ptr<const VisionModule> VisionModule::load(const std::filesystem::path& file, std::string* whyNot) {
    const auto refuse = [&](const std::string& why) -> std::shared_ptr<const VisionModule> {
        noteFailure("plat.vision", "no vision module: " + why);
        if (whyNot) *whyNot = why;
        return nullptr;
    };
    // dlopen would search the library path for a bare name; only an existing file is opened.
    if (!file.is_absolute()) return refuse("not an absolute path: " + file.string());
    if (!isFile(file)) return refuse("no file at " + file.string());
    // RTLD_NOW resolves the module's undefined functions here, so a missing one fails the load
    // rather than a later call; RTLD_LOCAL keeps its symbols out of the lookups of libraries
    // loaded afterwards.
    void* handle = dlopen(file.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (handle == nullptr) return refuse(dlerrorText());
    (void)dlerror();
    const auto entry = reinterpret_cast<VellamVisionModuleEntry>(dlsym(handle, VELLAM_VISION_MODULE_ENTRY));
    if (entry == nullptr) {
        // Taken before dlclose, whose own outcome could replace the pending message.
        const std::string why = dlerrorText();
        dlclose(handle);
        return refuse(why);
    }
    const VellamVisionApi* api = entry(VELLAM_VISION_ABI_VERSION);
    std::string mismatch;
    if (api == nullptr) {
        mismatch = "it offers no table of interface version " + std::to_string(VELLAM_VISION_ABI_VERSION);
    } else if (api->abiVersion != VELLAM_VISION_ABI_VERSION || api->tableSize != sizeof(VellamVisionApi)) {
        mismatch = "it speaks interface version " + std::to_string(api->abiVersion) + ", not " +
                   std::to_string(VELLAM_VISION_ABI_VERSION);
    } else if (!isComplete(*api)) {
        mismatch = "a function is missing from its table";
    }
    // The table may lie in the module's memory, so api must not be read after dlclose; mismatch
    // already holds its own copy of the numbers.
    if (!mismatch.empty()) {
        dlclose(handle);
        return refuse(file.string() + ": " + mismatch);
    }
    // The handle is never closed: see the header.
    return std::shared_ptr<const VisionModule>(new VisionModule(file, api));
}

std::shared_ptr<const VisionModule> VisionModule::shared() {
    // Callers arriving during the first call wait until the lambda is done; then they get the same
    // pointer, null included.
    static const std::shared_ptr<const VisionModule> module = [] () -> std::shared_ptr<const VisionModule> {
        const auto executable = runningProgram();
        if (executable.empty()) {
            noteFailure("plat.vision", "no vision module: the running program cannot be found");
            return nullptr;
        }
        const auto file = locate(executable);
        if (!file) {
            noteFailure("plat.vision", "no vision module: none beside " + executable.string() + " (" +
                                           relativePath().string() + ")");
            return nullptr;
        }
        return load(*file);
    }();
    return module;
}

}  // namespace plat
