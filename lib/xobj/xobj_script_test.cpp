/*
 * xobj_script_test.cpp - the screen descriptions and the list operations
 * behind them.
 */
#include "kx_test.h"
#include "xobj_script.h"

#include <cstring>
#include <unistd.h>

namespace {

// Runs the script parser on texts written to a temporary file, and the list operations it is built
// on directly. The Script tests go through load(), which writes and parses a text, and elements(),
// which copies a state's records out for checking. The parsed script is global to the process, so
// it is unloaded after each test and between the cases of a loop. The Lists tests work on lists
// they create themselves through a fresh table of operations, and destroy them again.
class Script : public ::testing::Test {
  protected:
    void TearDown() override { Script_Unload(); }

    /* Loads a text as the script (from a file in the board root). */
    int load(const std::string &text)
    {
        std::string path = board.root() + "/script.xml";
        kxtest::write_file(path, text);
        // Script_Load prints the path and its result; capturing the output keeps it out of the
        // test log.
        testing::internal::CaptureStdout();
        int r = Script_Load(path.c_str());
        testing::internal::GetCapturedStdout();
        return r;
    }

    // Returns copies, so they stay valid after an unload. An unknown state and a state without
    // elements both give an empty vector, so a test that cares checks Script_FindState as well.
    std::vector<SCRIPT_ELEMENT> elements(int state)
    {
        std::vector<SCRIPT_ELEMENT> out;
        SCRIPT_STATE *st = Script_FindState(state);
        if (st == nullptr)
            return out;
        for (GList *l = st->elements->head; l != nullptr; l = l->next)
            out.push_back(*static_cast<SCRIPT_ELEMENT *>(l->data));
        return out;
    }

