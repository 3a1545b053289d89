/*
 * xobj_bpk_fuzz.cpp - libFuzzer target for the image-package reader.
 *
 * Each input is taken as a package file: the directory's names (as far as
 * they can be read), a few fixed names and glyph names are looked up, every
 * image that loads is placed into an object (which blits it), and the
 * input is also decoded as a bare run-length stream. Built with clang,
 * AddressSanitizer and UndefinedBehaviorSanitizer; any read or write
 * outside a buffer ends the run.
 */
#include "xobj.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

/* The least port a reader needs: memory and a ready flag. */
int no_op(int)
{
    return 0;
}
void *fuzz_malloc(size_t n)
{
    return malloc(n);
}
void fuzz_free(void *p)
{
    free(p);
}
int fb_w()
{
    return 64;
}
int ready()
{
    return 1;
}

void set_port()
{
    static bool done = false;
    if (done)
        return;
    PortOps ops{};
    ops.UIApp_Mutex_In = no_op;
    ops.UIApp_Mutex_Out = no_op;
    ops.UIApp_Semaphore_Post = no_op;
    ops.UIApp_Semaphore_Wait = no_op;
    ops.UIApp_FB_GetW = fb_w;
    ops.UIApp_FB_GetH = fb_w;
    ops.UIApp_IsReadyToReceiveMsg = ready;
    ops.UIApp_Malloc = fuzz_malloc;
    ops.UIApp_Free = fuzz_free;
    XObj_SetPort(&ops);
    XObj_Init();
    done = true;
}

uint32_t le32(const uint8_t *p)
{
    return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 |
           static_cast<uint32_t>(p[2]) << 16 | static_cast<uint32_t>(p[3]) << 24;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    set_port();
    std::vector<std::string> names = {"icon/return", "lang_main/now_loading", "0041", "aa", ""};
    if (size >= 12) {
        uint32_t count = le32(data + 4);
        for (uint32_t i = 0; i < count && i < 8; i++) {
            size_t at = 12 + static_cast<size_t>(i) * 88 + 4;
            if (at + 64 > size)
                break;
            names.emplace_back(reinterpret_cast<const char *>(data + at),
                               strnlen(reinterpret_cast<const char *>(data + at), 64));
        }
    }

    FILE *fp = fmemopen(const_cast<uint8_t *>(data), size, "rb");
    if (fp != nullptr) {
        int obj = UIobj_Create(0, 0, 0, 0, 48, 48);
        for (const std::string &n : names) {
            BPK_IMAGE *img = Bpk_LoadFromFile(fp, n.c_str());
            if (img != nullptr) {
                UIobj_PutBpk(obj, img, -3, -3, 1);
                UIobj_PutBpk(obj, img, 0, 0, 0);
            }
            Bpk_FreeImage(img);
        }
        UIobj_Destroy(obj);
        fclose(fp);
    }

    std::vector<uint8_t> out(4096);
    Bpk_DecodeRle(out.data(), out.size(), data, size);
    return 0;
}
