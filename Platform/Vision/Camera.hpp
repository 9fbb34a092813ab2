#pragma once
// Platform/Vision: camera frames and face rectangles.
//
// - CameraDevice delivers frames from one capture thread (its owner's); read() blocks until the next
//   frame. openDefaultCamera() opens the first V4L2 camera at a low resolution through OpenCV's videoio,
//   or gives nothing when there is none or it cannot be opened (no permission, busy). Tests hand in
//   their own devices.
// - FaceDetector runs OpenCV's Haar frontal-face cascade from Debian's opencv-data; one detector is
//   used by one thread at a time.
// - OpenCV lives in a module loaded on first use (VisionModule.hpp), so it costs nothing at start-up;
//   without the module there is no camera and no detector, as on a machine without either.
// - Nothing is printed: OpenCV's own warnings are silenced.

#include <cstdint>
#include <filesystem>
#include <memory>
#include <vector>

namespace plat {

class VisionModule;

// 8-bit BGR pixels, rows top-down, tightly packed (width × 3 bytes per row).
struct CameraFrame {
    int width = 0;
    int height = 0;
    std::vector<std::uint8_t> bgr;
};

class CameraDevice {
public:
    virtual ~CameraDevice() = default;
    // Blocks until the next frame; false when the camera stopped delivering (unplugged, stream ended).
    virtual bool read(CameraFrame& frame) = 0;
};

// The default camera at about 320 × 240; nullptr when there is no usable camera.
std::unique_ptr<CameraDevice> openDefaultCamera();

// A face in normalised image coordinates: origin at the top-left corner, y growing downwards.
struct FaceRect {
    double x = 0;
    double y = 0;
    double width = 0;
    double height = 0;
    bool operator==(const FaceRect&) const = default;
};

class FaceDetector {
public:
    static std::filesystem::path defaultCascadePath();
    // nullptr when the cascade file is missing or unreadable.
    static std::unique_ptr<FaceDetector> create(const std::filesystem::path& cascade = defaultCascadePath());
    ~FaceDetector();
    FaceDetector(const FaceDetector&) = delete;
    FaceDetector& operator=(const FaceDetector&) = delete;

    // Faces in the detector's order; empty for an empty or malformed frame.
    std::vector<FaceRect> detectFaces(const CameraFrame& frame);

private:
    friend class VisionModule;
    struct Cascade;
    explicit FaceDetector(std::unique_ptr<Cascade> cascade);
    std::unique_ptr<Cascade> cascade_;
};

}  // namespace plat