    kxtest::BoardRoot board;
};

TEST_F(Script, ReadsStatesAndElements)
{
    // The text also holds things the parser passes over: the outer script tag, the unknown
    // attribute name="keys", and a tag b closed by </button>, since tag names are not compared.
    ASSERT_EQ(load("<script>\n"
                   "<state id=\"8\" x=\"1\" y=\"2\" w=\"320\" h=\"240\" name=\"keys\" img=\"bg\">\n"
                   "  <button id=\"0\" x=\"20\" y=\"60\" img=\"password/key_0\" func=\"s_password_input_x\"></button>\n"
                   "  <button id=\"10\" x1=\"10\" y1=\"11\" x2=\"50\" y2=\"61\" group=\"3\" img=\"k\" img_f=\"kf\" "
                   "focusable=\"1\" func=\"no_such_function\"></button>\n"
                   "</state>\n"
                   "<state id=\"9\"></state>\n"
                   "<state id=\"8\" x=\"99\">\n  <b id=\"5\" x=\"-7\"></button>\n</state>\n"
                   "</script>\n"),
              1);
    SCRIPT_STATE *st = Script_FindState(8);
    ASSERT_NE(st, nullptr);
    EXPECT_EQ(st->x, 1) << "two states with one id: the first in file order";
    EXPECT_EQ(st->w, 320);
    EXPECT_STREQ(st->img, "bg");
    std::vector<SCRIPT_ELEMENT> e = elements(8);
    ASSERT_EQ(e.size(), 2u);
    EXPECT_EQ(e[0].id, 0);
    EXPECT_EQ(e[0].x, 20);
    EXPECT_EQ(e[0].y, 60);
    EXPECT_STREQ(e[0].img, "password/key_0");
    EXPECT_EQ(e[1].x, 10);
    EXPECT_EQ(e[1].w, 50) << "x2 is stored as it stands";
    EXPECT_EQ(e[1].h, 61);
    EXPECT_EQ(e[1].group, 3u);
    EXPECT_EQ(e[1].focusable, 1);
    EXPECT_STREQ(e[1].img_f, "kf");
    EXPECT_EQ(e[1].func, nullptr) << "an unknown function name finds nothing";
    ASSERT_NE(Script_FindState(9), nullptr);
    EXPECT_EQ(elements(9).size(), 0u);
    EXPECT_EQ(Script_FindState(10), nullptr);
}

TEST_F(Script, LoadsOncePerProcess)
{
    ASSERT_EQ(load("<state id=\"1\"></state>"), 1);
    // The refusal comes before the path is looked at, so a file that does not exist makes no
    // difference and the first script stays.
    EXPECT_EQ(Script_Load("/no/such/file.xml"), 0) << "a second load reads nothing";
    EXPECT_NE(Script_FindState(1), nullptr);
    Script_Unload();
    testing::internal::CaptureStdout();
    EXPECT_EQ(Script_Load((board.root() + "/missing.xml").c_str()), 0);
    // A refused second load and a file that cannot be opened both return 0; the printed error is
    // what tells them apart.
    EXPECT_NE(testing::internal::GetCapturedStdout().find("error "), std::string::npos);
    EXPECT_EQ(Script_FindState(1), nullptr);
}

TEST_F(Script, MalformedTextEndsTheParseSafely)
{
    const std::string long_value(500, 'v');
    struct Case {
        std::string text;
        int states;
        const char *why;
    } cases[] = {
        {"<state id=\"1\">\n  <button id=\"2\" img=\"" + long_value + "\"></button>\n</state>", 1,
         "over-long value"},
        {"<state id=\"1\">\n  <button " + std::string(300, 'n') + "=\"1\"></button>\n</state>", 1,
         "over-long name"},
        {"<state id=\"1\" x=\"5>\n", 0, "a state tag with a missing quote"},
        {"<state id=\"1\">\n  <button id=\"2\" x=\"3\"", 1, "the file ends inside an element"},
        {"<state id", 0, "the file ends inside a state tag"},
        {"<state id=\"1\">\n  <button id\"2\"></button>\n</state><state id=\"2\"></state>", 1,
         "a missing '='"},
    };
    for (const Case &c : cases) {
        // TearDown runs only once, after the whole loop. Without an unload here the second case
        // would be refused and load() would return 0.
        Script_Unload();
        // Malformed text still counts as loaded, so the return value is 1 in each case and the
        // number of states shows where the parse stopped.
        ASSERT_EQ(load(c.text), 1) << c.why;
        int n = 0;
        // In the last case the '>' of the button comes before the next '=', so the parse ends
        // there. State 2 follows in the text but is never read, which leaves a count of 1.
        for (int id = 0; id < 5; id++)
            n += Script_FindState(id) != nullptr;
        EXPECT_EQ(n, c.states) << c.why;
        // The 500-character value is cut to 49 bytes, which leaves room for the terminator in the
        // 50-byte field.
        for (const SCRIPT_ELEMENT &e : elements(1))
            EXPECT_LT(strlen(e.img), sizeof(e.img)) << c.why;
    }
}

TEST(ScriptCopy, StrCopyMayOverlap)
{
    char digits[9] = "1234";
    // Source and target share the buffer: the four bytes "234" plus terminator move down by one,
    // over the old "1".
    EXPECT_EQ(XObj_StrCopy(digits, digits + 1), digits);
    EXPECT_STREQ(digits, "234");
}

/* ------------------------------------------------------------------------ */
/* ListIF                                                                    */
/* ------------------------------------------------------------------------ */

class Lists : public ::testing::Test {
  protected:
    void SetUp() override { ASSERT_EQ(ListIF_Init(&li), &li); }
    ListIF li;

