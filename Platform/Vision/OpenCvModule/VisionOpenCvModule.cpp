// The OpenCV side of Platform/Vision, built as a module that plat_vision loads on first use: OpenCV
// and the ~250 libraries behind it then cost nothing to a process that never opens the camera.
// Every entry point catches everything; nothing but C types leaves this file. Why a call failed is kept
// for the calling thread and read through lastFailure.

#include "Platform/Vision/VisionModuleAbi.h"

#include <opencv2/core/utils/logger.hpp>
#include <opencv2/imgproc.hpp>
#include <opencv2/objdetect.hpp>
#include <opencv2/videoio.hpp>

#include <algorithm>
#include <cstdint>
#include <limits>
#include <exception>
#include <memory>
#include <string>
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

// The person cut: a face found by the cascade seeds GrabCut on a copy of the frame reduced to about
// 160 pixels across (GrabCut's cost grows with the pixel count; the caller scales the mask back up).
struct VellamVisionPersonSegmenter {
    cv::CascadeClassifier classifier;
    cv::Mat small, gray, labels, background, foreground;
    std::vector<cv::Rect> found;
    std::vector<std::uint8_t> coverage;
};

namespace {

constexpr int kSegmentationWidth = 160;

// Why the calling thread's last call failed; empty when it did not.
thread_local std::string tLastFailure;

void clearFailure() noexcept { tLastFailure.clear(); }

void setFailure(const char* entry, const char* reason) noexcept {
    try {
        tLastFailure = std::string(entry) + ": " + reason;
    } catch (...) {
        tLastFailure.clear();  // no memory for the text: the caller still sees the failure itself
    }
}

// Inside a catch block: the exception's own message.
void setFailureFromCurrentException(const char* entry) noexcept {
    try {
        throw;
    } catch (const std::exception& e) {
        setFailure(entry, e.what());
    } catch (...) {
        setFailure(entry, "an exception of an unknown type");
    }
}

const char* lastFailure() noexcept { return tLastFailure.c_str(); }

VellamVisionCamera* openCamera(int32_t index) noexcept {
    clearFailure();
    try {
        auto camera = std::make_unique<VellamVisionCamera>();
        if (!camera->capture.open(index, cv::CAP_V4L2) || !camera->capture.isOpened()) return nullptr;
        // One capture serves every user (head parallax and the facecam): the facecam's 640 x 480.
        camera->capture.set(cv::CAP_PROP_FRAME_WIDTH, 640);
        camera->capture.set(cv::CAP_PROP_FRAME_HEIGHT, 480);
        // Only the newest frame matters; a deep driver queue would add latency.
        camera->capture.set(cv::CAP_PROP_BUFFERSIZE, 1);
        return camera.release();
    } catch (...) {
        setFailureFromCurrentException("openCamera");
        return nullptr;
    }
}

int32_t readFrame(VellamVisionCamera* camera, VellamVisionImage* image) noexcept {
    clearFailure();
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
            setFailure("readFrame", ("the camera's pixel type " + std::to_string(in.type()) + " is not 8-bit").c_str());
            return 0;
        }
        if (!camera->converted.isContinuous()) camera->converted = camera->converted.clone();
        image->width = camera->converted.cols;
        image->height = camera->converted.rows;
        image->bgr = camera->converted.ptr<std::uint8_t>();
        return 1;
    } catch (...) {
        setFailureFromCurrentException("readFrame");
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
    clearFailure();
    if (cascadePath == nullptr) return nullptr;
    try {
        auto detector = std::make_unique<VellamVisionFaceDetector>();
        if (!detector->classifier.load(cascadePath) || detector->classifier.empty()) {
            setFailure("createFaceDetector", (std::string("the cascade ") + cascadePath + " is no cascade").c_str());
            return nullptr;
        }
        return detector.release();
    } catch (...) {
        setFailureFromCurrentException("createFaceDetector");
        return nullptr;
    }
}

