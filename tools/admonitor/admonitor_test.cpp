/*
 * admonitor_test.cpp - the monitor client: its report records, its program
 * against a monitoring computer on loopback (in a network namespace of the
 * test's own), and its printers against golden text.
 */
#include "adas_setup.h"
#include "commonipc.h"
#include "kx_netns.h"
#include "kx_test.h"
#include "process.h"
#include "report_comm.h"
#include "report_main.h"

#include <arpa/inet.h>
#include <cerrno>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <csignal>
#include <cstring>
#include <memory>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

using namespace std::chrono_literals;

namespace {

/* ---- the program in a namespace ------------------------------------------------ */

/* One connection as the monitoring computer saw it. */
struct Report {
    // All that arrived until the client fell silent, closed or failed, in the order received.
    std::vector<uint8_t> bytes;
    double at_s; /* since the listener started */
};

/* A monitoring computer: accepts `count` connections on address:port, reads
 * each report until the client waits for the answer, answers with
 * answers[i] bytes (0: closes without answering; kStall: holds the
 * connection open without a word until it stops). Runs in the namespace. */
class Monitor {
  public:
    // The largest size_t, which no real answer can have. run() tests for it before it builds a
    // reply of that size.
    static constexpr size_t kStall = SIZE_MAX;
    // ns and address are used by the thread until the destructor joins it, so both must outlive
    // the monitor. The tests declare the namespace first for this reason.
    Monitor(const kxtest::NetNs &ns, const char *address, std::vector<size_t> answers)
        : answers_(std::move(answers))
    {
        // Started in the body and not in the initialiser list: thread_ is declared before ready_,
        // stop_ and m_, so a thread started there could use them before they exist.
        thread_ = std::thread([this, &ns, address] { run(ns, address); });
        // The result is dropped; after a timeout or a failure listening() is false, and the test
        // has to ask for it.
        kxtest::wait_until([this] { return ready_.load() != 0; }, 30s);
    }
    bool listening() const { return ready_.load() == 1; }
    // Read without a lock. run() writes the text before it stores -1 in ready_, so it is complete
    // once the constructor has seen that value.
    const std::string &error() const { return error_; }
    ~Monitor()
    {
        // The thread sees this after its poll of at most 100 ms, or once the connection in hand is
        // done, and only then closes the held connections.
        stop_.store(true);
        thread_.join();
    }
    // run() calls this too, so it must never be called with m_ already held: the mutex is not
    // recursive.
    size_t count()
    {
        std::lock_guard lock(m_);
        return reports_.size();
    }
    std::vector<Report> reports()
    {
        std::lock_guard lock(m_);
        // Returns a copy, since the thread may add to the vector as soon as the lock is gone.
        return reports_;
    }

