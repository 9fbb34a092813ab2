#pragma once
// Test helper: camera frames with a drawn face (skin oval, brows, eyes, nose shadow, mouth, softened
// like a webcam image) at a known place, which OpenCV's frontal-face cascade finds.

#include "Platform/Vision/Camera.hpp"

#include <opencv2/imgproc.hpp>

namespace vellam_test {

inline constexpr int kFrameWidth = 320;
inline constexpr int kFrameHeight = 240;

// centreX and centreY in pixels, rows top-down; faceWidth in pixels. A negative width draws no face.
inline plat::CameraFrame frameWithFace(int centreX, int centreY, int faceWidth = 80) {
    cv::Mat image(kFrameHeight, kFrameWidth, CV_8UC3, cv::Scalar(90, 100, 80));
    if (faceWidth > 0) {
        const int s = faceWidth;
        const cv::Point c(centreX, centreY);
        const int ex = s * 2 / 10;
        const int ey = -s / 10;
        cv::ellipse(image, c, cv::Size(s / 2, s * 6 / 10), 0, 0, 360, cv::Scalar(170, 185, 215), -1, cv::LINE_AA);
        for (int side : {-1, 1}) {
            cv::ellipse(image, c + cv::Point(side * ex, ey - s / 8), cv::Size(s / 8, s / 30), 0, 0, 360,
                        cv::Scalar(50, 50, 60), -1, cv::LINE_AA);
            cv::ellipse(image, c + cv::Point(side * ex, ey), cv::Size(s / 10, s / 22), 0, 0, 360,
                        cv::Scalar(40, 40, 40), -1, cv::LINE_AA);
        }
        cv::ellipse(image, c + cv::Point(0, s / 8), cv::Size(s / 14, s / 24), 0, 0, 360, cv::Scalar(120, 135, 165),
                    -1, cv::LINE_AA);
        cv::ellipse(image, c + cv::Point(0, s * 3 / 10), cv::Size(s / 6, s / 28), 0, 0, 360, cv::Scalar(60, 60, 110),
                    -1, cv::LINE_AA);
    }
    cv::GaussianBlur(image, image, cv::Size(0, 0), 1.5);
    plat::CameraFrame frame;
    frame.width = image.cols;
    frame.height = image.rows;
    frame.bgr.assign(image.datastart, image.dataend);
    return frame;
}

}  // namespace vellam_test
