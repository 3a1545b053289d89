/*
 * gmux_lut.cpp - lens correction on the compositor's video layers: a
 * layer's picture is sampled through a lookup table (gles_lut.h) that
 * moves gradually, 30 % of the remaining distance a frame, towards a table
 * loaded from a file.
 *
 * Callers: the media layer's display operations (the lens-correction
 * setting of a camera), tests; any thread. The render thread steps the
 * change and uploads the table with every frame.
 */
#include "gmux.h"

#include <cstdio>

namespace gmux {

namespace {

constexpr int kExtraColumns = 0, kExtraRows = 1;
constexpr float kRatio = 0.3f;

} // namespace

void _GMux_Lut_TakeUp(KxGlesLayerObj &l)
{
    if (!l.LUT_En || !l.LUTStrc_Cur.loaded)
        return;
    if (l.LUT_Transition_F && l.LUTStrc_Prefetch.loaded &&
        gles_lut_TransitionProc(&l.LUTStrc_Cur, &l.LUTStrc_Prefetch, kRatio) == 0)
        l.LUT_Transition_F = 0;
    const _LUTStrc &t = l.LUTStrc_Cur;
    l.r_lut_w = t.LUT_dstw + t.x_add;
    l.r_lut_h = t.LUT_dsth + t.y_add;
    const size_t n = static_cast<size_t>(l.r_lut_w) * static_cast<size_t>(l.r_lut_h);
    l.r_lut_x.assign(t.pBuf_X, t.pBuf_X + n);
    l.r_lut_y.assign(t.pBuf_Y, t.pBuf_Y + n);
}

} // namespace gmux

using namespace gmux;

extern "C" KX_GX_RET KXL_GX_Layer_LDC_lut_LoadFromFile(int32_t layer, const char *file)
{
    if (GmuxIsSlave.load())
        return KX_GX_RET_ERR_INVALID_CALL;
    {
        std::lock_guard lock(g_gmux.m);
        if (layer_of(layer) == nullptr)
            return KX_GX_RET_ERR_INVALID_CALL;
    }
    _LUTStrc next{};
    gles_lut_load_from_file(file, &next, kExtraColumns, kExtraRows);
    std::lock_guard lock(g_gmux.m);
    KxGlesLayerObj *l = layer_of(layer);
    if (l == nullptr) {
        gles_lut_free(&next);
        return KX_GX_RET_ERR_INVALID_CALL;
    }
    gles_lut_free(&l->LUTStrc_Prefetch);
    l->LUTStrc_Prefetch = next;
    return KX_GX_RET_OK;
}

extern "C" KX_GX_RET KXL_GX_Layer_LDC_lut_Enable(int32_t layer, int32_t enable)
{
    if (GmuxIsSlave.load())
        return KX_GX_RET_ERR_INVALID_CALL;
    std::lock_guard lock(g_gmux.m);
    KxGlesLayerObj *l = layer_of(layer);
    if (l == nullptr)
        return KX_GX_RET_ERR_INVALID_CALL;
    if (enable && !l->LUTStrc_Cur.loaded)
        gles_lut_load_from_file(nullptr, &l->LUTStrc_Cur, kExtraColumns, kExtraRows);
    l->LUT_En = enable;
    return KX_GX_RET_OK;
}

extern "C" KX_GX_RET KXL_GX_Layer_LDC_lut_Apply(int32_t layer)
{
    if (GmuxIsSlave.load())
        return KX_GX_RET_ERR_INVALID_CALL;
    std::lock_guard lock(g_gmux.m);
    KxGlesLayerObj *l = layer_of(layer);
    if (l == nullptr)
        return KX_GX_RET_ERR_INVALID_CALL;
    if (l->LUTStrc_Prefetch.loaded)
        l->LUT_Transition_F = 1;
    return KX_GX_RET_OK;
}

extern "C" int KXL_GX_Host_Lut_Changing(int32_t layer)
{
    std::lock_guard lock(g_gmux.m);
    KxGlesLayerObj *l = layer_of(layer);
    return l != nullptr && l->LUT_Transition_F;
}
