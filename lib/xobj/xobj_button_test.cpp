/*
 * xobj_button_test.cpp - buttons through real pointer events: pressed and
 * disabled pictures, clicks, sliding off, radio groups and their styles,
 * and a click that replaces the whole screen.
 */
#include "xobj_testutil.h"

namespace {

// Drives buttons by posting touches and judges the result by a pixel of the button's surface and
// by callback counters. The fixture packs three solid images of different colours, so the colour
// read back tells which image was loaded. Each touch is handled by its own XObj_Step, so a test
// can look at the state between press and release. The callbacks are lambdas without captures, so
// the counters are static locals that are set to zero before use.
constexpr uint32_t kIdle = 0xFF101010, kPressed = 0xFF202020, kDisabled = 0xFF303030;

class Buttons : public xobjtest::Toolkit {
  protected:
    void SetUp() override
    {
        Toolkit::SetUp();
        // The plain name is the idle picture, the suffix -1 the pressed or checked one and -3 the
        // disabled one. All three are 40 by 20, so a change of state leaves the touch area alone.
        pack = package("img.nbf", {solid("btn", 40, 20, kIdle), solid("btn-1", 40, 20, kPressed),
                                   solid("btn-3", 40, 20, kDisabled)});
        log().clear();
    }

    static std::vector<std::string> &log()
    {
        static std::vector<std::string> l;
        return l;
    }

    uint32_t picture(int h) const
    {
        // Reads the top-left pixel only, which is enough because each test image has one colour.
        // The surface must have pixels.
        uint32_t v;
        memcpy(&v, UIobj_Get(h)->surface.pixels, 4);
        return v;
    }

    // Posts one event and steps once, so its handlers have run when this returns. Moves are posted
    // with a different replace mode from presses and releases.
    void touch(int state, int x, int y)
    {
        UIobj_PostTouch(XPTR_TOUCH, state, x, y, state == XPTR_MOVE ? XPOST_REPLACE_FULL : XPOST_REPLACE);
        XObj_Step();
    }

    void tap(int x, int y)
    {
        touch(XPTR_PRESS, x, y);
        touch(XPTR_RELEASE, x, y);
    }

    // Every button made here has id 7 and the root as parent, so x and y are screen coordinates.
    int button(int x, int y, XObjFn click = nullptr)
    {
        return UIobj_CreateButton(0, x, y, pack.c_str(), "btn", 7, click, nullptr);
    }

    std::string pack;
};

int log_click(int h, void *)
{
    (void)h;
    return 1;
}

TEST_F(Buttons, ATapShowsThePressedPictureAndClicksOnce)
{
    static int clicks;
    clicks = 0;
    int b = button(100, 100, [](int, void *) { return ++clicks; });
    ASSERT_NE(b, 0);
    EXPECT_EQ(UIobj_GetId(b), 7);
    EXPECT_EQ(picture(b), kIdle);
    // The point lies 10 pixels right of and 5 below the corner of the button at (100, 100), so it
    // is well inside.
    touch(XPTR_PRESS, 110, 105);
    EXPECT_EQ(picture(b), kPressed);
    EXPECT_EQ(UIobj_Get(b)->raised, 1);
    EXPECT_EQ(clicks, 0);
    touch(XPTR_RELEASE, 110, 105);
    EXPECT_EQ(clicks, 1);
    EXPECT_EQ(picture(b), kIdle);
    EXPECT_EQ(UIobj_Get(b)->raised, 0);
    XObj_RedrawAll();
    EXPECT_EQ(px(110, 105), kIdle) << "composited on the screen";
}

TEST_F(Buttons, SlidingOffReleasesWithoutAClick)
{
    static int clicks, releases;
    clicks = releases = 0;
    int b = button(100, 100, [](int, void *) { return ++clicks; });
    UIobj_SetOnRelease(b, [](int, void *) { return ++releases; });
    touch(XPTR_PRESS, 110, 105);
    // (200, 200) is far outside the button, which ends at x 140 and y 120. The slide itself runs
    // the release callback, so the real release afterwards must not count a second one.
    touch(XPTR_MOVE, 200, 200);
    EXPECT_EQ(releases, 1);
    EXPECT_EQ(picture(b), kIdle);
    touch(XPTR_RELEASE, 200, 200);
    EXPECT_EQ(clicks, 0);
    EXPECT_EQ(releases, 1);

    tap(5, 5); /* outside every button */
    EXPECT_EQ(clicks, 0);
    EXPECT_EQ(releases, 1);
}

TEST_F(Buttons, RadioGroupKeepsOneMemberChecked)
{
    // Each case taps the first button once and the second twice. Styles 1 and 1|2 click on all
    // three taps, while 1|2|4 stays silent on the two that check and clicks on the last, which
    // un-checks.
    struct Case {
        uint32_t style;
        std::vector<bool> after_second_tap;
        int clicks_expected;
        const char *why;
    } cases[] = {
        {XOBJ_STYLE_CHECKABLE, {false, true, false}, 3, "style 1 keeps the second checked"},
        {XOBJ_STYLE_CHECKABLE | XOBJ_STYLE_UNCHECK, {false, false, false}, 3,
         "style 1|2 un-checks it"},
        {XOBJ_STYLE_CHECKABLE | XOBJ_STYLE_UNCHECK | XOBJ_STYLE_CLICK_UNCHECK,
         {false, false, false}, 1, "style 1|2|4 clicks only when un-checking"},
    };
    for (const Case &c : cases) {
        static int clicks;
        clicks = 0;
        // The group stays open until UIobj_CreateGroup_End, and objects created in between join
        // it.
        int group = UIobj_CreateGroup();
        UIobj_CreateGroup_SetStyle(c.style);
        UIobj_CreateGroup_SetOnClick([](int, void *) { return ++clicks; });
        int b[3];
        for (int i = 0; i < 3; i++)
            b[i] = button(10 + i * 50, 10);
        EXPECT_EQ(UIobj_CreateGroup_End(), group);
        EXPECT_EQ(UIobj_FindInGroupByIndex(group, 2), b[2]);
        // All three share id 7, so the search by id gives the first one.
        EXPECT_EQ(UIobj_FindInGroupById(group, 7), b[0]);

        tap(15, 15);
        tap(65, 15);
        EXPECT_FALSE(UIobj_IsChecked(b[0])) << c.why << ": the first un-checked";
        EXPECT_TRUE(UIobj_IsChecked(b[1])) << c.why;
        EXPECT_EQ(picture(b[1]), kPressed) << c.why << ": a checked button shows N-1";
        EXPECT_EQ(picture(b[0]), kIdle) << c.why;
        tap(65, 15);
        for (int i = 0; i < 3; i++)
            EXPECT_EQ(UIobj_IsChecked(b[i]) != 0, c.after_second_tap[static_cast<size_t>(i)])
                << c.why << ", button " << i;
        EXPECT_EQ(clicks, c.clicks_expected) << c.why;
        // The next case puts its buttons at the same coordinates, so these have to go first.
        UIobj_DestroyAll();
    }
}

TEST_F(Buttons, RadioGroupIdsCountToOneHundredAndStartAgain)
{
    int first = UIobj_CreateGroup();
    UIobj_CreateGroup_End();
    // The first group plus these 99 use up the hundred ids.
    for (int i = 1; i < 100; i++) {
        UIobj_CreateGroup();
        UIobj_CreateGroup_End();
    }
    EXPECT_EQ(UIobj_CreateGroup(), first) << "the 101st group gets the first id again";
    UIobj_CreateGroup_End();
    testing::internal::CaptureStdout();
    // Both lookups fail on purpose: group id zero, then a group and index that do not exist. They
    // return 0 and print a warning, which the captured output must hold.
    EXPECT_EQ(UIobj_FindInGroupById(0, 1), 0);
    EXPECT_EQ(UIobj_FindInGroupByIndex(55, 9), 0);
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find(" Warning : Grouping Get hObj : id zero"), std::string::npos);
    EXPECT_NE(out.find(" Warning : Grouping Get hObj : not found (55,9)"), std::string::npos);
}

