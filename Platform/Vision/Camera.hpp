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
// - PersonSegmenter cuts the person out of a frame: the largest face found by the same cascade seeds
//   OpenCV's GrabCut on a copy reduced to 160 pixels across; its mask comes back at that size.
// - SharedCamera (SharedCamera.hpp) is the one camera of the process: every user opens it there.
// - Nothing is printed: OpenCV's own warnings are silenced.

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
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

// The default camera at about 640 × 480; nullptr when there is no usable camera, with why in `whyNot`
// (no camera, the camera library missing, or the device's own refusal). Users share it through
// SharedCamera rather than calling this themselves.
std::unique_ptr<CameraDevice> openDefaultCamera(std::string* whyNot = nullptr);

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

// Where the person is: one byte per pixel, rows top-down, 255 person, 0 background.
struct PersonMask {
    int width = 0;
    int height = 0;
    std::vector<std::uint8_t> coverage;  // width × height
    bool operator==(const PersonMask&) const = default;
};

class PersonSegmenter {
public:
    // nullptr when the cascade file is missing or unreadable, or there is no module.
    static std::unique_ptr<PersonSegmenter> create(const std::filesystem::path& cascade = FaceDetector::defaultCascadePath());
    ~PersonSegmenter();
    PersonSegmenter(const PersonSegmenter&) = delete;
    PersonSegmenter& operator=(const PersonSegmenter&) = delete;

    // The person's mask, smaller than the frame; nothing when no face seeds a person, or for a malformed frame.
    std::optional<PersonMask> segment(const CameraFrame& frame);

private:
    friend class VisionModule;
    struct Handle;
    explicit PersonSegmenter(std::unique_ptr<Handle> handle);
    std::unique_ptr<Handle> handle_;
};

}  // namespace plat
