/*
 * xobj_script.cpp - the screen-description parser (script.xml).
 *
 * Read once per process into a list of states, each owning a list of
 * elements. The file lies in the program's directory, which the port layer
 * makes the working directory.
 *
 * Callers: the screens (password, playback, player, Wi-Fi download,
 * installation), on the GUI thread.
 *
 * DESIGN: the file is ours, but a parser never reads or writes outside its
 * buffers: names and values longer than their fields are cut to the field,
 * and malformed text (a missing quote, '=' or '>') ends the parse at that
 * point with the states read so far.
 */
#include "xobj_script.h"

#include "kx_file.h"

#include <cctype>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

/* Screens define these; without a screen its names find no function. */
#define SCRIPT_WEAK(fn) extern int fn(int, void *) __attribute__((weak));
// Reads a script file into memory and parses it in one forward pass into a list of states, each
// with its own list of elements, which screens then look up by id. Script_Load fills the file-wide
// list table and state list, Script_FindState searches them, and Script_Unload frees them so that
// another load can follow. There is no lock around this shared data, so the calls belong on one
// thread. Function names in the text are resolved during the parse against a table of weak
// symbols, so a screen that is not linked in yields a null function.
SCRIPT_WEAK(Draw_Install_Type)
SCRIPT_WEAK(Draw_Install_Position)
SCRIPT_WEAK(Draw_Install_Dimension)
SCRIPT_WEAK(Draw_Install_Reset)
SCRIPT_WEAK(Click_Install_carType)
SCRIPT_WEAK(Click_Install_Position_Atta)
SCRIPT_WEAK(Click_Install_Position_Len)
SCRIPT_WEAK(Click_Install_Dimension_Cam)
SCRIPT_WEAK(Click_Install_Dimension_Vehicle)
SCRIPT_WEAK(Click_Install_Dimension_Blinker)
SCRIPT_WEAK(Click_Install_Rst_Step1)
SCRIPT_WEAK(Click_Install_Rst_Step2)
SCRIPT_WEAK(Click_Install_Rst_Popup)
SCRIPT_WEAK(OnClickEnterPb_parking)
SCRIPT_WEAK(OnClickEnterPb_event)
SCRIPT_WEAK(OnClickEnterPb_cctv)
SCRIPT_WEAK(Draw_Pb_TOP)
SCRIPT_WEAK(Draw_Pb_BOTTOM)
SCRIPT_WEAK(Draw_PlayWait)
SCRIPT_WEAK(OnClickEnterPbPlay_exit)
SCRIPT_WEAK(Draw_Pb_Playback_Prev)
SCRIPT_WEAK(Draw_Pb_Playback_Pause)
SCRIPT_WEAK(Draw_Pb_Playback_Next)
SCRIPT_WEAK(s_password_input_ok)
SCRIPT_WEAK(s_password_input_x)
SCRIPT_WEAK(OnClickEnterPb_download)
#undef SCRIPT_WEAK

