/*
 * gui.wifi_test.cpp - the Wi-Fi download screen: the web-server and
 * access-point scripts (the command server's stand-ins record them), the
 * network name and the address of a test interface "wlan0" in a network
 * namespace of the test's own, On, Off, and every way of leaving the
 * playback screens. The display runs, so the menu's slides run for real.
 * Screenshots go to the board's sim folder.
 */
#include "gui.playback_testutil.h"

#include "kx_netns.h"

#include <sstream>

namespace {

using pbtest::Screens;

using pbtest::lines;

class WifiDownload : public Screens {
  protected:
    void SetUp() override
    {
        Screens::SetUp();
        start_display();
        kxtest::write_file(board.path("/mnt/mmc/wifi.cfg"),
                           "[WIFI]\nnetwork = 192.168.20\nssid = kxtest\nwpa_passphrase = secret12\n");
    }
    void TearDown() override
    {
        Screens::TearDown();
        stop_display();
        if (in_ns_)
            ns_.leave_thread();
    }
    /* The test thread (the GUI thread here) goes into the namespace. */
    void enter_namespace()
    {
        ASSERT_EQ(ns_.enter_thread(), 0);
        in_ns_ = true;
    }
    /* The wireless interface with the test address. */
    void add_interface() { ASSERT_EQ(ns_.add_interface("wlan0", "192.168.20.1/24"), 0); }
    /* The two scripts' command lines, in the order the command server ran them. */
    std::string commands()
    {
        std::string out;
        for (const std::string &l : lines(kxtest::read_file(board.path("/sim/cmdserver.log"))))
            if (l.find("control_ap.sh") != std::string::npos || l.find("lmx_boa_set.sh") != std::string::npos)
                out += l.substr(l.find("/mnt/nand1/"), l.find('\t') - l.find("/mnt/nand1/")) + "\n";
        return out;
    }
    void open_tab()
    {
        OnClickEnterPlay(0, nullptr);
        settle();
        tap(40, 185 + 25);
        ASSERT_EQ(pb_current_menu, PB_TAB_DOWNLOAD);
    }
    int on() { return find_text("On") != 0 ? UIobj_GetParent(find_text("On")) : 0; }
    int off() { return find_text("Off") != 0 ? UIobj_GetParent(find_text("Off")) : 0; }
    std::string image(int h) { return UIobj_Get(h)->image_name; }
    /* The network and address values: the texts in the holders at
     * (120, 155) and (120, 195). */
    std::string value_at(int y)
    {
        for (int h : objects()) {
            XOBJ *o = UIobj_Get(h);
            XOBJ *p = UIobj_Get(o->parent);
            if ((o->style & XOBJ_STYLE_TEXT) && p != nullptr && p->rect.x == 120 && p->rect.y == y)
                return o->text;
        }
        return "?";
    }
    uint32_t value_colour(int y)
    {
        for (int h : objects()) {
            XOBJ *o = UIobj_Get(h);
            XOBJ *p = UIobj_Get(o->parent);
            if ((o->style & XOBJ_STYLE_TEXT) && p != nullptr && p->rect.x == 120 && p->rect.y == y)
                return o->colors[0];
        }
        return 0;
    }