  private:
    void run(const kxtest::NetNs &ns, const char *address)
    {
        // A socket belongs to the namespace of the thread that creates it, so entering has to come
        // before socket(). Only this thread moves; the test's own thread stays where it was.
        if (ns.enter_thread() != 0) {
            error_ = "setns";
            ready_.store(-1);
            return;
        }
        int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        int one = 1;
        setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof(one));
        sockaddr_in a = {};
        a.sin_family = AF_INET;
        a.sin_port = htons(COMM_SERVER_PORT);
        inet_pton(AF_INET, address, &a.sin_addr);
        // Either call failing ends the thread with errno's text; the descriptor is closed here
        // because the cleanup at the end is not reached.
        if (bind(fd, reinterpret_cast<sockaddr *>(&a), sizeof(a)) != 0 || listen(fd, 8) != 0) {
            error_ = strerror(errno);
            close(fd);
            ready_.store(-1);
            return;
        }
        // Set only after listen(), so a client started once the constructor returns finds the port
        // open.
        ready_.store(1);
        auto start = std::chrono::steady_clock::now();
        while (!stop_.load()) {
            pollfd p = {fd, POLLIN, 0};
            // The short timeout brings the loop back to stop_ even when no client comes.
            if (poll(&p, 1, 100) <= 0)
                continue;
            int c = accept4(fd, nullptr, nullptr, SOCK_CLOEXEC);
            if (c < 0)
                continue;
            Report r;
            r.at_s = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
            /* the client sends its report and then waits for an answer:
             * read until nothing more comes for a while */
            uint8_t buf[8192];
            // Ends on 500 ms of silence, on the client's close or on an error. The client keeps
            // the connection open while it waits for the answer, so silence is the usual sign that
            // the report is complete.
            for (;;) {
                pollfd q = {c, POLLIN, 0};
                if (poll(&q, 1, 500) <= 0)
                    break;
                ssize_t n = recv(c, buf, sizeof(buf), 0);
                if (n <= 0)
                    break;
                r.bytes.insert(r.bytes.end(), buf, buf + n);
            }
            // The number of finished reports is the index of this connection. It cannot change in
            // between, because this thread alone adds reports and serves one connection at a time.
            size_t i = count();
            // Connections beyond the list get two bytes, so an empty list means a short answer for
            // all of them.
            size_t answer = i < answers_.size() ? answers_[i] : 2;
            // The connection stays open in held_ and its report still counts. held_ needs no lock,
            // as no other thread touches it.
            if (answer == kStall) {
                held_.push_back(c);
                std::lock_guard lock(m_);
                reports_.push_back(std::move(r));
                continue;
            }
            std::vector<uint8_t> reply(answer, 'k');
            // With 0 nothing is sent and the client sees the end of the stream. MSG_NOSIGNAL turns
            // a client that has gone into an error return instead of a SIGPIPE that would end the
            // test program.
            if (answer > 0)
                send(c, reply.data(), reply.size(), MSG_NOSIGNAL);
            // Closed before the report is added, so a test that sees the count rise knows that
            // this answer has been given.
            close(c);
            std::lock_guard lock(m_);
            reports_.push_back(std::move(r));
        }
        for (int c : held_)
            close(c);
        close(fd);
    }

    std::vector<size_t> answers_;
    std::vector<int> held_;
    std::thread thread_;
    // 0 while starting, 1 once listening, -1 when setting up failed.
    std::atomic<int> ready_{0};
    std::atomic<bool> stop_{false};
    std::string error_;
    // Guards reports_ alone.
    std::mutex m_;
    std::vector<Report> reports_;
};

/* admonitor started in the namespace with cwd as its working folder;
 * standard output and error go to files there. */
class Program {
  public:
    // Returns right after the fork, so the program may not have begun yet; tests wait for its
    // output or for a connection.
    Program(const kxtest::NetNs *ns, const std::string &cwd) : cwd_(cwd)
    {
        std::string bin = kx_bin_dir() + "/admonitor";
        pid_ = fork();
        if (pid_ == 0) {
            // Done in the child, so the test's own working folder stays as it is. _exit skips the
            // exit handlers and stdio buffers copied from the test process.
            if (chdir(cwd.c_str()) != 0)
                _exit(126);
            // The new program inherits the redirected descriptors through exec. Mode "w" empties
            // the file, so a second program in the same folder starts with no old output.
            freopen((cwd + "/out.txt").c_str(), "w", stdout);
            freopen((cwd + "/err.txt").c_str(), "w", stderr);
            if (ns != nullptr)
                execlp("ip", "ip", "netns", "exec", ns->name().c_str(), bin.c_str(), "-d", "1",
                       "-n", "x", "-s", "y", static_cast<char *>(nullptr));
            else
                execl(bin.c_str(), bin.c_str(), static_cast<char *>(nullptr));
            // Reached only if exec failed; 127 cannot be mistaken for the 0 a test waits for.
            _exit(127);
        }
    }
    ~Program() { kill_now(); }
    /* The exit status once it ended within the bound, -1 otherwise. */
    int wait_exit(std::chrono::seconds bound)
    {
        int status = -1;
        // waitpid collects the child at the moment it reports the end, so this test must not be
        // repeated after it was true.
        bool ended = kxtest::wait_until(
            [&] { return pid_ > 0 && waitpid(pid_, &status, WNOHANG) == pid_; }, bound);
        if (!ended)
            return -1;
        // The child is collected and its number may be given to another process, so kill_now must
        // not use it again.
        pid_ = -1;
        // A program ended by a signal gives -1 as well, the same as one still running.
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
    bool alive() { return pid_ > 0 && waitpid(pid_, nullptr, WNOHANG) == 0; }
    // Can be called again without effect, as the destructor does. It waits until the process is
    // gone, so the output files no longer change when a test reads them.
    void kill_now()
    {
        if (pid_ > 0) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
            pid_ = -1;
        }
    }
    std::string out() { return kxtest::read_file(cwd_ + "/out.txt"); }
    std::string err() { return kxtest::read_file(cwd_ + "/err.txt"); }