    // Treats each record as a C string, so the tests using it append with a size that includes the
    // terminator.
    std::vector<std::string> texts(ListHandle *l)
    {
        std::vector<std::string> out;
        for (GList *g = l->head; g != nullptr; g = g->next)
            out.push_back(static_cast<const char *>(g->data));
        return out;
    }
};

TEST_F(Lists, OwningListsCopyAndFreeReferenceListsDoNot)
{
    // The argument chooses ownership: 0 makes a list that copies its records and frees them, 1
    // makes a list that just keeps the caller's pointers.
    ListHandle *own = li.Create(0);
    char text[] = "abc";
    GList *link = li.Append(own, text, sizeof(text));
    EXPECT_NE(link->data, text) << "a copy";
    text[0] = 'x';
    EXPECT_STREQ(static_cast<char *>(li.FirstData(own)), "abc");
    // Remove takes the address of the stored record, so the copy's own pointer is passed; text is
    // a different address, even with equal contents.
    EXPECT_EQ(li.Remove(own, li.FirstData(own)), 0);
    EXPECT_EQ(li.Length(own), 0);
    li.Destroy(own);

    ListHandle *ref = li.Create(1);
    // A reference list stores the pointer alone, so the size of 0 does no harm.
    li.Append(ref, text, 0);
    EXPECT_EQ(li.FirstData(ref), text);
    EXPECT_EQ(li.Remove(ref, text), 0);
    EXPECT_STREQ(text, "xbc") << "the caller's data is untouched";
    EXPECT_EQ(ListIF_Init(nullptr), nullptr);
    li.Destroy(ref);
    li.Destroy(nullptr);
}

TEST_F(Lists, PositionsAndSwaps)
{
    ListHandle *l = li.Create(0);
    for (const char *t : {"a", "b", "c"})
        li.Append(l, t, 2);
    EXPECT_EQ(li.GetNthData(l, 3), nullptr) << "past the end";
    EXPECT_EQ(li.GetNthData(l, -1), nullptr);
    EXPECT_STREQ(static_cast<char *>(li.GetNthData(l, 2)), "c");
    EXPECT_STREQ(static_cast<char *>(li.LastData(l)), "c");
    // Position 1 is where the new record ends up; the old "b" and "c" move back by one.
    li.Insert(l, "z", 2, 1);
    EXPECT_EQ(texts(l), (std::vector<std::string>{"a", "z", "b", "c"}));
    li.Insert(l, "e", 2, 99);
    EXPECT_EQ(texts(l).back(), "e") << "past the end appends";
    li.SwapNth(l, 0, 9);
    EXPECT_EQ(texts(l).front(), "a") << "a swap past the end changes nothing";
    li.SwapNth(l, 0, 1);
    EXPECT_EQ(texts(l), (std::vector<std::string>{"z", "a", "b", "c", "e"}));
    // The order is now z, a, b, c, e, so index 2 is "b".
    void *b = li.GetNthData(l, 2);
    EXPECT_EQ(li.IndexOf(l, b), 2);
    EXPECT_EQ(li.RemoveNth(l, 2), 0);
    // The owning list has released the record by now, so b serves only as an address to look for
    // and must not be read.
    EXPECT_EQ(li.IndexOf(l, b), -1);
    EXPECT_EQ(li.RemoveNth(l, 10), -1);
    li.Clear(l);
    EXPECT_EQ(li.Length(l), 0);
    li.Destroy(l);
}

TEST_F(Lists, SortOrders)
{
    // Bit 0 selects ascending order, 0x1000 and 0x2000 select a text key, and with neither the key
    // is the record's first integer. For 0x3001 the names after the slash give a, b, c; comparing
    // whole texts would put "/a/c" first.
    struct Case {
        int flags;
        std::vector<std::string> in, want;
        const char *why;
    } cases[] = {
        {0x1000, {"/a/20170101_1.avi", "/b/20170102_1.avi"}, {"/b/20170102_1.avi", "/a/20170101_1.avi"},
         "by name after the last '/', newest first"},
        {0x1001, {"/b/20170102_1.avi", "/a/20170101_1.avi"}, {"/a/20170101_1.avi", "/b/20170102_1.avi"},
         "ascending"},
        {0x3001, {"/z/b", "/a/c", "/q/a"}, {"/q/a", "/z/b", "/a/c"}, "0x1000 wins over 0x2000"},
        {0x2001, {"x/나", "y/가"}, {"y/가", "x/나"}, "UTF-8 collation"},
        {0x1001, {"plain", "/x/pla"}, {"/x/pla", "plain"}, "a text without '/' is compared whole"},
    };
    for (const Case &c : cases) {
        ListHandle *l = li.Create(0);
        for (const std::string &t : c.in)
            li.Append(l, t.c_str(), t.size() + 1);
        // The 0x2001 case also sorts by the part after the slash: whole texts would leave "x/"
        // ahead of "y/", but the expected order is reversed.
        li.Sort(l, c.flags);
        EXPECT_EQ(texts(l), c.want) << c.why;
        li.Destroy(l);
    }
    ListHandle *l = li.Create(0);
    for (int32_t v : {5, -3, 9, 0}) {
        // The record is wider than its key, and rec ends with each pass of the loop; the owning
        // list has made its own copy by then.
        int32_t rec[2] = {v, 0};
        li.Append(l, rec, sizeof(rec));
    }
    li.Sort(l, 0x1);
    std::vector<int32_t> got;
    for (GList *g = l->head; g != nullptr; g = g->next)
        got.push_back(*static_cast<int32_t *>(g->data));
    EXPECT_EQ(got, (std::vector<int32_t>{-3, 0, 5, 9})) << "the first integer, ascending";
    // Sorts the same list again with bit 0 clear, so the largest value, 9, moves from the end to
    // the front.
    li.Sort(l, 0);
    EXPECT_EQ(*static_cast<int32_t *>(li.FirstData(l)), 9) << "descending";
    li.Destroy(l);
}

} // namespace
