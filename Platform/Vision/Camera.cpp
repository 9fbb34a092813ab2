/*
 * Finds a working camera, copies its frames out, and runs face detection and person segmentation
 * on them through a table of functions supplied by a loaded vision module. Control goes from a
 * free or static factory, through a cheap file check, to a VisionModule that creates a raw handle
 * and wraps it in an owning object. Each wrapper holds a shared pointer to the module beside its
 * handle, so the function table outlives the calls made through it. Results are copied into the
 * caller's own containers, and failures come back as null, false, nullopt or an empty list, with
 * the module's reason noted where it gives one.
 */
#include "Platform/Vision/Camera.hpp"

#include "Platform/Vision/VisionModule.hpp"

#include "Platform/Core/FailureLog.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <optional>
#include <string>
#include <system_error>

namespace plat {

namespace {

// A call into the module failed: its reason, when it gives one, goes to the failure record.
void noteModuleFailure(const VellamVisionApi& api) {
    const char* reason = api.lastFailure();
    if (reason != nullptr && *reason != '\0') noteFailure("plat.vision", reason);
}

// The first /dev/video<n> node; looked for before the module is loaded, so a machine without cameras
// neither loads OpenCV nor probes capture back-ends.
std::optional<int> firstVideoNode() {
    for (int index = 0; index < 8; ++index) {
        // The error_code overload keeps exists from throwing; a node that cannot be examined
        // counts as absent.
        std::error_code ec;
        if (std::filesystem::exists("/dev/video" + std::to_string(index), ec)) return index;
    }
    return std::nullopt;
}

// Opens the first node that works; `module` is only called once a node exists. Why none did goes to
// `whyNot`: the last node's refusal when there were nodes.
template <class GetModule>
std::unique_ptr<CameraDevice> openFirstCamera(GetModule&& module, std::string* whyNot) {
    // Returns a null camera so that each failure path can record its reason and leave in one
    // statement. The caller may pass a null whyNot when the reason is not wanted.
    const auto refuse = [whyNot](std::string why) -> std::unique_ptr<CameraDevice> {
        if (whyNot) *whyNot = std::move(why);
        return nullptr;
    };
    const auto first = firstVideoNode();
    if (!first) return refuse("no camera found");
    // Stays empty when the getter ignores its argument, as the one in openDefaultCamera does; the
    // message then carries no detail.
    std::string moduleWhyNot;
    const auto loaded = module(&moduleWhyNot);
    if (!loaded) return refuse(moduleWhyNot.empty() ? "the camera library did not load" : "the camera library did not load: " + moduleWhyNot);
    std::string why;
    // Node numbers may have gaps, so existence is checked again for each one. With video0 and
    // video2 present and video0 refusing, 1 is skipped and 2 is tried; if 2 refuses as well, its
    // reason has replaced that of 0 in `why`.
    for (int index = *first; index < 8; ++index) {
        std::error_code ec;
        if (!std::filesystem::exists("/dev/video" + std::to_string(index), ec)) continue;
        if (auto camera = loaded->openCamera(index, &why)) return camera;
    }
    return refuse(why);
}

// Why /dev/video<index> did not open when the library gives no reason: the device's own answer to an open.
std::string whyNodeWontOpen(int index) {
    const std::string node = "/dev/video" + std::to_string(index);
    // O_NONBLOCK keeps this diagnostic open from waiting on the device, and O_CLOEXEC keeps the
    // descriptor from leaking into a program started meanwhile.
    const int fd = ::open(node.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return node + ": " + std::generic_category().message(errno);
    ::close(fd);
    return node + " opens but will not capture";
}

// The cascade file is checked first: a missing cascade needs no module.
template <class GetModule>
std::unique_ptr<FaceDetector> createDetector(const std::filesystem::path& cascade, GetModule&& module) {
    std::error_code ec;
    if (!std::filesystem::is_regular_file(cascade, ec)) return nullptr;
    const auto loaded = module();
    return loaded ? loaded->createFaceDetector(cascade) : nullptr;
}

// Keeps the same order as createDetector: without a regular cascade file the getter is not called
// and the result is null.
template <class GetModule>
std::unique_ptr<PersonSegmenter> createSegmenter(const std::filesystem::path& cascade, GetModule&& module) {
    std::error_code ec;
    if (!std::filesystem::is_regular_file(cascade, ec)) return nullptr;
    const auto loaded = module();
    return loaded ? loaded->createPersonSegmenter(cascade) : nullptr;
}

// Owns one open camera handle and closes it exactly once, which is why copying is deleted. The
// destructor body runs before the members are destroyed, so closeCamera is called while module_
// still holds the module.
class ModuleCamera final : public CameraDevice {
public:
    ModuleCamera(std::shared_ptr<const VisionModule> module, const VellamVisionApi& api, VellamVisionCamera* handle)
        : module_(std::move(module)), api_(api), handle_(handle) {}
    ~ModuleCamera() override { api_.closeCamera(handle_); }
    ModuleCamera(const ModuleCamera&) = delete;
    ModuleCamera& operator=(const ModuleCamera&) = delete;

    // Fills `frame` with a copy of the next image. On failure `frame` keeps its former contents,
    // because it is written only after every check has passed.
    bool read(CameraFrame& frame) override {
        VellamVisionImage image{};
        if (api_.readFrame(handle_, &image) == 0) {
            noteModuleFailure(api_);
            return false;
        }
        if (image.bgr == nullptr || image.width <= 0 || image.height <= 0) return false;
        // Three bytes per pixel with no padding between rows: 640 by 480 gives 921600 bytes. Both
        // sides are widened before multiplying so the product is not computed in a narrower type.
        const std::size_t size = static_cast<std::size_t>(image.width) * static_cast<std::size_t>(image.height) * 3;
        frame.width = image.width;
        frame.height = image.height;
        frame.bgr.assign(image.bgr, image.bgr + size);
        return true;
    }

private:
    std::shared_ptr<const VisionModule> module_;  // keeps the table alive with the handle
    // Refers to the module's table, so it is valid only while module_ is held.
    const VellamVisionApi& api_;
    VellamVisionCamera* handle_;
};

}  // namespace

// Owns the detector handle under the same rule as ModuleCamera: the handle is destroyed first,
// then the module reference is released.
struct FaceDetector::Cascade {
    Cascade(std::shared_ptr<const VisionModule> owner, const VellamVisionApi& table, VellamVisionFaceDetector* h)
        : module(std::move(owner)), api(table), handle(h) {}
    ~Cascade() { api.destroyFaceDetector(handle); }
    Cascade(const Cascade&) = delete;
    Cascade& operator=(const Cascade&) = delete;

