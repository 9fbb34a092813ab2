/* Test modules that the vision loader must refuse, one per REFUSED_* definition. Apart from what each
 * gets wrong they are complete, so a refusal can only come from that fault. */
#include "Platform/Vision/VisionModuleAbi.h"

#include <stddef.h>

#if defined(REFUSED_NoEntry)

/* The file still builds into a valid shared object, so opening it succeeds and only the lookup of
   vellam_vision_module_api fails. Default visibility exports the symbol even if the build hides
   symbols. */
__attribute__((visibility("default"))) int vellam_vision_not_the_entry(void) { return 0; }

#else

/* This function and the ones after it do no work; they give the table non-null pointers of the
   right types. */
static VellamVisionCamera* openCamera(int32_t index) {
    (void)index;
    return NULL;
}
static int32_t readFrame(VellamVisionCamera* camera, VellamVisionImage* image) {
    (void)camera;
    (void)image;
    return 0;
}
static void closeCamera(VellamVisionCamera* camera) { (void)camera; }
static VellamVisionFaceDetector* createFaceDetector(const char* cascadePath) {
    (void)cascadePath;
    return NULL;
}
/* The table with the NULL slot doesn't refer to this function, and without the attribute that
   build would warn about an unused static function. */
__attribute__((unused)) static const VellamVisionRect* detectFaces(VellamVisionFaceDetector* detector, const uint8_t* bgr, int32_t width,
                                                                  int32_t height, int32_t* count) {
    (void)detector;
    (void)bgr;
    (void)width;
    (void)height;
    *count = 0;
    return NULL;
}
static void destroyFaceDetector(VellamVisionFaceDetector* detector) { (void)detector; }
static VellamVisionPersonSegmenter* createPersonSegmenter(const char* cascadePath) {
    (void)cascadePath;
    return NULL;
}
static const uint8_t* segmentPerson(VellamVisionPersonSegmenter* segmenter, const uint8_t* bgr, int32_t width,
                                    int32_t height, int32_t* maskWidth, int32_t* maskHeight) {
    (void)segmenter;
    (void)bgr;
    (void)width;
    (void)height;
    *maskWidth = 0;
    *maskHeight = 0;
    return NULL;
}
static void destroyPersonSegmenter(VellamVisionPersonSegmenter* segmenter) { (void)segmenter; }
static const char* lastFailure(void) { return ""; }

#if defined(REFUSED_OtherVersion)
/* A later interface, handed out whatever the loader asks for. */
static const VellamVisionApi kApi = {VELLAM_VISION_ABI_VERSION + 1u, sizeof(VellamVisionApi), openCamera, readFrame,
                                     closeCamera, createFaceDetector, detectFaces, destroyFaceDetector,
                                     createPersonSegmenter, segmentPerson, destroyPersonSegmenter, lastFailure};
#else
/* Version and size are right here, so the NULL in the place of detectFaces is the one fault. The
   initialisers are positional and must follow the field order of VellamVisionApi. */
static const VellamVisionApi kApi = {VELLAM_VISION_ABI_VERSION, sizeof(VellamVisionApi), openCamera, readFrame,
                                     closeCamera, createFaceDetector, NULL, destroyFaceDetector,
                                     createPersonSegmenter, segmentPerson, destroyPersonSegmenter, lastFailure};
#endif

/* The requested version is ignored, so a mismatch shows only in the returned table, where the
   loader has to look for it. The table is static and stays valid while the module is mapped. */
__attribute__((visibility("default"))) const VellamVisionApi* vellam_vision_module_api(uint32_t abiVersion) {
    (void)abiVersion;
    return &kApi;
}

#endif