  private:
    std::string cwd_;
    pid_t pid_ = -1;
};

class Admonitor : public kxtest::BoardTest {
  protected:
    void make_segments()
    {
        shmeminfo info = {};
        // Creates the segments and lets go of them again, leaving them for the program to attach.
        // A failing ASSERT leaves this helper only, not the test that called it.
        ASSERT_NE(ui_bb_shm_start(&info), 0);
        ui_bb_shm_detach(&info);
    }
    std::string work() { return board.root(); }
};

// The top byte is widened before the shift: as an int, a byte of 0x80 or more moved up by 24 would
// not fit. The caller makes sure that four bytes follow off.
uint32_t le32(const std::vector<uint8_t> &b, size_t off)
{
    return b[off] | b[off + 1] << 8 | b[off + 2] << 16 | static_cast<uint32_t>(b[off + 3]) << 24;
}

} // namespace

TEST(AdmonitorRecord, SixCountersCountingUpFromZero)
{
    /* this process builds no other records: n counts from 0 */
    const uint32_t expected[3][6] = {{0, 11, 21, 31, 41, 51}, {1, 12, 22, 32, 42, 52}, {2, 13, 23, 33, 43, 53}};
    for (const auto &row : expected) {
        // Zeroed so that the byte at index 24 shows whether the builder wrote past its 24 bytes.
        char buf[COMM_BUFFER_SIZE] = {};
        // Six words of four bytes. The first word is n, the others n plus 11, 21, 31, 41 and 51,
        // and n grows by one with each call.
        ASSERT_EQ(_send_struct(buf), 24);
        std::vector<uint8_t> b(buf, buf + 24);
        for (size_t i = 0; i < 6; i++)
            EXPECT_EQ(le32(b, i * 4), row[i]) << "word " << i;
        EXPECT_EQ(buf[24], 0) << "nothing behind the record";
    }
    char text[16] = "";
    // The result is the length of the whole text so far; "{fcw=3}" has 7 characters.
    EXPECT_EQ(report_append_value(text, sizeof(text), "fcw", 3), 7);
    // "{speed=120}" would need 11 more, 18 in all, but 16 bytes hold 15 and the closing zero. The
    // result is the length kept, not the length wanted.
    EXPECT_EQ(report_append_value(text, sizeof(text), "speed", 120), 15) << "cut at the buffer";
    EXPECT_STREQ(text, "{fcw=3}{speed=1");
    EXPECT_EQ(report_empty_struct(text), 0);
}

TEST_F(Admonitor, ReportsOncePerConnectionCountingUpToTheAddressFromTheFile)
{
    kxtest::NetNs ns;
    KX_REQUIRE_NETNS(ns);
    make_segments();
    // Two addresses and a trailing remark: the first line must win and its text end at the blank.
    kxtest::write_file(work() + "/hostip.txt", "IP:127.0.0.1 monitoring PC\nIP:10.0.0.9\n");
    /* answers: a short one, a full buffer, none at all */
    Monitor monitor(ns, "127.0.0.1", {2, COMM_BUFFER_SIZE, 0, 2});
    // Checked before the program starts, because one refused connection would end its reporting
    // for good.
    ASSERT_TRUE(monitor.listening()) << monitor.error();
    Program program(&ns, work());
    ASSERT_TRUE(kxtest::wait_until([&] { return monitor.count() >= 4; }, 120s)) << program.out() << program.err();
    std::vector<Report> reports = monitor.reports();
    // More than four reports may have come by now. The program counts from 0 in its own process,
    // so report i must carry n = i: connection 2 brings 2, 13, 23, 33, 43, 53.
    for (size_t i = 0; i < reports.size(); i++) {
        // An ASSERT, since le32 would read past the end of a shorter report.
        ASSERT_EQ(reports[i].bytes.size(), 24u) << "connection " << i;
        const uint32_t n = static_cast<uint32_t>(i);
        const uint32_t want[6] = {n, n + 11, n + 21, n + 31, n + 41, n + 51};
        for (size_t w = 0; w < 6; w++)
            EXPECT_EQ(le32(reports[i].bytes, w * 4), want[w]) << "connection " << i << " word " << w;
    }
    // Printed for the reader and not checked, as the times depend on the machine.
    for (size_t i = 1; i < reports.size(); i++)
        printf("measured: connection %zu came %.2f s after the one before\n", i,
               reports[i].at_s - reports[i - 1].at_s);
    program.kill_now();
    std::string out = program.out();
    EXPECT_NE(out.find("270 IP:127.0.0.1 monitoring PC\n"), std::string::npos) << out;
    EXPECT_NE(out.find("target : 127.0.0.1\n"), std::string::npos) << out;
    EXPECT_NE(out.find("self->param : 127.0.0.1\n"), std::string::npos) << out;
    EXPECT_NE(out.find("send_len 24\nreceived data 2\n"), std::string::npos) << out;
    EXPECT_NE(out.find("received data 5120\n"), std::string::npos) << "a full answer is counted in full: " << out;
    EXPECT_NE(out.find("received data 0\n"), std::string::npos) << "a server closing without answer: " << out;
}

