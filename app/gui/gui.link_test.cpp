/*
 * gui.link_test.cpp - the program has every screen it names: each function
 * script.xml names, and the screens the start screen opens, are defined in
 * torvan as it is linked (nm reads the program). A name the program lacks
 * would leave a button or a start-up step doing nothing.
 */
#include "kx_test.h"
#include "process.h"

#include <regex>
#include <set>
#include <string>

namespace {

/* The functions the program defines (text symbols, demangled names
 * without their argument lists). */
std::set<std::string> defined_functions(const std::string &program)
{
    std::string out;
    EXPECT_EQ(kxtest::run_command("nm -C --defined-only '" + program + "'", &out), 0) << program;
    std::set<std::string> names;
    std::regex line(R"(^[0-9a-f]+ [TtW] ([A-Za-z_][A-Za-z0-9_:]*)\()");
    size_t start = 0;
    while (start < out.size()) {
        size_t end = out.find('\n', start);
        if (end == std::string::npos)
            end = out.size();
        std::smatch m;
        std::string l = out.substr(start, end - start);
        if (std::regex_search(l, m, line))
            names.insert(m[1]);
        start = end + 1;
    }
    return names;
}

TEST(ScreensLink, EveryFunctionTheProgramNamesIsInIt)
{
    KX_REQUIRE_TOOL("nm");
    const std::string bin = kx_bin_dir();
    std::set<std::string> have = defined_functions(bin + "/torvan");
    ASSERT_GT(have.size(), 100u);

    std::set<std::string> want = {"Draw_Main", "Draw_Setting_Touch_Prepare", "rect_btn_format_dn",
                                  "Draw_Settings_Up_Start"};
    const std::string script = kxtest::read_file(bin + "/script.xml");
    std::regex func(R"re(func="([^"]*)")re");
    for (auto it = std::sregex_iterator(script.begin(), script.end(), func); it != std::sregex_iterator(); ++it)
        want.insert((*it)[1]);
    ASSERT_GT(want.size(), 20u) << "script.xml names the screens' functions";
    for (const std::string &name : want)
        EXPECT_TRUE(have.count(name)) << name << " is not in torvan";
}

} // namespace
