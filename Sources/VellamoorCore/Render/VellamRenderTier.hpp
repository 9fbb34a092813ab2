#pragma once
// How much work the board renderer may spend per frame on the device in hand.
// - Real GPUs get the full look, tap for tap. A CPU device (lavapipe) shades every pixel and
//   transforms every vertex in software, with the vertex work on one thread, so there the renderer
//   trades a few details nobody sees at a glance for frame rate: the settings below.
// - Chosen once, when the renderer is made; a plain value record, so tests can force either tier on
//   any device.

#include <cstdint>
#include <utility>

namespace plat::gpu {
class Device;
}

struct VellamRenderTier {
    // Anisotropic taps of the material arrays (1 = trilinear only).
    uint32_t maxAnisotropy = 8;
    // Edge of the square sun shadow map.
    uint32_t shadowMapSize = 2048;
    // The lean shader variant: a 4-tap shadow disk instead of 12, one triplanar projection (the
    // face's dominant axis) instead of three blended ones, 5 bokeh taps instead of 10, and shadow
    // casters in their rest pose (no sway, slither or spin in the shadow map).
    bool leanShading = false;
    // Terrain and meshes first write their surface attributes (one cheap pass), then every covered
    // pixel is lit exactly once in a full-screen pass: a CPU device otherwise lights every small
    // triangle's whole pixel block, many times over the pixels it covers.
    bool deferredShading = false;
    // Opaque geometry nearest first (meshes, then terrain) and the sky last behind it, so early depth
    // rejection spares the heavy lighting of hidden pixels.
    bool frontToBack = false;
    // The shadow map is drawn again only when what it shows changed (sun, casters or their time-driven
    // animation); drawn frames may further keep it for this many frames in a row (1 = every frame).
    bool reuseShadowMap = false;
    int shadowRefreshFrames = 1;
    // Casters that stood still for this many frames in a row are drawn into a layer of their own
    // that is kept until one of them moves again; the rest are drawn over a copy of it.
    int shadowSettleFrames = 24;
    // Meshes of more than `reducedDetailAbove` triangles are drawn from a simplified index list with
    // about `meshTriangleShare` of them (1 = always the full mesh); see VellamMeshDetail.
    float meshTriangleShare = 1.0f;
    int64_t reducedDetailAbove = 400;
    // The view's shadow passes draw those meshes from a list welded by position and simplified to
    // about this share (1 = the lists above); captures keep the lists above.
    float shadowCasterShare = 1.0f;
    // The view's surface passes draw closed meshes (solids) from such a welded list too, simplified to
    // about this share of the list above within the same bound (1 = the lists above); captures keep
    // the lists above. Welding joins the seams where a solid's colour or normal splits, which a
    // lighter list could otherwise not cross.
    float viewSurfaceShare = 1.0f;
    // The view's HDR scene is drawn at a size of at most this many pixels (aspect kept), composited at
    // that size and then scaled up to the window; 0 = always at the target's size. Captures are always
    // drawn at their own size: a still picture scaled up shows blocky edges.
    int64_t maxScenePixels = 0;
    // The view's bloom and god-ray target is the scene's size divided by this (captures: always 2);
    // both are soft, so a coarser target shows little and saves most of that pass.
    int viewBloomDivisor = 2;
    // Closed meshes are drawn without their back faces in the view's frames too (captures always):
    // nothing visible changes. On lavapipe the window's frames measured slower with it (its one
    // geometry thread spent more time although fewer triangles were drawn), captures faster.
    bool cullClosedMeshesInView = true;

    static VellamRenderTier full() { return {}; }
    static VellamRenderTier cpu() {
        VellamRenderTier t;
        t.maxAnisotropy = 1;
        t.shadowMapSize = 1024;
        t.leanShading = true;
        t.deferredShading = true;
        t.frontToBack = true;
        t.reuseShadowMap = true;
        t.shadowRefreshFrames = 2;
        t.meshTriangleShare = 0.1f;
        t.viewSurfaceShare = 0.5f;
        t.shadowCasterShare = 0.05f;
        t.maxScenePixels = 640 * 360;
        t.viewBloomDivisor = 4;
        t.cullClosedMeshesInView = false;
        return t;
    }
    // cpu() on a CPU device, full() everywhere else.
    static VellamRenderTier forDevice(const plat::gpu::Device& device);

    // The HDR scene's size for a target of W x H (both already at least 64): W x H when it fits the
    // budget, else scaled down evenly to fit, each side at least 64.
    std::pair<int, int> sceneSize(int width, int height) const;

    bool operator==(const VellamRenderTier&) const = default;
};