TEST_F(Admonitor, WithoutAnAddressFileTheDefaultComputerIsReported)
{
    kxtest::NetNs ns;
    KX_REQUIRE_NETNS(ns);
    // Puts the default address on the namespace's loopback, so the monitor can bind it and no
    // packet leaves the machine.
    ASSERT_EQ(ns.run(std::string("ip addr add ") + REPORT_DEFAULT_SERVER + "/32 dev lo"), 0);
    make_segments();
    kxtest::write_file(work() + "/hostip.txt.bak", "IP:127.0.0.1\n"); /* not the file's name */
    Monitor monitor(ns, REPORT_DEFAULT_SERVER, {});
    ASSERT_TRUE(monitor.listening()) << monitor.error();
    Program program(&ns, work());
    ASSERT_TRUE(kxtest::wait_until([&] { return monitor.count() >= 1; }, 120s)) << program.out() << program.err();
    EXPECT_EQ(monitor.reports()[0].bytes.size(), 24u);
    program.kill_now();
    // The target line appears when an address was taken from the file, so its absence shows that
    // the default was used.
    EXPECT_EQ(program.out().find("target"), std::string::npos) << "no file, no target line";

    /* a FIFO under the file's name is not waited on: the default it is */
    ASSERT_EQ(mkfifo((work() + "/hostip.txt").c_str(), 0600), 0);
    Program again(&ns, work());
    ASSERT_TRUE(kxtest::wait_until([&] { return monitor.count() >= 2; }, 120s)) << again.out() << again.err();
    again.kill_now();
    EXPECT_EQ(again.out().find("target"), std::string::npos) << again.out();
}

TEST_F(Admonitor, RefusedConnectionEndsReportingButNotTheProgram)
{
    kxtest::NetNs ns;
    KX_REQUIRE_NETNS(ns);
    make_segments();
    kxtest::write_file(work() + "/hostip.txt", "IP:127.0.0.1\n");
    Program program(&ns, work()); /* nobody listens */
    // Waits for the prefix alone, so another error shows up at once in the next check and not as a
    // timeout.
    ASSERT_TRUE(kxtest::wait_until([&] { return program.err().find("connect: ") != std::string::npos; }, 120s))
        << program.out() << program.err();
    EXPECT_NE(program.err().find("connect: Connection refused"), std::string::npos) << program.err();
    // Gives a program that would end shortly after the error the time to do so, before alive() is
    // asked.
    std::this_thread::sleep_for(1500ms);
    EXPECT_TRUE(program.alive()) << "the program sleeps on until its three days are over";
    EXPECT_EQ(program.out().find("send_len"), std::string::npos);
}