    kxtest::NetNs ns_;
    bool in_ns_ = false;
};

const char *const kStart = "/mnt/nand1/wifi_download/www/lmx_boa_set.sh start\n"
                           "/mnt/nand1/wifi/control_ap.sh start '192.168.20' 'kxtest' 'secret12'\n";
const char *const kStop = "/mnt/nand1/wifi/control_ap.sh stop\n"
                          "/mnt/nand1/wifi_download/www/lmx_boa_set.sh stop\n";

TEST_F(WifiDownload, OnShowsTheNetworkAndAddressOffAndLeavingStopBoth)
{
    KX_REQUIRE_NETNS(ns_);
    enter_namespace();
    add_interface();
    open_tab();
    EXPECT_NE(find_text("WiFi Download"), 0);
    EXPECT_EQ(image(on()), "icon/circle_btn_off");
    EXPECT_EQ(image(off()), "icon/circle_btn_on");
    EXPECT_EQ(value_at(155), "");
    screenshot("wifi-off");

    tap_obj(on());
    EXPECT_EQ(g_WifiEnable, 1);
    EXPECT_EQ(value_at(155), "kxtest / secret12");
    EXPECT_EQ(value_colour(155), 0xff008000u);
    EXPECT_EQ(value_at(195), "192.168.20.1");
    EXPECT_EQ(image(on()), "icon/circle_btn_on");
    EXPECT_EQ(image(off()), "icon/circle_btn_off");
    EXPECT_EQ(commands(), kStart);
    screenshot("wifi-on");

    tap_obj(on());
    EXPECT_EQ(commands(), kStart) << "On while on with an address runs nothing";

    /* other tabs leave it running; coming back reads the address again */
    tap(40, 35 + 25);
    tap(40, 185 + 25);
    EXPECT_EQ(image(on()), "icon/circle_btn_on");
    EXPECT_EQ(value_at(195), "192.168.20.1");
    EXPECT_EQ(commands(), kStart);

    tap_obj(off());
    EXPECT_EQ(g_WifiEnable, 0);
    EXPECT_EQ(value_at(155), "");
    EXPECT_EQ(value_at(195), "");
    EXPECT_EQ(image(on()), "icon/circle_btn_off");
    EXPECT_EQ(image(off()), "icon/circle_btn_on");
    EXPECT_EQ(commands(), std::string(kStart) + kStop) << "access point first, web server second";

    /* leaving by the return button, and by parking */
    struct Leave {
        const char *how;
        int message;
    } leaves[] = {{"return", 0}, {"parking", MSG_SYS_AUTOPARKING_DETECT}, {"format", MSG_SYS_GOTO_FORMAT}};
    std::string expected = std::string(kStart) + kStop;
    for (const Leave &l : leaves) {
        open_tab();
        tap_obj(on());
        ASSERT_EQ(g_WifiEnable, 1) << l.how;
        if (l.message == 0)
            tap_obj(find_image("icon/return"));
        else
            post(l.message, 1);
        expected += std::string(kStart) + kStop;
        EXPECT_EQ(commands(), expected) << l.how;
        EXPECT_EQ(g_WifiEnable, 0) << l.how;
    }
}

TEST_F(WifiDownload, WithoutAnAddressItSaysSoAndStillStopsWhatItStarted)
{
    KX_REQUIRE_NETNS(ns_);
    enter_namespace(); /* no wireless interface yet */
    open_tab();
    tap_obj(on());
    EXPECT_EQ(g_WifiEnable, 0);
    EXPECT_EQ(value_at(155), "Check your connection.");
    EXPECT_EQ(value_colour(155), 0xffff0000u);
    EXPECT_EQ(value_at(195), "");
    EXPECT_EQ(image(on()), "icon/circle_btn_on");
    EXPECT_EQ(commands(), kStart);
    screenshot("wifi-no-connection");

    /* the interface comes; On starts both again and finds the address */
    add_interface();
    tap_obj(on());
    EXPECT_EQ(g_WifiEnable, 1);
    EXPECT_EQ(value_at(195), "192.168.20.1");
    EXPECT_EQ(commands(), std::string(kStart) + kStart);

    /* scripts started without an address are stopped by Off too */
    tap_obj(off());
    open_tab();
    ASSERT_EQ(ns_.run("ip link del wlan0"), 0);
    tap_obj(on());
    ASSERT_EQ(g_WifiEnable, 0);
    tap_obj(off());
    EXPECT_EQ(commands(), std::string(kStart) + kStart + kStop + kStart + kStop);
}

} // namespace

/* Nothing calls the reader of /tmp/ssid.txt: at most 128 bytes of it, at
 * most what the caller has room for, and the file is gone afterwards. */
TEST_F(WifiDownload, TheSsidFileIsReadOnceBoundedAndDeleted)
{
    const std::string file = board.path("/tmp/ssid.txt");
    std::filesystem::create_directories(board.path("/tmp"));
    struct Case {
        std::string text;
        int room;
        int want;
    } cases[] = {
        {"kxdrive", 64, 7},                   /* all of a short file */
        {std::string(200, 'a'), 256, 128},    /* never more than 128 bytes */
        {std::string(100, 'b'), 16, 16},      /* never more than the room */
    };
    for (const Case &c : cases) {
        kxtest::write_file(file, c.text);
        char buf[300];
        memset(buf, 0, sizeof(buf));
        EXPECT_EQ(wifi_download_read_ssid(buf, c.room), c.want) << c.text.size();
        EXPECT_EQ(std::string(buf), c.text.substr(0, static_cast<size_t>(c.want)));
        EXPECT_FALSE(std::filesystem::exists(file)) << "deleted once read";
        EXPECT_EQ(wifi_download_read_ssid(buf, c.room), -1) << "no file";
    }
}