const VellamVisionRect* detectFaces(VellamVisionFaceDetector* detector, const std::uint8_t* bgr, int32_t width,
                                    int32_t height, int32_t* count) noexcept {
    clearFailure();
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
        setFailureFromCurrentException("detectFaces");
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

VellamVisionPersonSegmenter* createPersonSegmenter(const char* cascadePath) noexcept {
    clearFailure();
    if (cascadePath == nullptr) return nullptr;
    try {
        auto segmenter = std::make_unique<VellamVisionPersonSegmenter>();
        if (!segmenter->classifier.load(cascadePath) || segmenter->classifier.empty()) {
            setFailure("createPersonSegmenter", (std::string("the cascade ") + cascadePath + " is no cascade").c_str());
            return nullptr;
        }
        return segmenter.release();
    } catch (...) {
        setFailureFromCurrentException("createPersonSegmenter");
        return nullptr;
    }
}

// Seeds the GrabCut labels from the largest face: the face's core is surely the person, a body-shaped box
// around and below it (head and shoulders widening to the bottom edge) probably is, the rest is background.
void seedLabels(cv::Mat& labels, const cv::Rect& face) {
    labels.setTo(cv::Scalar(cv::GC_BGD));
    const cv::Rect image(0, 0, labels.cols, labels.rows);
    const cv::Rect head(face.x - face.width / 4, face.y - face.height / 3, face.width + face.width / 2,
                        face.height + face.height / 2);
    labels(head & image).setTo(cv::Scalar(cv::GC_PR_FGD));
    const int shouldersTop = face.y + face.height;
    const cv::Rect body(face.x - face.width, shouldersTop, face.width * 3, labels.rows - shouldersTop);
    labels(body & image).setTo(cv::Scalar(cv::GC_PR_FGD));
    const cv::Rect core(face.x + face.width / 4, face.y + face.height / 4, face.width / 2, face.height / 2);
    labels(core & image).setTo(cv::Scalar(cv::GC_FGD));
}

const std::uint8_t* segmentPerson(VellamVisionPersonSegmenter* segmenter, const std::uint8_t* bgr, int32_t width,
                                  int32_t height, int32_t* maskWidth, int32_t* maskHeight) noexcept {
    clearFailure();
    if (maskWidth == nullptr || maskHeight == nullptr) return nullptr;
    *maskWidth = 0;
    *maskHeight = 0;
    if (segmenter == nullptr || bgr == nullptr || width <= 0 || height <= 0 ||
        width > std::numeric_limits<int32_t>::max() / 3 / height) {
        return nullptr;
    }
    try {
        const cv::Mat image(height, width, CV_8UC3, const_cast<std::uint8_t*>(bgr));
        const double scale = std::min(1.0, double(kSegmentationWidth) / width);
        const cv::Size size(std::max(1, int(width * scale + 0.5)), std::max(1, int(height * scale + 0.5)));
        cv::resize(image, segmenter->small, size, 0, 0, cv::INTER_AREA);
        cv::cvtColor(segmenter->small, segmenter->gray, cv::COLOR_BGR2GRAY);
        cv::equalizeHist(segmenter->gray, segmenter->gray);
        segmenter->found.clear();
        const int minSide = std::max(12, std::min(size.width, size.height) / 8);
        segmenter->classifier.detectMultiScale(segmenter->gray, segmenter->found, 1.1, 3, 0, cv::Size(minSide, minSide));
        if (segmenter->found.empty()) return nullptr;
        const cv::Rect face = *std::max_element(segmenter->found.begin(), segmenter->found.end(),
                                                [](const cv::Rect& a, const cv::Rect& b) { return a.area() < b.area(); });
        segmenter->labels.create(size, CV_8UC1);
        seedLabels(segmenter->labels, face);
        cv::grabCut(segmenter->small, segmenter->labels, cv::Rect(), segmenter->background, segmenter->foreground, 2,
                    cv::GC_INIT_WITH_MASK);
        segmenter->coverage.resize(std::size_t(size.width) * std::size_t(size.height));
        cv::Mat coverage(size, CV_8UC1, segmenter->coverage.data());
        // Person = sure or probable foreground; a light blur softens the stair-steps the scale-up would show.
        cv::compare(segmenter->labels & 1, 1, coverage, cv::CMP_EQ);
        cv::GaussianBlur(coverage, coverage, cv::Size(3, 3), 0);
        *maskWidth = size.width;
        *maskHeight = size.height;
        return segmenter->coverage.data();
    } catch (...) {
        setFailureFromCurrentException("segmentPerson");
        *maskWidth = 0;
        *maskHeight = 0;
        return nullptr;
    }
}

void destroyPersonSegmenter(VellamVisionPersonSegmenter* segmenter) noexcept {
    try {
        delete segmenter;
    } catch (...) {
        // As for closeCamera: nothing to report through, the handle is gone either way.
    }
}

constexpr VellamVisionApi kApi{
    VELLAM_VISION_ABI_VERSION, sizeof(VellamVisionApi), openCamera,    readFrame, closeCamera,
    createFaceDetector,        detectFaces,              destroyFaceDetector,
    createPersonSegmenter,     segmentPerson,            destroyPersonSegmenter,
    lastFailure,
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