TEST_F(Admonitor, AStalledComputerEndsReportingLikeAClosedOne)
{
    kxtest::NetNs ns;
    KX_REQUIRE_NETNS(ns);
    make_segments();
    kxtest::write_file(work() + "/hostip.txt", "IP:127.0.0.1\n");
    /* accepts, takes the report, never answers */
    Monitor monitor(ns, "127.0.0.1", {Monitor::kStall, Monitor::kStall});
    // The port must be open first, or this would test a refused connection instead.
    ASSERT_TRUE(monitor.listening()) << monitor.error();
    Program program(&ns, work());
    ASSERT_TRUE(kxtest::wait_until([&] { return program.err().find("recv: ") != std::string::npos; }, 120s))
        << program.out() << program.err();
    EXPECT_NE(program.err().find("recv: no progress from the monitoring computer within 10 s"),
              std::string::npos)
        << program.err();
    EXPECT_TRUE(program.alive()) << "the program sleeps on until its three days are over";
    EXPECT_EQ(monitor.count(), 1u) << "no report after the stalled one";

    /* the final join returns although the computer still says nothing */
    ThreadStruct *client = comm_setcallback(comm_create("127.0.0.1"), _send_struct);
    ASSERT_NE(client, nullptr);
    // Stays -1 when the namespace could not be entered, so the check behind the join catches that
    // too.
    int started = -1;
    // A new thread starts in the namespace of the one that creates it, so the client is started
    // from a helper thread that has entered. The join makes started safe to read afterwards.
    std::thread([&] { /* the client's thread is born in the namespace */
        if (ns.enter_thread() == 0)
            started = comm_start(client);
    }).join();
    ASSERT_EQ(started, 0);
    // This is the second connection, so it meets the second kStall.
    ASSERT_TRUE(kxtest::wait_until([&] { return monitor.count() >= 2; }, 120s));
    // Shared with the detached thread and not a local: if comm_destroy hangs, that thread outlives
    // the test and still needs a valid flag.
    auto joined = std::make_shared<std::atomic<bool>>(false);
    // Detached, because joining it would hang the test along with comm_destroy instead of letting
    // the bound below fail it.
    std::thread([client, joined] {
        comm_destroy(client);
        joined->store(true);
    }).detach();
    EXPECT_TRUE(kxtest::wait_until([&] { return joined->load(); }, 120s)) << "comm_destroy never returned";
}

TEST_F(Admonitor, WithoutSharedMemoryNothingIsSent)
{
    Program program(nullptr, work()); /* this board has no segments */
    EXPECT_EQ(program.wait_exit(120s), 0);
    // Compares the whole output, so any further line would fail; the text ends without a line
    // break.
    EXPECT_EQ(program.out(), "g_pSharedMemory not attached!!!!!!!!!!!!!!!!!!!!!!");
}

/* ---- printers ------------------------------------------------------------------ */

class Printers : public ::testing::Test {
  protected:
    void SetUp() override
    {
        // On the heap: the segment has 3226756 bytes, a large part of a usual stack.
        segment_ = std::make_unique<ShmMainSegment>();
        memset(segment_.get(), 0, sizeof(ShmMainSegment));
    }
    // The segment is freed with the fixture, so the pointer must not stay behind for the next
    // test.
    void TearDown() override { g_pSharedMemory = nullptr; }
    // Does the part of _attach_memory that the printers need. main opens the segment, so the
    // status record is found behind it as in real shared memory. Tests of the unattached case
    // leave this out.
    void attach() { g_pSharedMemory = &segment_->main; }
    std::string golden(const char *name)
    {
        return kxtest::read_file(std::string(ADMONITOR_GOLDEN_DIR) + "/" + name);
    }
    std::unique_ptr<ShmMainSegment> segment_;
};

// The fields get mostly different values, so a line printed from the wrong offset differs from the
// golden text.
TEST_F(Printers, ShareMemoryPrintersMatchTheirGoldenText)
{
    attach();
    MAIN_DATA &m = segment_->main;
    m.tInWiper = 1;
    m.tInTurnL = 1;
    m.tLdw_DetectL = 2;
    m.tLdw_DetectR = 3;
    m.tLdw_WarningR = 1;
    m.uG2g_Status = 4;
    m.uFcw_Status = 5;
    m.uFcw_TTCms = 1800;
    ShmMsgInfo &f = segment_->msg;
    f.bIsAdasRun = 1;
    f.bIsStartedDvr = 1;
    f.bHmwWarn = 2;
    f.bFcwWarn = 3;
    // Shows up in two lines, as bPdWarn is listed twice.
    f.bPdWarn = 7;
    f.bLdwRightWarn = 1;
    f.bFcwOn = 1;
    f.bLdwOn = 1;
    f.bPdOn = 255;
    testing::internal::CaptureStdout();
    // Supplies the speed the two sections below print; uInVss is not set directly.
    EXPECT_EQ(Set_Vss(70), 70);
    adas_show_textrack();
    adas_show_sharemsg();
    adas_show_dit();
    // 65536 + 95 is 65631, which leaves 95 in 16 bits. It comes after the sections, so they still
    // show 70.
    EXPECT_EQ(Set_Vss(65536 + 95), 95) << "only the low 16 bits";
    show_struct_size();
    // g_printf goes through stdio, so the lines may still sit in its buffer when the capture is
    // read.
    fflush(stdout);
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(out, golden("shared_state.golden"));
    size_t flag_lines = 0;
    for (size_t at = out.find("pShmMsgInfo->"); at != std::string::npos; at = out.find("pShmMsgInfo->", at + 1))
        flag_lines++;
    EXPECT_EQ(flag_lines, 21u + 4u) << "21 flags of the status record, 4 of the DIT section";
}