    std::shared_ptr<const VisionModule> module;
    const VellamVisionApi& api;
    VellamVisionFaceDetector* handle;
};

// The segmenter's counterpart of FaceDetector::Cascade, with the same ownership and destruction
// order.
struct PersonSegmenter::Handle {
    Handle(std::shared_ptr<const VisionModule> owner, const VellamVisionApi& table, VellamVisionPersonSegmenter* h)
        : module(std::move(owner)), api(table), handle(h) {}
    ~Handle() { api.destroyPersonSegmenter(handle); }
    Handle(const Handle&) = delete;
    Handle& operator=(const Handle&) = delete;

    std::shared_ptr<const VisionModule> module;
    const VellamVisionApi& api;
    VellamVisionPersonSegmenter* handle;
};

std::unique_ptr<PersonSegmenter> VisionModule::createPersonSegmenter(const std::filesystem::path& cascade) const {
    VellamVisionPersonSegmenter* handle = api_->createPersonSegmenter(cascade.c_str());
    if (handle == nullptr) {
        noteModuleFailure(*api_);
        return nullptr;
    }
    // shared_from_this requires that this VisionModule is already owned by a shared_ptr; the new
    // handle then extends the module's life.
    auto owned = std::make_unique<PersonSegmenter::Handle>(shared_from_this(), *api_, handle);
    return std::unique_ptr<PersonSegmenter>(new PersonSegmenter(std::move(owned)));
}

std::unique_ptr<PersonSegmenter> PersonSegmenter::create(const std::filesystem::path& cascade) {
    return createSegmenter(cascade, [] { return VisionModule::shared(); });
}

std::unique_ptr<PersonSegmenter> createPersonSegmenterFromModule(const std::filesystem::path& moduleFile,
                                                                 const std::filesystem::path& cascade) {
    return createSegmenter(cascade, [&] { return VisionModule::load(moduleFile); });
}

PersonSegmenter::PersonSegmenter(std::unique_ptr<Handle> handle) : handle_(std::move(handle)) {}
// Defaulted here because destroying the unique_ptr needs the complete Handle type, which is
// defined in this file.
PersonSegmenter::~PersonSegmenter() = default;

std::optional<PersonMask> PersonSegmenter::segment(const CameraFrame& frame) {
    // The module receives only a pointer and the dimensions, so a buffer whose length disagrees
    // with them must be stopped here or it could be read past its end.
    if (frame.width <= 0 || frame.height <= 0 ||
        frame.bgr.size() != static_cast<std::size_t>(frame.width) * static_cast<std::size_t>(frame.height) * 3) {
        return std::nullopt;
    }
    std::int32_t width = 0, height = 0;
    const std::uint8_t* coverage =
        handle_->api.segmentPerson(handle_->handle, frame.bgr.data(), frame.width, frame.height, &width, &height);
    // The module's sizes are checked against the frame's: the mask is never larger than the frame.
    if (coverage == nullptr) noteModuleFailure(handle_->api);
    if (coverage == nullptr || width <= 0 || height <= 0 || width > frame.width || height > frame.height) {
        return std::nullopt;
    }
    PersonMask mask;
    mask.width = width;
    mask.height = height;
    // One byte per mask pixel, copied out of the module's buffer. The mask may be smaller than the
    // frame, so its own width and height must be used to index it.
    mask.coverage.assign(coverage, coverage + static_cast<std::size_t>(width) * static_cast<std::size_t>(height));
    return mask;
}

std::unique_ptr<CameraDevice> VisionModule::openCamera(int index, std::string* whyNot) const {
    VellamVisionCamera* handle = api_->openCamera(index);
    if (handle == nullptr) {
        noteModuleFailure(*api_);
        if (whyNot) {
            // The library's own reason comes first; only when it is null or empty is the node
            // opened directly to learn what the system says.
            const char* reason = api_->lastFailure();
            *whyNot = reason != nullptr && *reason != '\0' ? std::string(reason) : whyNodeWontOpen(index);
        }
        return nullptr;
    }
    return std::make_unique<ModuleCamera>(shared_from_this(), *api_, handle);
}

std::unique_ptr<FaceDetector> VisionModule::createFaceDetector(const std::filesystem::path& cascade) const {
    VellamVisionFaceDetector* handle = api_->createFaceDetector(cascade.c_str());
    if (handle == nullptr) {
        noteModuleFailure(*api_);
        return nullptr;
    }
    auto owned = std::make_unique<FaceDetector::Cascade>(shared_from_this(), *api_, handle);
    return std::unique_ptr<FaceDetector>(new FaceDetector(std::move(owned)));
}

std::unique_ptr<CameraDevice> openDefaultCamera(std::string* whyNot) {
    return openFirstCamera([](std::string*) { return VisionModule::shared(); }, whyNot);
}

std::unique_ptr<CameraDevice> openDefaultCameraFromModule(const std::filesystem::path& moduleFile, std::string* whyNot) {
    // Passes the string on to load, so a load failure can be explained in the final message,
    // unlike in openDefaultCamera.
    return openFirstCamera([&](std::string* why) { return VisionModule::load(moduleFile, why); }, whyNot);
}

std::filesystem::path FaceDetector::defaultCascadePath() {
    return "/usr/share/opencv4/haarcascades/haarcascade_frontalface_alt2.xml";
}

std::unique_ptr<FaceDetector> FaceDetector::create(const std::filesystem::path& cascadePath) {
    return createDetector(cascadePath, [] { return VisionModule::shared(); });
}

std::unique_ptr<FaceDetector> createFaceDetectorFromModule(const std::filesystem::path& moduleFile,
                                                           const std::filesystem::path& cascade) {
    return createDetector(cascade, [&] { return VisionModule::load(moduleFile); });
}

FaceDetector::FaceDetector(std::unique_ptr<Cascade> cascade) : cascade_(std::move(cascade)) {}
// Needs the complete Cascade type, as with PersonSegmenter's destructor.
FaceDetector::~FaceDetector() = default;

// Returns rectangles as fractions of the frame size, so they can be applied to the picture at
// another scale. An empty list can mean no faces, a malformed frame or a module failure; only the
// last is noted.
std::vector<FaceRect> FaceDetector::detectFaces(const CameraFrame& frame) {
    std::vector<FaceRect> faces;
    if (frame.width <= 0 || frame.height <= 0 ||
        frame.bgr.size() != static_cast<std::size_t>(frame.width) * static_cast<std::size_t>(frame.height) * 3) {
        return faces;
    }
    std::int32_t count = 0;
    const VellamVisionRect* found =
        cascade_->api.detectFaces(cascade_->handle, frame.bgr.data(), frame.width, frame.height, &count);
    if (found == nullptr) noteModuleFailure(cascade_->api);
    if (found == nullptr || count <= 0) return faces;
    // Held as double so that the divisions below keep their fractions: in a frame 640 wide, x 160
    // and width 320 become 0.25 and 0.5. The size check above has already ruled out division by
    // zero.
    const double w = frame.width;
    const double h = frame.height;
    faces.reserve(static_cast<std::size_t>(count));
    for (std::int32_t i = 0; i < count; ++i) {
        const auto& r = found[i];
        faces.push_back({r.x / w, r.y / h, r.width / w, r.height / h});
    }
    return faces;
}

}  // namespace plat
