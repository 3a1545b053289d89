/*
 * xobj_core_test.cpp - the object pool, the tree, depth order and the
 * composition into the frame buffer.
 */
#include "xobj_testutil.h"

namespace {

// Exercises the object layer through its public calls and checks handles, rectangles, state bits
// and pixels read back with px. The tests count on starting from a pool that holds nothing but the
// root, handle 0. The drawing tests build opaque objects, change position, depth, visibility or
// solo state, ask for a redraw and then read the frame. A pixel of 0 means the area was composed
// with no object on it, while 0xDEADBEEF means nothing was copied there.
class Objects : public xobjtest::Toolkit {};

// Makes a one-colour object with owner 0; x and y count from the parent. Callers pass alpha 0xFF,
// so a pixel shows the topmost colour unmixed unless a transparency is set.
int solid_obj(int parent, int x, int y, int w, int h, uint32_t argb)
{
    int o = UIobj_Create(0, parent, x, y, w, h);
    UIobj_Fill(o, argb);
    return o;
}

TEST_F(Objects, CreatePlacesChildrenRelativeAndCentred)
{
    // Odd sides make the halving visible: 101 / 2 is 50 and 51 / 2 is 25, so a centred 20 by 10
    // child starts at 10 + 50 - 10 = 50 and 20 + 25 - 5 = 40. A -2 asks for centring on that axis
    // alone.
    int parent = UIobj_Create(0, 0, 10, 20, 101, 51);
    struct Case {
        int x, y, w, h, want_x, want_y;
        const char *why;
    } cases[] = {
        {5, 6, 10, 10, 15, 26, "relative to the parent"},
        {-2, -2, 20, 10, 10 + 50 - 10, 20 + 25 - 5, "centred, even size"},
        {-2, -2, 21, 11, 10 + 50 - 10, 20 + 25 - 5, "odd halves round toward zero"},
        {-2, 3, 1, 1, 10 + 50, 23, "only x centred"},
    };
    for (const Case &c : cases) {
        int h = UIobj_Create(0, parent, c.x, c.y, c.w, c.h);
        XRECT r;
        ASSERT_EQ(UIobj_GetRect(h, &r), 0);
        EXPECT_EQ(r.x, c.want_x) << c.why;
        EXPECT_EQ(r.y, c.want_y) << c.why;
        EXPECT_EQ(UIobj_Get(h)->depth, 2) << c.why;
    }
}

TEST_F(Objects, PoolHoldsOneHundredObjects)
{
    // Handles run upward from 1, and a full pool answers 0, which is also the root's handle, so a
    // caller has to test for 0 before using the result.
    for (int i = 1; i <= XOBJ_MAX; i++)
        ASSERT_EQ(UIobj_Create(0, 0, 0, 0, 1, 1), i);
    EXPECT_EQ(UIobj_Create(0, 0, 0, 0, 1, 1), 0) << "the 101st object";
    EXPECT_EQ(UIobj_Destroy(37), 0);
    EXPECT_EQ(UIobj_Create(0, 0, 0, 0, 1, 1), 37) << "the lowest free slot";
}

TEST_F(Objects, DestroyRefusesTheRootAndStaleHandles)
{
    int a = UIobj_Create(7, 0, 0, 0, 10, 10);
    int b = UIobj_Create(7, a, 0, 0, 5, 5);
    testing::internal::CaptureStdout();
    EXPECT_EQ(UIobj_Destroy(0), 1);
    EXPECT_NE(testing::internal::GetCapturedStdout().find(" Root Obj Cannot be destroyed"),
              std::string::npos);
    EXPECT_EQ(UIobj_Check(a, 7), 0);
    EXPECT_EQ(UIobj_Check(a, 8), 3) << "another owner";
    EXPECT_EQ(UIobj_Check(55, 0), 1) << "a free slot";
    // The slot stays in use but its record no longer names itself. The handle must be put back
    // before the destroy below can succeed.
    UIobj_Get(a)->handle = 99;
    EXPECT_EQ(UIobj_Destroy(a), 2) << "a record whose handle differs";
    UIobj_Get(a)->handle = a;
    EXPECT_EQ(UIobj_Destroy(a), 0);
    EXPECT_EQ(UIobj_Check(b, 0), 1) << "children go with their parent";
    EXPECT_EQ(UIobj_Destroy(a), 1) << "destroyed twice";

    for (int i = 0; i < 5; i++)
        UIobj_Create(0, UIobj_Create(0, 0, 0, 0, 4, 4), 0, 0, 2, 2);
    EXPECT_EQ(UIobj_Destroy(-1), 0);
    for (int i = 1; i <= XOBJ_MAX; i++)
        EXPECT_EQ(UIobj_Check(i, 0), 1) << "only the root is left";
    EXPECT_EQ(UIobj_Get(0)->first_child, 0);
}

TEST_F(Objects, DestroyCallbackRunsAndSiblingIndexesAreNotRenumbered)
{
    // Static because only a lambda without captures converts to a plain function pointer; reset so
    // that a repeated run starts from 0.
    static int destroyed;
    destroyed = 0;
    int a = UIobj_Create(0, 0, 0, 0, 1, 1);
    int b = UIobj_Create(0, 0, 0, 0, 1, 1);
    int c = UIobj_Create(0, 0, 0, 0, 1, 1);
    UIobj_SetOnDestroy(b, [](int h, void *) {
        destroyed = h;
        return 0;
    });
    EXPECT_EQ(UIobj_Destroy(b), 0);
    EXPECT_EQ(destroyed, b);
    // With b gone two children remain, so d gets index 2, the same as c. Indexes can repeat, and
    // GetNthChild goes by place in the list instead: 1 is c, 2 is d.
    int d = UIobj_Create(0, 0, 0, 0, 1, 1);
    EXPECT_EQ(UIobj_Get(a)->sibling_index, 0);
    EXPECT_EQ(UIobj_Get(c)->sibling_index, 2);
    EXPECT_EQ(UIobj_Get(d)->sibling_index, 2) << "the count of remaining children";
    EXPECT_EQ(UIobj_GetNthChild(0, 1), c);
    EXPECT_EQ(UIobj_GetNthChild(0, 2), d);
}

TEST_F(Objects, CompositionFollowsDepthOrder)
{
    /* Two depth-1 siblings overlap; the later one is drawn above. A child
     * (depth 2) of the first is drawn above the second sibling. */
    int first = solid_obj(0, 0, 0, 100, 100, 0xFFFF0000);
    int second = solid_obj(0, 50, 50, 100, 100, 0xFF0000FF);
    int child = solid_obj(first, 80, 80, 10, 10, 0xFF00FF00);
    XObj_RedrawAll();
    EXPECT_EQ(px(10, 10), 0xFFFF0000u);
    EXPECT_EQ(px(60, 60), 0xFF0000FFu) << "the higher sibling index on top";
    EXPECT_EQ(px(85, 85), 0xFF00FF00u) << "depth 2 above any depth 1";
    EXPECT_EQ(px(200, 200), 0u) << "no object: transparent";

    UIobj_Get(first)->raised = 1;
    XObj_RedrawAll();
    EXPECT_EQ(px(60, 60), 0xFFFF0000u) << "a pressed object rises above its siblings";
    // Lowered again so that depth alone decides the next picture: 5 added to second's depth of 1
    // passes the child's 2.
    UIobj_Get(first)->raised = 0;
    UIobj_AddDepth(second, 5);
    XObj_RedrawAll();
    EXPECT_EQ(px(85, 85), 0xFF0000FFu) << "a deeper object is drawn later";
    (void)child;
}

TEST_F(Objects, RedrawClipsToTheScreen)
{
    solid_obj(0, 0, 0, 320, 240, 0xFF123456);
    EXPECT_EQ(XObj_RedrawRect(400, 10, 50, 50), 0);
    EXPECT_EQ(px(0, 0), 0xDEADBEEFu) << "a rectangle off the screen draws nothing";
    // Half of the 20 columns and rows lie off the screen, which leaves 0 to 9 to copy.
    EXPECT_EQ(XObj_RedrawRect(-10, -10, 20, 20), 0);
    EXPECT_EQ(px(9, 9), 0xFF123456u);
    EXPECT_EQ(px(10, 10), 0xDEADBEEFu) << "only the clipped rectangle is copied";
}

TEST_F(Objects, ObjectsThatGoLeaveNoPictureBehind)
{
    int a = solid_obj(0, 10, 10, 40, 40, 0xFFFFFFFF);
    XObj_RedrawAll();
    EXPECT_EQ(px(20, 20), 0xFFFFFFFFu);
    EXPECT_EQ(UIobj_DestroyAndRedraw(a), 0);
    EXPECT_EQ(px(20, 20), 0u) << "no visible object: cleared";

    int b = solid_obj(0, 100, 100, 20, 20, 0xFFFF0000);
    XObj_RedrawAll();
    // The object moves from columns 100-119 to 200-219, so the one Invalidate has to repaint both
    // places.
    UIobj_SetPos(b, 200, 100);
    UIobj_Invalidate(b);
    EXPECT_EQ(px(105, 105), 0u) << "the area a moved object left is recomposed";
    EXPECT_EQ(px(205, 105), 0xFFFF0000u);

    UIobj_SetVisible(b, 0);
    UIobj_Invalidate(b);
    EXPECT_EQ(px(205, 105), 0u) << "a hidden object is not drawn";
}

TEST_F(Objects, TransparencyFadesTheObjectOnly)
{
    solid_obj(0, 0, 0, 320, 240, 0xFF000000);
    int top = solid_obj(0, 10, 10, 10, 10, 0xFFFFFFFF);
    UIobj_SetTransparency(top, 255);
    XObj_RedrawAll();
    EXPECT_EQ(px(15, 15), 0xFF000000u) << "transparency 255 contributes nothing";
    uint32_t own;
    memcpy(&own, UIobj_Get(top)->surface.pixels, 4);
    EXPECT_EQ(own, 0xFFFFFFFFu) << "the object's own surface is unchanged";
    // Transparency is the reverse of alpha: 255 - 127 = 128. The expected 0x7F is 255 * 128 / 256
    // cut down to 127; dividing by 255 would give 0x80.
    UIobj_SetTransparency(top, 127);
    XObj_RedrawAll();
    EXPECT_EQ(px(15, 15), 0xFF7F7F7Fu) << "alpha 128 of white over black";
}

TEST_F(Objects, SoloObjectIsTheOnlyOneComposited)
{
    solid_obj(0, 0, 0, 320, 240, 0xFF000000);
    int solo = solid_obj(0, 10, 10, 10, 10, 0xFFFFFFFF);
    XObj_SetSoloObject(solo);
    XObj_RedrawAll();
    EXPECT_EQ(px(0, 0), 0u);
    EXPECT_EQ(px(12, 12), 0xFFFFFFFFu);
    XObj_SetSoloObject(0);
    XObj_RedrawAll();
    EXPECT_EQ(px(0, 0), 0xFF000000u);
}

TEST_F(Objects, HitTestCountsTheEdgeAroundTheObject)
{
    // The object covers 10 to 14 and one more pixel on each side counts, so 9 and 15 hit while 8
    // and 16 miss.
    int o = UIobj_Create(0, 0, 10, 10, 5, 5);
    struct Case {
        int x, y, hit;
    } cases[] = {{9, 9, 1}, {15, 15, 1}, {12, 12, 1}, {8, 12, 0}, {16, 12, 0}, {12, 16, 0}};
    for (const Case &c : cases)
        EXPECT_EQ(UIobj_HitTest(o, c.x, c.y), c.hit) << c.x << "," << c.y;
}

TEST_F(Objects, ContainersAndGroupObjectsActOnSeveralObjects)
{
    int box = UIobj_CreateContainer(0);
    int a = UIobj_Create(0, box, 10, 10, 5, 5);
    int b = UIobj_Create(0, box, 40, 20, 5, 5);
    // Shrinks the box to the union of its children: x from 10 to 45 gives 35, y from 10 to 25
    // gives 15.
    UIobj_FitContainer(box);
    XRECT r;
    UIobj_GetRect(box, &r);
    EXPECT_EQ(r.x, 10);
    EXPECT_EQ(r.w, 35);
    EXPECT_EQ(r.h, 15);
    UIobj_SetVisible(box, 0);
    EXPECT_EQ(UIobj_Get(a)->state & XOBJ_ST_VISIBLE, 0u);
    EXPECT_EQ(UIobj_Get(b)->state & XOBJ_ST_VISIBLE, 0u);

    int group = UIobj_CreateGroupObj(0, 0, 0, 0);
    int plain1 = UIobj_Create(0, group, 5, 5, 2, 2);
    int plain2 = UIobj_Create(0, group, 50, 5, 2, 2);
    // Membership is a list apart from the parent link; filled by hand here, it needs a
    // member_count that matches.
    UIobj_Get(group)->members[0] = plain1;
    UIobj_Get(group)->members[1] = plain2;
    UIobj_Get(group)->member_count = 2;
    // Moving the group from 0, 0 to 3, 4 shifts its members by the same step: 50 + 3 = 53 and 5 +
    // 4 = 9.
    UIobj_SetPos(group, 3, 4);
    UIobj_GetRect(plain2, &r);
    EXPECT_EQ(r.x, 53);
    EXPECT_EQ(r.y, 9);
    EXPECT_EQ(UIobj_Get(plain2)->prev_rect.x, 50) << "the area left is remembered";
    UIobj_SetEnable(group, 0);
    EXPECT_EQ(UIobj_Get(plain1)->state & XOBJ_ST_ENABLED, 0u);
    EXPECT_EQ(UIobj_RemoveMember(group, plain1), 0);
    EXPECT_EQ(UIobj_Get(group)->member_count, 1);
    EXPECT_EQ(UIobj_Get(group)->members[0], plain2);

    EXPECT_EQ(UIobj_Ungroup(group), 0);
    EXPECT_EQ(UIobj_GetParent(plain2), 0) << "children move to the group's parent";
    EXPECT_EQ(UIobj_Check(group, 0), 1);
}

TEST_F(Objects, RectIntersectCountsTouchingRectangles)
{
    // b starts at x 10, exactly where a ends, so the overlap has width 0 and still counts.
    XRECT a = {0, 0, 10, 10}, b = {10, 5, 10, 10}, out;
    int dx = -1, dy = -1;
    EXPECT_EQ(RectIntersect(&out, &a, &b, &dx, &dy), 1);
    EXPECT_EQ(out.w, 0);
    EXPECT_EQ(out.h, 5);
    EXPECT_EQ(dx, 10);
    EXPECT_EQ(dy, 5);
    XRECT far = {11, 0, 5, 5};
    EXPECT_EQ(RectIntersect(&out, &a, &far, nullptr, nullptr), 0);
    // Ends at 2 + 8 = 10, on a's own edge, which still counts as inside.
    XRECT in = {2, 2, 8, 8};
    EXPECT_EQ(RectIsInside(&in, &a), 1);
    EXPECT_EQ(RectIsInside(&b, &a), 0);
}

} // namespace
