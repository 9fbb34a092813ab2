#include "Platform/Vision/Camera.hpp"

#include <opencv2/core/utils/logger.hpp>
#include <opencv2/imgproc.hpp>
#include <opencv2/objdetect.hpp>
#include <opencv2/videoio.hpp>

#include <string>
#include <system_error>

namespace plat {

namespace {

void silenceOpenCv() {
    static const bool once = [] {
        cv::utils::logging::setLogLevel(cv::utils::logging::LOG_LEVEL_SILENT);
        return true;
    }();
    (void)once;
}

class OpenCvCamera final : public CameraDevice {
public:
    explicit OpenCvCamera(cv::VideoCapture capture) : capture_(std::move(capture)) {}

    bool read(CameraFrame& frame) override {
        if (!capture_.read(image_) || image_.empty()) return false;
        if (image_.type() == CV_8UC1) {
            cv::cvtColor(image_, converted_, cv::COLOR_GRAY2BGR);
        } else if (image_.type() == CV_8UC4) {
            cv::cvtColor(image_, converted_, cv::COLOR_BGRA2BGR);
        } else if (image_.type() == CV_8UC3) {
            converted_ = image_.isContinuous() ? image_ : image_.clone();
        } else {
            return false;
        }
        frame.width = converted_.cols;
        frame.height = converted_.rows;
        frame.bgr.assign(converted_.datastart, converted_.dataend);
        return true;
    }

private:
    cv::VideoCapture capture_;
    cv::Mat image_;
    cv::Mat converted_;
};

}  // namespace

std::unique_ptr<CameraDevice> openDefaultCamera() {
    silenceOpenCv();
    // Look for a device node first, so a machine without cameras costs no capture back-end probing.
    for (int index = 0; index < 8; ++index) {
        std::error_code ec;
        if (!std::filesystem::exists("/dev/video" + std::to_string(index), ec)) continue;
        cv::VideoCapture capture(index, cv::CAP_V4L2);
        if (!capture.isOpened()) continue;
        capture.set(cv::CAP_PROP_FRAME_WIDTH, 320);
        capture.set(cv::CAP_PROP_FRAME_HEIGHT, 240);
        // Only the newest frame matters; a deep driver queue would add latency.
        capture.set(cv::CAP_PROP_BUFFERSIZE, 1);
        return std::make_unique<OpenCvCamera>(std::move(capture));
    }
    return nullptr;
}

struct FaceDetector::Cascade {
    cv::CascadeClassifier classifier;
    cv::Mat gray;
};

std::filesystem::path FaceDetector::defaultCascadePath() {
    return "/usr/share/opencv4/haarcascades/haarcascade_frontalface_alt2.xml";
}

std::unique_ptr<FaceDetector> FaceDetector::create(const std::filesystem::path& cascadePath) {
    silenceOpenCv();
    std::error_code ec;
    if (!std::filesystem::is_regular_file(cascadePath, ec)) return nullptr;
    auto cascade = std::make_unique<Cascade>();
    try {
        if (!cascade->classifier.load(cascadePath.string()) || cascade->classifier.empty()) return nullptr;
    } catch (const cv::Exception&) {
        return nullptr;
    }
    return std::unique_ptr<FaceDetector>(new FaceDetector(std::move(cascade)));
}

FaceDetector::FaceDetector(std::unique_ptr<Cascade> cascade) : cascade_(std::move(cascade)) {}
FaceDetector::~FaceDetector() = default;

std::vector<FaceRect> FaceDetector::detectFaces(const CameraFrame& frame) {
    std::vector<FaceRect> faces;
    if (frame.width <= 0 || frame.height <= 0 ||
        frame.bgr.size() != static_cast<std::size_t>(frame.width) * static_cast<std::size_t>(frame.height) * 3) {
        return faces;
    }
    const cv::Mat image(frame.height, frame.width, CV_8UC3, const_cast<std::uint8_t*>(frame.bgr.data()));
    cv::cvtColor(image, cascade_->gray, cv::COLOR_BGR2GRAY);
    cv::equalizeHist(cascade_->gray, cascade_->gray);
    // A face smaller than a tenth of the shorter side is too far away to steer the camera by.
    const int minSide = std::max(24, std::min(frame.width, frame.height) / 10);
    std::vector<cv::Rect> found;
    cascade_->classifier.detectMultiScale(cascade_->gray, found, 1.1, 3, 0, cv::Size(minSide, minSide));
    const double w = frame.width;
    const double h = frame.height;
    for (const auto& r : found) faces.push_back({r.x / w, r.y / h, r.width / w, r.height / h});
    return faces;
}

}  // namespace plat