namespace {

constexpr size_t kMaxScriptBytes = 4u << 20;
// Attribute names are cut to these lengths before they are compared. The longest name the parser
// knows, focusable, has 9 characters, so a name that was cut cannot match by accident.
constexpr size_t kStateNameMax = 14;
constexpr size_t kElemNameMax = 19;

struct FuncEntry {
    const char *name;
    XObjFn fn;
};

// A func value is found only if it has a row here, so a new screen function needs a weak
// declaration above as well as a row. The address is null when no screen defines the function.
const FuncEntry kFuncs[] = {
    {"Draw_Install_Type", Draw_Install_Type},
    {"Draw_Install_Position", Draw_Install_Position},
    {"Draw_Install_Dimension", Draw_Install_Dimension},
    {"Draw_Install_Reset", Draw_Install_Reset},
    {"Click_Install_carType", Click_Install_carType},
    {"Click_Install_Position_Atta", Click_Install_Position_Atta},
    {"Click_Install_Position_Len", Click_Install_Position_Len},
    {"Click_Install_Dimension_Cam", Click_Install_Dimension_Cam},
    {"Click_Install_Dimension_Vehicle", Click_Install_Dimension_Vehicle},
    {"Click_Install_Dimension_Blinker", Click_Install_Dimension_Blinker},
    {"Click_Install_Rst_Step1", Click_Install_Rst_Step1},
    {"Click_Install_Rst_Step2", Click_Install_Rst_Step2},
    {"Click_Install_Rst_Popup", Click_Install_Rst_Popup},
    {"OnClickEnterPb_parking", OnClickEnterPb_parking},
    {"OnClickEnterPb_event", OnClickEnterPb_event},
    {"OnClickEnterPb_cctv", OnClickEnterPb_cctv},
    {"Draw_Pb_TOP", Draw_Pb_TOP},
    {"Draw_Pb_BOTTOM", Draw_Pb_BOTTOM},
    {"Draw_PlayWait", Draw_PlayWait},
    {"OnClickEnterPbPlay_exit", OnClickEnterPbPlay_exit},
    {"Draw_Pb_Playback_Prev", Draw_Pb_Playback_Prev},
    {"Draw_Pb_Playback_Pause", Draw_Pb_Playback_Pause},
    {"Draw_Pb_Playback_Next", Draw_Pb_Playback_Next},
    {"s_password_input_ok", s_password_input_ok},
    {"s_password_input_x", s_password_input_x},
    {"OnClickEnterPb_download", OnClickEnterPb_download},
};

// The table of list operations has to be filled by ListIF_Init before the first call through it;
// Script_Load does that.
ListIF g_list;
// Null means that no script is loaded. Script_Load uses this to refuse a second load, and the
// lookups to return early.
ListHandle *g_states = nullptr;

bool blank(char c)
{
    return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

// Parses leading decimal digits and clamps instead of wrapping: "3000000000" becomes 2147483647,
// "12px" becomes 12, and text without a number becomes 0.
int32_t to_i32(const std::string &v)
{
    long long n = strtoll(v.c_str(), nullptr, 10);
    if (n > INT32_MAX)
        return INT32_MAX;
    if (n < INT32_MIN)
        return INT32_MIN;
    return static_cast<int32_t>(n);
}

uint32_t to_u32(const std::string &v)
{
    // strtoull accepts a minus sign and wraps, so "-1" comes back as a huge value and is clamped
    // to 4294967295.
    unsigned long long n = strtoull(v.c_str(), nullptr, 10);
    return n > UINT32_MAX ? UINT32_MAX : static_cast<uint32_t>(n);
}

// Copies at most cap - 1 bytes and always terminates. The cap must be at least 1, since cap - 1
// would wrap at 0. The cut counts bytes, so it can split a multi-byte character.
void copy_text(char *dst, size_t cap, const std::string &v)
{
    size_t n = v.size() < cap - 1 ? v.size() : cap - 1;
    memcpy(dst, v.data(), n);
    dst[n] = '\0';
}

// Keeps a reference to the text, not a copy, so the string must outlive the parser. The position
// moves forward only and never passes the end of the text, which the compare calls in elements()
// rely on, as they throw beyond it.
class Parser {
  public:
    explicit Parser(const std::string &text) : t_(text) {}

    void run()
    {
        for (;;) {
            size_t at = t_.find("<state ", pos_);
            if (at == std::string::npos)
                return;
            // Seven is the length of "<state " with its blank. Anything before that match, such as
            // an outer tag, is skipped.
            pos_ = at + 7;
            SCRIPT_STATE st{};
            if (!attributes(kStateNameMax, SCRIPT_STATE_IMG_MAX - 1,
                            [&](const std::string &n, const std::string &v) { state_attr(st, n, v); }))
                return;
            // The state is stored before its elements are read. Broken text inside an element
            // therefore keeps the state with the elements read so far, while a broken state tag
            // adds nothing.
            GList *link = g_list.Append(g_states, &st, sizeof(st));
            SCRIPT_STATE *copy = static_cast<SCRIPT_STATE *>(link->data);
            // The list goes into the stored copy, because Append has already copied st and a later
            // change to st would be lost. A state without elements still gets an empty list, so
            // walkers need no null check.
            copy->elements = g_list.Create(0);
            if (!elements(copy->elements))
                return;
        }
    }

  private:
    const std::string &t_;
    size_t pos_ = 0;

    void skip_blanks()
    {
        while (pos_ < t_.size() && blank(t_[pos_]))
            pos_++;
    }

    /* Reads name="value" pairs up to '>' and steps over it. Names and values
     * longer than their fields are cut; false on malformed text. */
    template <typename F> bool attributes(size_t name_max, size_t value_max, F put)
    {
        for (;;) {
            skip_blanks();
            if (pos_ >= t_.size())
                return false;
            if (t_[pos_] == '>') {
                pos_++;
                return true;
            }
            size_t eq = t_.find('=', pos_);
            size_t gt = t_.find('>', pos_);
            // A '>' ahead of the next '=' means that the name has no value. A '>' inside quotes
            // passes, because it comes after the '=' and the scan resumes behind the closing
            // quote.
            if (eq == std::string::npos || (gt != std::string::npos && gt < eq))
                return false;
            size_t q1 = t_.find('"', eq);
            // The test for npos matters: npos + 1 wraps to 0, and the search would then find a
            // quote from earlier in the text.
            size_t q2 = q1 == std::string::npos ? q1 : t_.find('"', q1 + 1);
            if (q2 == std::string::npos)
                return false;
            std::string name = t_.substr(pos_, eq - pos_);
            // Blanks before the '=' are dropped, so x = "5" is read as the name x.
            while (!name.empty() && blank(name.back()))
                name.pop_back();
            std::string value = t_.substr(q1 + 1, q2 - q1 - 1);
            put(name.substr(0, name_max), value.substr(0, value_max));
            pos_ = q2 + 1;
        }
    }

    // Unknown names are ignored, and a repeated attribute overwrites the earlier value. A numeric
    // field that is never named keeps the 0 from the caller's empty record.
    static void state_attr(SCRIPT_STATE &st, const std::string &n, const std::string &v)
    {
        if (n == "id")
            st.id = to_i32(v);
        else if (n == "x")
            st.x = to_i32(v);
        else if (n == "y")
            st.y = to_i32(v);
        else if (n == "w")
            st.w = to_i32(v);
        else if (n == "h")
            st.h = to_i32(v);
        else if (n == "img")
            copy_text(st.img, sizeof(st.img), v);
    }

    // Both spellings share one field and nothing is converted: x1="10" x2="50" stores x = 10 and w
    // = 50, not a width of 40. Whoever draws the element must know which form was written.
    static void element_attr(SCRIPT_ELEMENT &e, const std::string &n, const std::string &v)
    {
        if (n == "id")
            e.id = to_i32(v);
        else if (n == "x" || n == "x1")
            e.x = to_i32(v);
        else if (n == "y" || n == "y1")
            e.y = to_i32(v);
        else if (n == "w" || n == "x2")
            e.w = to_i32(v);
        else if (n == "h" || n == "y2")
            e.h = to_i32(v);
        else if (n == "focusable")
            e.focusable = to_i32(v);
        else if (n == "group")
            e.group = to_u32(v);
        else if (n == "func")
            e.func = Script_FindFunc(v.c_str());
        else if (n == "img")
            copy_text(e.img, sizeof(e.img), v);
        else if (n == "img_f")
            copy_text(e.img_f, sizeof(e.img_f), v);
    }

    // Returns true after stepping over "</state>", which lets run() look for the next state, and
    // false when the text breaks off or is malformed, which ends the whole parse.
    bool elements(ListHandle *list)
    {
        static const std::string kEnd = "</state>";
        for (;;) {
            if (t_.compare(pos_, kEnd.size(), kEnd) == 0)
                break;
            skip_blanks();
            if (t_.compare(pos_, kEnd.size(), kEnd) == 0)
                break;
            size_t lt = t_.find('<', pos_);
            if (lt == std::string::npos)
                return false;
            pos_ = lt + 1;
            while (pos_ < t_.size() && !blank(t_[pos_]) && t_[pos_] != '>')
                pos_++; /* the tag name is not used */
            SCRIPT_ELEMENT e{};
            if (!attributes(kElemNameMax, SCRIPT_ELEM_TEXT_MAX - 1,
                            [&](const std::string &n, const std::string &v) { element_attr(e, n, v); }))
                return false;
            // Nine is the length of "</button>". The characters are skipped unread, so a closing
            // tag of another length would shift the position; near the end of the text the step is
            // limited to what is left.
            pos_ = pos_ + 9 <= t_.size() ? pos_ + 9 : t_.size(); /* the closing tag */
            skip_blanks();
            // Reached only once the element's tag is complete, so an element cut off halfway is
            // not stored.
            g_list.Append(list, &e, sizeof(e));
        }
        pos_ += kEnd.size();
        return true;
    }
};

} // namespace

int Script_Load(const char *path)
{
    if (g_states != nullptr || path == nullptr)
        return 0;
    printf("%s\n", path);
    FILE *fp = kx_fopen_regular(path, "rb");
    if (fp == nullptr) {
        printf("error %s\n", path);
        return 0;
    }
    std::string text;
    char buf[4096];
    size_t n;
    // Stops once 4 MiB have been gathered. The rest of a larger file is left out without a
    // message, and the parser works on the part that was read.
    while ((n = fread(buf, 1, sizeof(buf), fp)) > 0 && text.size() < kMaxScriptBytes)
        text.append(buf, n);
    fclose(fp);

    ListIF_Init(&g_list);
    g_states = g_list.Create(0);
    // The parser reports no result, so a script that broke off early still prints ok and returns
    // 1. A caller has to check that the state it needs exists.
    Parser(text).run();
    printf("ok %s\n", path);
    return 1;
}

// Searches from the head, so the first state in file order wins when an id occurs twice. The
// pointer leads into the list's own record and is invalid after Script_Unload.
SCRIPT_STATE *Script_FindState(int id)
{
    if (g_states == nullptr)
        return nullptr;
    for (GList *l = g_states->head; l != nullptr; l = l->next) {
        SCRIPT_STATE *st = static_cast<SCRIPT_STATE *>(l->data);
        if (st->id == id)
            return st;
    }
    return nullptr;
}

// The match is exact and case-sensitive. Null can mean an unknown name or a known one whose screen
// is not linked, so callers test the pointer before calling it.
XObjFn Script_FindFunc(const char *name)
{
    if (name == nullptr)
        return nullptr;
    for (const FuncEntry &f : kFuncs)
        if (strcmp(f.name, name) == 0)
            return f.fn;
    return nullptr;
}

int Script_Unload(void)
{
    if (g_states == nullptr)
        return 0;
    // The element lists go first, because the state records hold the only pointers to them and are
    // freed with the outer list.
    for (GList *l = g_states->head; l != nullptr; l = l->next)
        g_list.Destroy(static_cast<SCRIPT_STATE *>(l->data)->elements);
    g_list.Destroy(g_states);
    g_states = nullptr;
    return 0;
}

ListIF *Script_ListIF(void)
{
    // Fills the table on each call, so the list operations can be used even before a script is
    // loaded.
    return ListIF_Init(&g_list);
}

char *XObj_StrCopy(char *dst, const char *src)
{
    if (dst == nullptr || src == nullptr)
        return dst;
    // The length is taken from src, so dst must have room for all of it and the terminator. Unlike
    // strcpy, memmove allows the overlap that arises when a string is shifted within its own
    // buffer.
    memmove(dst, src, strlen(src) + 1);
    return dst;
}
