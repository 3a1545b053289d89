/*
 * gui.wifi.cpp - the Wi-Fi download screen, the fourth tab of the playback
 * screens: On starts the download web server and the access point, Off
 * stops them; once the wireless interface has an address the screen shows
 * the network name and passphrase and the device's address.
 *
 * Both are outside scripts run through the command runner (the access
 * point through WifiApControl). They keep running across tab changes and
 * the player; they are stopped by Off and whenever the playback screens are
 * left (return button, parking, the format screen).
 *
 * DESIGN: g_WifiEnable says whether the download is on with an address,
 * as the screen shows it; whether the scripts were started is kept apart
 * (pb_wifi_started), so that scripts started without an address being found
 * ("Check your connection.") are stopped by Off and by leaving as well.
 *
 * GUI thread only.
 */
#include "gui.playback.h"

#include "gui.internal.h"
#include "ui.api.h"

#include "kx_board.h"

#include "system.cfg.h"
#include "system.msg.h"
#include "system.setup.h"

#include <arpa/inet.h>
#include <net/if.h>
#include <netinet/in.h>
#include <stdio.h>
#include <string>
#include <string.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

int g_WifiEnable;

namespace {

constexpr const char *kWebServerStart = "/mnt/nand1/wifi_download/www/lmx_boa_set.sh start";
constexpr const char *kWebServerStop = "/mnt/nand1/wifi_download/www/lmx_boa_set.sh stop";
constexpr const char *kInterface = "wlan0";
constexpr uint32_t kBlack = 0xff000000u;
constexpr uint32_t kGrey = 0xff808080u;
constexpr uint32_t kGreen = 0xff008000u;
constexpr uint32_t kRed = 0xffff0000u;
constexpr uint32_t kLabelAlign = 0x402u;

int pb_wifi_started;      /* the scripts were started and not stopped since */
char pb_wifi_addr[64];    /* the interface's dotted address */
char pb_wifi_ssid[33];    /* "<network> / <passphrase>", at most 32 bytes */
char pb_wifi_bg[100];

/* the screen's objects */
int hOn, hOff, hSsidValue, hUrlValue;

void show_switch(bool on)
{
    UIobj_SetImage(hOn, nullptr, on ? "icon/circle_btn_on" : "icon/circle_btn_off");
    UIobj_SetImage(hOff, nullptr, on ? "icon/circle_btn_off" : "icon/circle_btn_on");
}

void show_values(const char *ssid, uint32_t ssid_colour, const char *addr)
{
    UIobj_SetTextColors(hSsidValue, ssid_colour, ssid_colour, ssid_colour, ssid_colour);
    UIobj_SetText(hSsidValue, ssid);
    UIobj_SetText(hUrlValue, addr);
}

void read_network_text(void)
{
    memset(pb_wifi_ssid, 0, sizeof(pb_wifi_ssid));
    WifiGetSsidAndPass(pb_wifi_ssid, sizeof(pb_wifi_ssid) - 1);
}

int holder(int root, int x, int y)
{
    return UIobj_Create(0, root, x, y, 200, 20);
}

int text_in(int parent, int x, int y, uint32_t colour, uint32_t align, const char *text)
{
    int h = UIobj_DrawText(parent, x, y, get_nbf_font16_name(), colour, align, "%s", text);
    UIobj_SetNoTouch(h, 1);
    return h;
}

} // namespace