TEST_F(Printers, NeverLoadedSetupsPrintAsZeros)
{
    // attach() is not called, so the three shared-memory printers must add nothing to the setup
    // text.
    testing::internal::CaptureStdout();
    adas_show_setup();
    adas_show_sharemsg(); /* not attached: nothing */
    adas_show_textrack();
    adas_show_dit();
    fflush(stdout);
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(out, golden("setup_zero.golden"));
}

TEST_F(Printers, SetupValuesKeepTheirSignAndTextsTheirBounds)
{
    memcpy(adas_stMsetup.bSign, "MFT", 3);
    adas_stMsetup.bChkSum = 0xA5;
    adas_stMsetup.uAccBaseZ = -980;
    // Copies 16 of the literal's 24 characters and so fills the field to its last byte without a
    // zero.
    memcpy(adas_stMsetup.bName, "0123456789ABCDEFoverflow", 16); /* no zero inside */
    strcpy(adas_stMsetup.bFWVersion, "1.2.3");
    memcpy(adas_stUsetup.bSign, "HLX", 3);
    adas_stUsetup.usLen = 220;
    adas_stUsetup.sDeviceVanishX = -12;
    adas_stUsetup.usInstall_CarWidth = 180;
    adas_stUsetup.usTimeZone = 9;
    adas_stUsetup.usPd_On = 1; /* never printed */
    // Would print as -1 if the field were read as signed.
    adas_stUsetup.tar_h = 65535;
    testing::internal::CaptureStdout();
    adas_show_setup();
    fflush(stdout);
    std::string out = testing::internal::GetCapturedStdout();
    // Cleared before the checks, as the copies are globals and the test for zeros may run later in
    // the same process.
    adas_stMsetup = {};
    adas_stUsetup = {};
    EXPECT_NE(out.find("[ADAS] adas_stMsetup.bSign -> MFT\n"), std::string::npos) << out;
    EXPECT_NE(out.find("[ADAS] adas_stMsetup.bChkSum -> 0xa5\n"), std::string::npos);
    EXPECT_NE(out.find("[ADAS] adas_stMsetup.uAccBaseZ -> -980\n"), std::string::npos);
    EXPECT_NE(out.find("[ADAS] adas_stMsetup.bName -> 0123456789ABCDEF\n"), std::string::npos) << out;
    EXPECT_NE(out.find("[ADAS] adas_stMsetup.bFWVersion -> 1.2.3\n"), std::string::npos);
    EXPECT_NE(out.find("[ADAS] adas_stUsetup.sDeviceVanishX -> -12\n"), std::string::npos);
    EXPECT_NE(out.find("[ADAS] adas_stUsetup.usCarWidth -> 180\n"), std::string::npos);
    EXPECT_NE(out.find("[ADAS] adas_stUsetup.tar_h -> 65535\r\n"), std::string::npos);
    EXPECT_EQ(out.find("usPd_On"), std::string::npos);
    EXPECT_EQ(out.find("usVssPriority"), std::string::npos);
}

TEST(PrintersDeath, SpeedWriterNeedsTheSharedMemory)
{
    g_pSharedMemory = nullptr;
    // Runs in a child process, so the abort does not end the tests; the text is looked for in the
    // child's standard error.
    EXPECT_DEATH(Set_Vss(50), "Set_Vss");
}

TEST(PrintersSys, PageSize)
{
    testing::internal::CaptureStdout();
    long page = show_sysinfo();
    fflush(stdout);
    EXPECT_EQ(page, sysconf(_SC_PAGESIZE));
    // The line needs no shared memory, and the blank before the line break belongs to it.
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "[ADAS] system page size " + std::to_string(page) + " \n");
}
