/* The C interface between plat_vision and the separately built OpenCV module it loads on first use.
 *
 * - Only plain C types cross it: no exceptions, no C++ objects, no allocation handed to the other side.
 * - The module exports one symbol, VELLAM_VISION_MODULE_ENTRY. Called with the interface version the
 *   loader speaks, it gives its function table, or NULL when it speaks another version. A table whose
 *   version or size does not match is refused by the loader as well.
 * - Cameras and detectors are opaque handles owned by the caller until closed or destroyed; a pointer
 *   the module gives out (frame pixels, face rectangles) stays valid until the next call on the same
 *   handle. A handle is used by one thread at a time.
 */
#ifndef VELLAM_PLATFORM_VISION_VISION_MODULE_ABI_H
#define VELLAM_PLATFORM_VISION_VISION_MODULE_ABI_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define VELLAM_VISION_ABI_VERSION 3u
#define VELLAM_VISION_MODULE_ENTRY "vellam_vision_module_api"

typedef struct VellamVisionCamera VellamVisionCamera;
typedef struct VellamVisionFaceDetector VellamVisionFaceDetector;
typedef struct VellamVisionPersonSegmenter VellamVisionPersonSegmenter;

/* 8-bit BGR pixels, rows top-down, width * 3 bytes per row. */
typedef struct VellamVisionImage {
    int32_t width;
    int32_t height;
    const uint8_t* bgr;
} VellamVisionImage;

/* Pixels of the image searched, origin at the top-left corner. */
typedef struct VellamVisionRect {
    int32_t x;
    int32_t y;
    int32_t width;
    int32_t height;
} VellamVisionRect;

typedef struct VellamVisionApi {
    uint32_t abiVersion; /* VELLAM_VISION_ABI_VERSION */
    uint32_t tableSize;  /* sizeof(VellamVisionApi) as the module was built */

    /* The V4L2 camera /dev/video<index> at about 320 x 240; NULL when it cannot be opened. */
    VellamVisionCamera* (*openCamera)(int32_t index);
    /* Blocks until the next frame; 1 with *image filled, 0 when the camera stopped delivering or its
     * frame could not be read or converted (the caller ends capture either way). */
    int32_t (*readFrame)(VellamVisionCamera* camera, VellamVisionImage* image);
    void (*closeCamera)(VellamVisionCamera* camera);

    /* A Haar cascade from its file (a NUL-terminated path); NULL when it cannot be loaded. */
    VellamVisionFaceDetector* (*createFaceDetector)(const char* cascadePath);
    /* Faces in `bgr` (width * height * 3 bytes); sets *count and gives the rectangles (NULL for none).
     * A search that fails inside OpenCV gives none as well: that frame counts as one without a face. */
    const VellamVisionRect* (*detectFaces)(VellamVisionFaceDetector* detector, const uint8_t* bgr, int32_t width,
                                           int32_t height, int32_t* count);
    void (*destroyFaceDetector)(VellamVisionFaceDetector* detector);

    /* A person segmenter seeded by the Haar cascade at `cascadePath`; NULL when it cannot be loaded. */
    VellamVisionPersonSegmenter* (*createPersonSegmenter)(const char* cascadePath);
    /* The person in `bgr` (width * height * 3 bytes) as a coverage mask, one byte per pixel (255 person,
     * 0 background), of *maskWidth x *maskHeight pixels, smaller than the image; NULL (and zero sizes) when
     * no face seeds a person or the cut fails inside OpenCV. */
    const uint8_t* (*segmentPerson)(VellamVisionPersonSegmenter* segmenter, const uint8_t* bgr, int32_t width,
                                    int32_t height, int32_t* maskWidth, int32_t* maskHeight);
    void (*destroyPersonSegmenter)(VellamVisionPersonSegmenter* segmenter);

    /* Why the calling thread's last call into this table failed, as one NUL-terminated line valid until
     * that thread's next call; "" when it did not fail or has nothing to tell (no face, no frame). */
    const char* (*lastFailure)(void);
} VellamVisionApi;

typedef const VellamVisionApi* (*VellamVisionModuleEntry)(uint32_t abiVersion);

#ifdef __cplusplus
}
#endif

#endif