TEST_F(Buttons, AClickThatBuildsANewScreenLeavesItAlone)
{
    static int new_button;
    int b = button(100, 100, [](int, void *) {
        // The button destroys itself inside its own click. Creation takes the lowest free slot, so
        // the new object gets the same handle, and the handle alone cannot tell the two apart.
        UIobj_DestroyAll();
        new_button = UIobj_Create(0, 0, 0, 0, 10, 10);
        return 1;
    });
    touch(XPTR_PRESS, 110, 105);
    touch(XPTR_RELEASE, 110, 105);
    EXPECT_EQ(new_button, b) << "the new screen took the old slot";
    EXPECT_EQ(UIobj_Get(new_button)->button_state, 0u) << "the old button's release left it alone";
    EXPECT_EQ(UIobj_Get(new_button)->raised, 0);
    // A new object's surface starts zeroed, so any other value would mean a button picture had
    // been loaded into it.
    EXPECT_EQ(picture(new_button), 0u);
}

TEST_F(Buttons, ADisabledButtonShowsN3AndStillReacts)
{
    static int clicks;
    clicks = 0;
    int b = button(100, 100, [](int, void *) { return ++clicks; });
    UIobj_SetEnable(b, 0);
    EXPECT_EQ(picture(b), kIdle) << "shown at the next update that loads";
    // With no package or name given, the button loads its picture again for its present state,
    // which is now disabled.
    UIobj_SetImage(b, nullptr, nullptr);
    EXPECT_EQ(picture(b), kDisabled);
    tap(110, 105);
    EXPECT_EQ(clicks, 1);
}

TEST_F(Buttons, GroupObjectsCollectTheirButtons)
{
    static int created;
    created = 0;
    int group = UIobj_CreateGroupObj(0, 0, 0, 0);
    int a = UIobj_CreateButton(group, 0, 0, pack.c_str(), "btn", 1, log_click,
                               [](int, void *, int) { return ++created; });
    int b = UIobj_CreateButton(group, 50, 0, pack.c_str(), "btn", 2, log_click, nullptr);
    EXPECT_EQ(created, 1) << "the create callback runs once";
    EXPECT_EQ(UIobj_Get(group)->member_count, 2);
    // Visibility set on the group object lands on its members.
    UIobj_SetVisible(group, 0);
    EXPECT_FALSE(UIobj_Get(a)->state & XOBJ_ST_VISIBLE);
    EXPECT_FALSE(UIobj_Get(b)->state & XOBJ_ST_VISIBLE);
    UIobj_SetStyle(group, XOBJ_STYLE_CHECKABLE);
    EXPECT_EQ(UIobj_GetStyle(a), XOBJ_STYLE_CHECKABLE);
    // The new style went to the members, and the group object kept its own.
    EXPECT_EQ(UIobj_GetStyle(group), XOBJ_STYLE_GROUP);
    // The package holds no image of this name, so creation fails and returns 0.
    EXPECT_EQ(UIobj_CreateButton(group, 0, 0, pack.c_str(), "nothing", 3, nullptr, nullptr), 0);
}

} // namespace
