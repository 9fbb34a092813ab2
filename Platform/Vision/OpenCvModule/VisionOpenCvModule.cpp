// The OpenCV side of Platform/Vision, built as a module that plat_vision loads on first use: OpenCV
// and the ~250 libraries behind it then cost nothing to a process that never opens the camera.
// Every entry point catches everything; nothing but C types leaves this file.

#include "Platform/Vision/VisionModuleAbi.h"

#include <opencv2/core/utils/logger.hpp>
#include <opencv2/imgproc.hpp>
#include <opencv2/objdetect.hpp>
#include <opencv2/videoio.hpp>

#include <algorithm>
#include <cstdint>
#include <limits>
#include <memory>
#include <type_traits>
#include <vector>

struct VellamVisionCamera {
    cv::VideoCapture capture;
    cv::Mat image;
    cv::Mat converted;
};

struct VellamVisionFaceDetector {
    cv::CascadeClassifier classifier;
    cv::Mat gray;
    std::vector<cv::Rect> found;
    std::vector<VellamVisionRect> rects;
};

namespace {

VellamVisionCamera* openCamera(int32_t index) noexcept {
    try {
        auto camera = std::make_unique<VellamVisionCamera>();
        if (!camera->capture.open(index, cv::CAP_V4L2) || !camera->capture.isOpened()) return nullptr;
        camera->capture.set(cv::CAP_PROP_FRAME_WIDTH, 320);
        camera->capture.set(cv::CAP_PROP_FRAME_HEIGHT, 240);
        // Only the newest frame matters; a deep driver queue would add latency.
        camera->capture.set(cv::CAP_PROP_BUFFERSIZE, 1);
        return camera.release();
    } catch (...) {
        return nullptr;
    }
}

int32_t readFrame(VellamVisionCamera* camera, VellamVisionImage* image) noexcept {
    if (camera == nullptr || image == nullptr) return 0;
    try {
        if (!camera->capture.read(camera->image) || camera->image.empty()) return 0;
        const cv::Mat& in = camera->image;
        if (in.type() == CV_8UC1) {
            cv::cvtColor(in, camera->converted, cv::COLOR_GRAY2BGR);
        } else if (in.type() == CV_8UC4) {
            cv::cvtColor(in, camera->converted, cv::COLOR_BGRA2BGR);
        } else if (in.type() == CV_8UC3) {
            camera->converted = in.isContinuous() ? in : in.clone();
        } else {
            return 0;
        }
        if (!camera->converted.isContinuous()) camera->converted = camera->converted.clone();
        image->width = camera->converted.cols;
        image->height = camera->converted.rows;
        image->bgr = camera->converted.ptr<std::uint8_t>();
        return 1;
    } catch (...) {
        return 0;
    }
}

void closeCamera(VellamVisionCamera* camera) noexcept {
    try {
        delete camera;
    } catch (...) {
        // A close has no result to report through; the handle is gone either way.
    }
}

VellamVisionFaceDetector* createFaceDetector(const char* cascadePath) noexcept {
    if (cascadePath == nullptr) return nullptr;
    try {
        auto detector = std::make_unique<VellamVisionFaceDetector>();
        if (!detector->classifier.load(cascadePath) || detector->classifier.empty()) return nullptr;
        return detector.release();
    } catch (...) {
        return nullptr;
    }
}

const VellamVisionRect* detectFaces(VellamVisionFaceDetector* detector, const std::uint8_t* bgr, int32_t width,
                                    int32_t height, int32_t* count) noexcept {
    if (count == nullptr) return nullptr;
    *count = 0;
    if (detector == nullptr || bgr == nullptr || width <= 0 || height <= 0 ||
        width > std::numeric_limits<int32_t>::max() / 3 / height) {
        return nullptr;
    }
    try {
        const cv::Mat image(height, width, CV_8UC3, const_cast<std::uint8_t*>(bgr));
        cv::cvtColor(image, detector->gray, cv::COLOR_BGR2GRAY);
        cv::equalizeHist(detector->gray, detector->gray);
        // A face smaller than a tenth of the shorter side is too far away to steer the camera by.
        const int minSide = std::max(24, std::min(width, height) / 10);
        detector->found.clear();
        detector->classifier.detectMultiScale(detector->gray, detector->found, 1.1, 3, 0, cv::Size(minSide, minSide));
        detector->rects.clear();
        for (const auto& r : detector->found) detector->rects.push_back({r.x, r.y, r.width, r.height});
        *count = static_cast<int32_t>(detector->rects.size());
        return detector->rects.empty() ? nullptr : detector->rects.data();
    } catch (...) {
        *count = 0;
        return nullptr;
    }
}

void destroyFaceDetector(VellamVisionFaceDetector* detector) noexcept {
    try {
        delete detector;
    } catch (...) {
        // As for closeCamera: nothing to report through, the handle is gone either way.
    }
}

constexpr VellamVisionApi kApi{
    VELLAM_VISION_ABI_VERSION, sizeof(VellamVisionApi), openCamera, readFrame, closeCamera,
    createFaceDetector,        detectFaces,              destroyFaceDetector,
};

}  // namespace

extern "C" __attribute__((visibility("default"))) const VellamVisionApi* vellam_vision_module_api(
    uint32_t abiVersion) {
    if (abiVersion != VELLAM_VISION_ABI_VERSION) return nullptr;
    // OpenCV's own warnings would reach the player's terminal; the callers report failures themselves.
    static const bool silenced = [] {
        try {
            cv::utils::logging::setLogLevel(cv::utils::logging::LOG_LEVEL_SILENT);
        } catch (...) {
            // Only OpenCV's own messages are at stake; every entry point still reports its failures.
        }
        return true;
    }();
    (void)silenced;
    return &kApi;
}

static_assert(std::is_same_v<decltype(&vellam_vision_module_api), VellamVisionModuleEntry>);