int Draw_Pb_WifiDownload(void)
{
    PB_LOG("Draw_Pb_WifiDownload\n");
    UIAPI_SND_EffectButton();
    UIobj_DestroyAll();
    int root = Pb_NewRoot(0);
    memset(&ObjPbGroup, 0, sizeof(ObjPbGroup));

    GetLanguagePath(pb_wifi_bg, "file_browser_4w_download_bg");
    int background =
        UIobj_CreateButton(root, 0, 0, get_nbf_image_name(), pb_wifi_bg, 0, nullptr, nullptr);
    UIobj_SetNoTouch(background, 1);
    UIobj_FillRect(background, 274, 40, 46, 190, 0xffecececu);
    UIobj_FillRect(background, 110, 135, 200, 2, 0xffdfdfdfu);

    int title = holder(root, 110, 40);
    hOn = UIobj_CreateButton(root, 150, 70, get_nbf_image_name(), "icon/circle_btn_off", 0,
                             wifi_download_on, nullptr);
    hOff = UIobj_CreateButton(root, 220, 70, get_nbf_image_name(), "icon/circle_btn_off", 0,
                              wifi_download_off, nullptr);
    Pb_GroupAdd(hOn);
    Pb_GroupAdd(hOff);
    int ssid_label = holder(root, 110, 135);
    int ssid_value = holder(root, 120, 155);
    int url_label = holder(root, 110, 175);
    int url_value = holder(root, 120, 195);

    text_in(title, 0, 0, kBlack, kLabelAlign, "WiFi Download");
    text_in(hOn, 0, 20, kBlack, 0x401u, "On");
    text_in(hOff, 0, 20, kBlack, 0x401u, "Off");
    text_in(ssid_label, 0, 0, kGrey, kLabelAlign, "SSID");
    text_in(url_label, 0, 0, kGrey, kLabelAlign, "URL");
    hSsidValue = text_in(ssid_value, 0, 0, kBlack, kLabelAlign, "");
    hUrlValue = text_in(url_value, 0, 0, kBlack, kLabelAlign, "");

    if (g_WifiEnable == 1) {
        show_switch(true);
        if (wifi_download_getIP() < 0) {
            show_values("", kBlack, "");
        } else {
            read_network_text();
            show_values(pb_wifi_ssid, kGreen, pb_wifi_addr);
        }
    } else {
        show_switch(false);
    }

    Pb_AddTabButtons(root);
    Pb_AddReturnButton(root);
    PB_LOG("ADD Total_obj : %d\n", ObjPbGroup.count);
    UIobj_SetMsgHandler(background > 0 ? background : root, Msg_handler);
    return UIApp_RefreshAll();
}

int wifi_download_on(int, void *)
{
    UIAPI_SND_EffectButton();
    bool query_failed = false;
    if (g_WifiEnable == 1)
        query_failed = wifi_download_getIP() < 0;
    if (g_WifiEnable == 0 || query_failed) {
        g_WifiEnable = 0;
        PB_LOG("wifi_download_on g_WifiEnable\n");
        SystemCommand(kWebServerStart);
        WifiApControl(1);
        pb_wifi_started = 1;
    }
    if (g_WifiEnable == 0) {
        if (wifi_download_getIP() < 0) {
            show_values("Check your connection.", kRed, "");
            PB_LOG("Check your connection.\n");
        } else {
            read_network_text();
            show_values(pb_wifi_ssid, kGreen, pb_wifi_addr);
            g_WifiEnable = 1;
        }
        show_switch(true);
    }
    UIApp_RefreshAll();
    return 1;
}

int wifi_download_off(int, void *)
{
    UIAPI_SND_EffectButton();
    Pb_WifiStop();
    show_values("", kBlack, "");
    show_switch(false);
    UIApp_RefreshAll();
    return 1;
}

void Pb_WifiStop(void)
{
    if (g_WifiEnable == 1 || pb_wifi_started) {
        WifiApControl(0);
        SystemCommand(kWebServerStop);
    }
    pb_wifi_started = 0;
    g_WifiEnable = 0;
}

int wifi_download_getIP(void)
{
    struct ifreq ifr;
    memset(&ifr, 0, sizeof(ifr));
    int ret = -1;
    int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd >= 0) {
        snprintf(ifr.ifr_name, sizeof(ifr.ifr_name), "%.15s", kInterface);
        ifr.ifr_addr.sa_family = AF_INET;
        ret = ioctl(fd, SIOCGIFADDR, &ifr);
        close(fd);
    }
    memset(pb_wifi_addr, 0, sizeof(pb_wifi_addr));
    if (ret >= 0) {
        const auto *sin = reinterpret_cast<const struct sockaddr_in *>(&ifr.ifr_addr);
        inet_ntop(AF_INET, &sin->sin_addr, pb_wifi_addr, sizeof(pb_wifi_addr));
    }
    PB_LOG("addr ::: %s, ret = %d\n", pb_wifi_addr, ret);
    return ret;
}

int wifi_download_read_ssid(char *buf, int len)
{
    const std::string path = kx_path("/tmp/ssid.txt");
    FILE *f = fopen(path.c_str(), "rb");
    if (f == nullptr)
        return -1;
    char text[128];
    size_t n = fread(text, 1, sizeof(text), f);
    fclose(f);
    unlink(kx_link_path("/tmp/ssid.txt").c_str());
    if (buf == nullptr || len <= 0)
        return 0;
    n = n < static_cast<size_t>(len) ? n : static_cast<size_t>(len);
    memcpy(buf, text, n);
    return static_cast<int>(n);
}
