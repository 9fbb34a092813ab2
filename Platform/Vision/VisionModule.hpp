#pragma once
// The OpenCV module behind Platform/Vision (internal to plat_vision and its tests).
//
// - The module is a separate shared object, never linked: plat_vision loads it with dlopen on first use,
//   so processes that never open the camera start without OpenCV and the libraries it drags in.
// - It is found relative to the running executable only (never the working folder, no environment
//   override): <prefix>/lib/vellamoor/ beside an installed <prefix>/bin/, or <build root>/lib/vellamoor/
//   for any program of a build tree (the build root is the folder holding CMakeCache.txt).
// - shared() loads it once, thread-safely; a module that is missing, fails to load or speaks another
//   interface version gives nullptr, and stays so for the process. Nothing is printed: why (the
//   dynamic linker's own words where it refused) goes to the failure record.
// - A loaded module stays loaded until the process ends: OpenCV keeps threads and thread-local state that
//   cannot be unloaded safely.

#include "Platform/Vision/Camera.hpp"
#include "Platform/Vision/VisionModuleAbi.h"

#include <filesystem>
#include <memory>
#include <optional>
#include <string>

namespace plat {

class VisionModule : public std::enable_shared_from_this<VisionModule> {
public:
    // The module's path below the build root or the install prefix.
    static std::filesystem::path relativePath();
    // Where the module is for a program at `executable`: the installed layout first, then the build
    // tree; nothing when neither holds the file.
    static std::optional<std::filesystem::path> locate(const std::filesystem::path& executable);
    // The module at `file`; nullptr when it is missing, not loadable, lacks the entry point or gives no
    // complete table of this interface version, with why in `whyNot`.
    static std::shared_ptr<const VisionModule> load(const std::filesystem::path& file, std::string* whyNot = nullptr);
    // The module found for this process's executable, loaded on the first call.
    static std::shared_ptr<const VisionModule> shared();

    VisionModule(const VisionModule&) = delete;
    VisionModule& operator=(const VisionModule&) = delete;

    const std::filesystem::path& file() const { return file_; }

    // /dev/video<index>; nullptr when it cannot be opened, with why in `whyNot`.
    std::unique_ptr<CameraDevice> openCamera(int index, std::string* whyNot = nullptr) const;
    // nullptr when the cascade cannot be loaded.
    std::unique_ptr<FaceDetector> createFaceDetector(const std::filesystem::path& cascade) const;
    // nullptr when the cascade cannot be loaded.
    std::unique_ptr<PersonSegmenter> createPersonSegmenter(const std::filesystem::path& cascade) const;

private:
    VisionModule(std::filesystem::path file, const VellamVisionApi* api) : file_(std::move(file)), api_(api) {}
    std::filesystem::path file_;
    const VellamVisionApi* api_;
};

// openDefaultCamera() and FaceDetector::create() with the module at `moduleFile` instead of the one found
// for this executable.
std::unique_ptr<CameraDevice> openDefaultCameraFromModule(const std::filesystem::path& moduleFile, std::string* whyNot = nullptr);
std::unique_ptr<FaceDetector> createFaceDetectorFromModule(const std::filesystem::path& moduleFile,
                                                           const std::filesystem::path& cascade);
std::unique_ptr<PersonSegmenter> createPersonSegmenterFromModule(const std::filesystem::path& moduleFile,
                                                                 const std::filesystem::path& cascade);

}  // namespace plat
