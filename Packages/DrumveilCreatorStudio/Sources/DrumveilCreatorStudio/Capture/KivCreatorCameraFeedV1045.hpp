#pragma once
// The facecam's camera: every camera frame becomes one finished image (mirrored when asked, the person cut
// out over a clear or blurred background, or the frame as it is) handed to `onFrameReady`.
// - The camera is a user of the process's shared camera (head parallax may hold another), opened when the
//   feed starts and dropped when it stops, so the device's light goes off with the last user.
// - Access: Linux asks no permission. A camera node that exists but that this user may not open counts as
//   denied ("restricted"); no node, no vision module or a device that cannot be opened is "no camera".
// - One serial worker of the feed's own runs configuration, start, stop and every frame; queued work goes
//   before the next frame. `onFrameReady` and the start completion run on that worker (or, for access
//   answers, on the caller's thread): the owner hops to the main thread itself.
// - The settings cross threads under a lock and are copied once at the start of each frame.
// - Person segmentation: the vision module's GrabCut seeded by the largest face, on a reduced copy of the
//   unmirrored frame; its mask is scaled to the frame. No face, no module or a failed cut gives the frame
//   unsegmented. Nothing is printed.

#include "DrumveilCreatorStudio/Capture/KivCreatorFacecamAndScreenRecorderV1045.hpp"

#include "Platform/Core/Image.hpp"
#include "Platform/Vision/Camera.hpp"

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

enum class KivCameraAuthorizationV1045 { authorized, notDetermined, restricted, denied };

struct KivCreatorCameraSourcesV1045 {
    std::function<KivCameraAuthorizationV1045()> authorizationStatus;
    // Asks the user; the answer may come on any thread.
    std::function<void(std::function<void(bool granted)>)> requestAccess;
    // nullptr when the camera cannot be opened, with why in its argument (when not null).
    std::function<std::unique_ptr<plat::CameraDevice>(std::string* whyNot)> openCamera;
    // The person in an unmirrored frame; nothing when segmentation finds none or fails.
    std::function<std::optional<KivFacecamMaskV1045>(const plat::CameraFrame&)> segmentPerson;

    // The shared camera, this machine's device permissions, the vision module's segmenter.
    static KivCreatorCameraSourcesV1045 system();
    // Camera access as Linux decides it: denied when /dev/video nodes exist and none may be opened for
    // reading and writing by this user, otherwise authorized.
    static KivCameraAuthorizationV1045 deviceAuthorization(const std::filesystem::path& devFolder = "/dev");
};

class KivCreatorCameraFeedV1045 {
public:
    static constexpr std::string_view kLiveCameraActive = "Live Camera Active";
    static constexpr std::string_view kPermissionDenied = "Camera permission denied — using Studio Preview";
    static constexpr std::string_view kRestricted = "Camera restricted — using Studio Preview";
    static constexpr std::string_view kNoFrontCamera = "No front camera detected — using Studio Preview";
    // Why, beside kNoFrontCamera, when the camera opened and gave no picture.
    static constexpr std::string_view kNoPicture = "the camera gave no picture";

    using FrameHandler = std::function<void(std::shared_ptr<const plat::Image>)>;
    // With "No front camera detected", `why` says why in one line as the camera layer gave it; empty otherwise.
    using Completion = std::function<void(bool ok, std::string message, std::string why)>;

    KivCreatorCameraFeedV1045();
    explicit KivCreatorCameraFeedV1045(KivCreatorCameraSourcesV1045 sources);
    // Pending work is dropped; a frame in progress finishes first.
    ~KivCreatorCameraFeedV1045();
    KivCreatorCameraFeedV1045(const KivCreatorCameraFeedV1045&) = delete;
    KivCreatorCameraFeedV1045& operator=(const KivCreatorCameraFeedV1045&) = delete;

    // Set once, before the first start.
    void setOnFrameReady(FrameHandler handler);
    // Any thread; takes effect from the next frame.
    void updateSettings(KivFacecamBackgroundModeV1045 bgMode, bool mirrored);
    // Access first, then the session start on the worker; reports once through `completion`.
    void start(Completion completion);
    // Queued: drops the camera when running; configuration, handler and settings stay.
    void stop();

    // Worker state, readable from any thread as hints.
    bool isConfigured() const;
    bool isRunning() const;
    // Waits until the work queued before this call has run; false on timeout.
    bool waitForQueuedWork(std::chrono::milliseconds timeout);

private:
    struct Core;
    std::shared_ptr<Core> core_;
};
