/*
 * board_root_test.cpp - the leases of live boards (their ranges of host
 * ids, System V key offsets and host cores): only the host's root takes
 * one, wherever it runs.
 */
#include "board_guest.h"
#include "board_ns.h"
#include "board_root.h"
#include "kx_board.h"
#include "kx_test.h"

#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <functional>
#include <grp.h>
#include <sched.h>
#include <set>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

/* Holds the lease of an offset, as another live run would; the descriptor,
 * or -errno. */
int hold_offset(long offset)
{
    std::string why;
    return kx_lease_take("ipc", offset >> 16, why);
}

} // namespace

TEST(IpcOffset, AnOffsetHeldByALiveRunIsNeverHandedOut)
{
    // Another run whose pid falls on the same offset holds it: the search
    // moves on instead of sharing (and later removing) its objects.
    long mine = (getpid() % 0x7FFE + 1) << 16;
    int other = hold_offset(mine);
    ASSERT_GE(other, 0);

    long got = kx_ipc_offset_acquire();
    ASSERT_GT(got, 0);
    EXPECT_NE(got, mine);
    EXPECT_EQ(kx_ipc_offset_acquire(), got) << "a process holds one offset";

    // Letting go frees the offset for the next run.
    kx_ipc_offset_release();
    int again = hold_offset(got);
    EXPECT_GE(again, 0);
    close(again);
    close(other);
}

TEST(IpcOffset, ARunKilledHoldsNothingAndLeavesNoFile)
{
    int report[2];
    ASSERT_EQ(pipe(report), 0);
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        long offset = kx_ipc_offset_acquire();
        (void)!write(report[1], &offset, sizeof(offset));
        pause(); /* killed while holding it */
        _exit(0);
    }
    long offset = 0;
    ASSERT_EQ(read(report[0], &offset, sizeof(offset)), static_cast<ssize_t>(sizeof(offset)));
    ASSERT_GT(offset, 0);
    EXPECT_LT(hold_offset(offset), 0) << "held while the run lives";
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
    int fd = hold_offset(offset);
    EXPECT_GE(fd, 0) << "free once the run is gone";
    close(fd);
    /* a run's lease is a lock in the kind's file, no file of its own */
    for (const auto &e : std::filesystem::directory_iterator(kx_lease_folder))
        EXPECT_TRUE(e.path().filename() == "ipc" || e.path().filename() == "cores" || e.path().filename() == "ids")
            << e.path();
    close(report[0]);
    close(report[1]);
}

TEST(IpcOffset, LiveRunsHoldDistinctOffsets)
{
    constexpr int kRuns = 8;
    int report[2], hold[2];
    ASSERT_EQ(pipe(report), 0);
    ASSERT_EQ(pipe(hold), 0);
    std::vector<pid_t> pids;
    for (int i = 0; i < kRuns; i++) {
        pid_t pid = fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            close(hold[1]);
            close(report[0]);
            long offset = kx_ipc_offset_acquire();
            (void)!write(report[1], &offset, sizeof(offset));
            char c;
            (void)!read(hold[0], &c, 1); /* held until the parent has seen all: EOF */
            kx_ipc_offset_release();
            _exit(0);
        }
        pids.push_back(pid);
    }
    std::set<long> offsets;
    for (int i = 0; i < kRuns; i++) {
        long offset = 0;
        ASSERT_EQ(read(report[0], &offset, sizeof(offset)), static_cast<ssize_t>(sizeof(offset)));
        EXPECT_GT(offset, 0);
        offsets.insert(offset);
    }
    close(hold[1]); /* every child's read ends */
    for (pid_t pid : pids) {
        int status = 0;
        waitpid(pid, &status, 0);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    }
    EXPECT_EQ(offsets.size(), static_cast<size_t>(kRuns));
    for (long offset : offsets) {
        int fd = hold_offset(offset);
        EXPECT_GE(fd, 0) << "offset " << offset << " let go";
        close(fd);
    }
    close(report[0]);
    close(report[1]);
    close(hold[0]);
}

namespace {

using kxtest::in_child;

int allowed_cpus()
{
    cpu_set_t set;
    return sched_getaffinity(0, sizeof(set), &set) == 0 ? CPU_COUNT(&set) : 0;
}

bool overlap(const std::string &a, const std::string &b)
{
    cpu_set_t x, y, both;
    kx_cpu_list_parse(a, x);
    kx_cpu_list_parse(b, y);
    CPU_AND(&both, &x, &y);
    return CPU_COUNT(&both) != 0;
}

} // namespace

/* Boards with a lease folder of their own, so that boards elsewhere on the
 * host take no part. Each board is a process; exit codes tell what went
 * wrong. */
TEST(BoardCores, LiveBoardsNeverShareACore)
{
    if (allowed_cpus() < 2)
        GTEST_SKIP() << "one usable core: no board can have two";
    if (!kxtest::in_own_process())
        return;
    std::string why;
    ASSERT_TRUE(kxtest::own_leases(&why)) << why;
    int rc = in_child([] {
        std::string err;
        if (!kx_board_cores_take("auto", err) || kx_board_cores_held().empty())
            return 1;
        const std::string mine = kx_board_cores_held();
        if (getenv("KX_CORES") == nullptr || mine != getenv("KX_CORES"))
            return 2;
        cpu_set_t set;
        if (!kx_cpu_list_parse(mine, set) || CPU_COUNT(&set) != kx_board_core_count)
            return 3;
        if (kx_board_cores_take("auto", err))
            return 4; /* one set per process */
        /* a second board: refused the first one's cores, one by one too;
         * given others, or none when no two are free */
        int second = in_child([&] {
            kx_board_cores_release(); /* the copies forking left: the first board still holds them */
            std::string e;
            if (kx_board_cores_take(mine, e) || !kx_board_cores_held().empty() || e.empty())
                return 5;
            if (kx_board_cores_take(mine.substr(0, mine.find_first_of(",-")), e))
                return 6;
            if (!kx_board_cores_take("auto", e))
                return 7;
            const std::string other = kx_board_cores_held();
            if (overlap(mine, other))
                return 8;
            if (other.empty() && allowed_cpus() >= 2 * kx_board_core_count)
                return 9;
            return 0;
        });
        if (second != 0)
            return second;
        /* a board that dies holds nothing: its cores can be taken again */
        kx_board_cores_release();
        if (getenv("KX_CORES") != nullptr)
            return 10;
        int crashed = in_child([&] {
            std::string e;
            if (!kx_board_cores_take(mine, e))
                return 11;
            raise(SIGKILL);
            return 12;
        });
        if (crashed != 100)
            return crashed;
        if (!kx_board_cores_take(mine, err) || kx_board_cores_held() != mine)
            return 13;
        return 0;
    });
    EXPECT_EQ(rc, 0) << "see the step numbers in the test";
}

TEST(BoardCores, WrongListsAreRefusedWithAReason)
{
    int rc = in_child([] {
        cpu_set_t allowed;
        sched_getaffinity(0, sizeof(allowed), &allowed);
        std::string unusable;
        for (int cpu = 0; cpu < CPU_SETSIZE && unusable.empty(); cpu++)
            if (!CPU_ISSET(cpu, &allowed))
                unusable = std::to_string(cpu);
        for (const std::string &list : {std::string("two"), std::string("1,"), unusable}) {
            std::string err;
            if (kx_board_cores_take(list, err) || err.empty() || !kx_board_cores_held().empty() ||
                getenv("KX_CORES") != nullptr)
                return 1;
        }
        return 0;
    });
    EXPECT_EQ(rc, 0);
}

/* ---- leases: the host's root's alone ---------------------------------------- */

namespace {

/* Becomes the host's user nobody, every id and no group of root's. */
bool become_nobody()
{
    return setgroups(0, nullptr) == 0 && setresgid(65534, 65534, 65534) == 0 && setresuid(65534, 65534, 65534) == 0;
}

/* Binds an abstract socket name, as live boards once held their leases:
 * true when bound (the descriptor is kept open). */
bool bind_abstract_name(const std::string &name)
{
    const int fd = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    memcpy(addr.sun_path + 1, name.data(), name.size());
    const auto len = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + name.size());
    return fd >= 0 && bind(fd, reinterpret_cast<const sockaddr *>(&addr), len) == 0;
}

/* The index of a range of the pool, for its lease. */
long range_index(uid_t first)
{
    return static_cast<long>((first - kBoardIdPoolFirst) / kBoardIdCount);
}

} // namespace

/* The lease folder is made root's alone; one that is not as it must be, or
 * a file in it that is not, is refused with why, never used: another user
 * could take or hold every lease there. A user other than root takes none. */
TEST(Leases, TheFolderAndItsFilesAreRootsAlone)
{
    if (!kxtest::in_own_process())
        return;
    std::string why;
    ASSERT_TRUE(kxtest::own_mount_namespace(&why)) << why;
    /* a host whose folder above the leases holds nothing yet */
    const std::string folder = kx_lease_folder, above = std::filesystem::path(folder).parent_path();
    ASSERT_EQ(mount("run", above.c_str(), "tmpfs", 0, "mode=0755,size=1m"), 0) << strerror(errno);
    kx_leases_keep_to_mount_namespace();
    int fd = kx_lease_take("ids", 5, why);
    ASSERT_GE(fd, 0) << why;
    struct stat st;
    ASSERT_EQ(lstat(folder.c_str(), &st), 0);
    EXPECT_TRUE(S_ISDIR(st.st_mode) && st.st_uid == 0 && (st.st_mode & 07777) == 0700) << std::oct << st.st_mode;
    ASSERT_EQ(lstat((folder + "/ids").c_str(), &st), 0);
    EXPECT_TRUE(S_ISREG(st.st_mode) && st.st_uid == 0 && (st.st_mode & 07777) == 0600) << std::oct << st.st_mode;
    EXPECT_EQ(kx_lease_take("ids", 5, why), -EAGAIN) << "held";
    const int other = kx_lease_take("ids", 6, why);
    EXPECT_GE(other, 0) << "another lease of the kind is free: " << why;
    close(other);

    /* another user takes none, and is told why */
    const int rc = kxtest::in_child([] {
        if (!become_nobody())
            return 10;
        std::string why;
        const int fd = kx_lease_take("ids", 7, why);
        if (fd >= 0 || fd == -EAGAIN || why.find(kx_lease_folder) == std::string::npos ||
            why.find("only the host's root takes a lease") == std::string::npos)
            return 1;
        BoardIds ids;
        if (board_ids_take(ids, why) || why.find(kx_lease_folder) == std::string::npos ||
            why.find("live boards hold every one") != std::string::npos)
            return 2;
        if (kx_board_cores_take("auto", why) || !kx_board_cores_held().empty())
            return 3;
        const long offset = kx_ipc_offset_acquire();
        return offset < 0 && offset != -EBUSY ? 0 : 4;
    });
    EXPECT_EQ(rc, 0) << "1: took a lease, 2: the ids, 3: cores, 4: an offset; 10: set-up";

    const std::string file = folder + "/ids", moved = above + "/moved";
    auto shell = [](const std::string &cmd) { ASSERT_EQ(kxtest::run_command(cmd), 0) << cmd; };
    struct Case {
        const char *what;
        std::function<void()> change, undo;
        const char *says;
    };
    const Case cases[] = {
        {"the folder is nobody's", [&] { shell("chown 65534 " + folder); }, [&] { shell("chown 0 " + folder); },
         "belongs to uid 65534, not to root"},
        {"the folder is writable by all", [&] { shell("chmod 0777 " + folder); }, [&] { shell("chmod 0700 " + folder); },
         "has mode 0777: others than root may write it"},
        {"the folder is writable by its group", [&] { shell("chmod 0770 " + folder); },
         [&] { shell("chmod 0700 " + folder); }, "has mode 0770: others than root may write it"},
        {"the folder is a link to a folder of root's", [&] { shell("mv " + folder + " " + moved + " && ln -s " + moved + " " + folder); },
         [&] { shell("rm " + folder + " && mv " + moved + " " + folder); }, "it is not a folder but a link"},
        {"the kind's file is a link", [&] { shell("mv " + file + " " + moved + " && ln -s " + moved + " " + file); },
         [&] { shell("rm " + file + " && mv " + moved + " " + file); }, "ids (the leases of live boards): it is a link"},
        {"the kind's file is a FIFO", [&] { shell("mv " + file + " " + moved + " && mkfifo -m 0600 " + file); },
         [&] { shell("rm " + file + " && mv " + moved + " " + file); }, "not a regular file"},
        {"the kind's file may be read by all", [&] { shell("chmod 0644 " + file); }, [&] { shell("chmod 0600 " + file); },
         "is not root's own file of mode 0600"},
        {"the kind's file is nobody's", [&] { shell("chown 65534 " + file); }, [&] { shell("chown 0 " + file); },
         "is not root's own file of mode 0600"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        c.change();
        why.clear();
        const int refused = kx_lease_take("ids", 8, why);
        EXPECT_TRUE(refused < 0 && refused != -EAGAIN) << refused;
        EXPECT_NE(why.find(c.says), std::string::npos) << why;
        c.undo();
        const int again = kx_lease_take("ids", 8, why);
        EXPECT_GE(again, 0) << "as it must be again: " << why;
        close(again);
    }
    EXPECT_EQ(kx_lease_take("ids", 5, why), -EAGAIN) << "still held through it all";
    close(fd);
    fd = kx_lease_take("ids", 5, why);
    EXPECT_GE(fd, 0) << "free once let go: " << why;
    close(fd);
}

/* Names another user binds where live boards once held their leases (the
 * abstract socket names of every range of ids, every core, the offsets)
 * change nothing: the boards take their ranges, cores and offsets. */
TEST(Leases, NamesAnotherUserBindsChangeNothing)
{
    if (!kxtest::in_own_process())
        return;
    std::string why;
    ASSERT_TRUE(kxtest::own_leases(&why)) << why;
    /* the names are bound in a network namespace of the test's own (the
     * host's own boards never see them), which the boards share */
    ASSERT_EQ(unshare(CLONE_NEWNET), 0) << strerror(errno);
    const long my_slot = getpid() % 0x7FFE + 1;
    int bound[2], hold[2];
    ASSERT_EQ(pipe(bound), 0);
    ASSERT_EQ(pipe(hold), 0);
    const pid_t user = fork();
    ASSERT_GE(user, 0);
    if (user == 0) {
        close(hold[1]);
        rlimit files{};
        getrlimit(RLIMIT_NOFILE, &files);
        files.rlim_cur = files.rlim_max;
        setrlimit(RLIMIT_NOFILE, &files);
        char c = 'b';
        if (!become_nobody())
            c = 'u';
        for (int n = 0; c == 'b' && n < kBoardIdRanges; n++)
            c = bind_abstract_name("kx-ids." + std::to_string(n)) ? c : 'i';
        for (int cpu = 0; c == 'b' && cpu < allowed_cpus(); cpu++)
            c = bind_abstract_name("kx-core." + std::to_string(cpu)) ? c : 'c';
        for (long slot = my_slot; c == 'b' && slot < my_slot + 16; slot++)
            c = bind_abstract_name("kx-ipc." + std::to_string((slot - 1) % 0x7FFE + 1)) ? c : 'o';
        (void)!write(bound[1], &c, 1);
        (void)!read(hold[0], &c, 1); /* the names held until the test is done: EOF */
        _exit(0);
    }
    char c = 0;
    ASSERT_EQ(read(bound[0], &c, 1), 1);
    ASSERT_EQ(c, 'b') << "u: become nobody, i, c, o: bind a range's, a core's, an offset's name";
    BoardIds ids;
    EXPECT_TRUE(board_ids_take(ids, why)) << why;
    EXPECT_TRUE(board_ids_in_pool(ids.first));
    EXPECT_TRUE(kx_board_cores_take("auto", why)) << why;
    if (allowed_cpus() >= kx_board_core_count) {
        EXPECT_NE(kx_board_cores_held(), "") << "the first free cores are taken";
    }
    EXPECT_EQ(kx_ipc_offset_acquire(), my_slot << 16) << "the offset the search starts from";
    kx_ipc_offset_release();
    kx_board_cores_release();
    board_ids_release(ids);
    close(hold[1]);
    waitpid(user, nullptr, 0);
}

/* A board in a network namespace of its own (as every board's launcher
 * could be started in) holds its leases for the whole host: another sees
 * them held, and takes them once that board is gone. */
TEST(Leases, ALeaseHeldFromAnotherNetworkNamespaceIsSeen)
{
    if (!kxtest::in_own_process())
        return;
    std::string why;
    ASSERT_TRUE(kxtest::own_leases(&why)) << why;
    struct Held {
        uid_t first;
        long offset;
        char cores[64];
    };
    int report[2], hold[2];
    ASSERT_EQ(pipe(report), 0);
    ASSERT_EQ(pipe(hold), 0);
    const pid_t board = fork();
    ASSERT_GE(board, 0);
    if (board == 0) {
        close(hold[1]);
        Held held{};
        std::string e;
        BoardIds ids;
        if (unshare(CLONE_NEWNET) == 0 && board_ids_take(ids, e) && kx_board_cores_take("auto", e)) {
            held.first = ids.first;
            held.offset = kx_ipc_offset_acquire();
            snprintf(held.cores, sizeof held.cores, "%s", kx_board_cores_held().c_str());
        }
        (void)!write(report[1], &held, sizeof held);
        char c;
        (void)!read(hold[0], &c, 1);
        _exit(0); /* gone without letting anything go */
    }
    Held held{};
    ASSERT_EQ(read(report[0], &held, sizeof held), static_cast<ssize_t>(sizeof held));
    ASSERT_NE(held.first, 0u) << "the board in its own network namespace took its range and cores";
    ASSERT_GT(held.offset, 0);
    const std::string cores = held.cores;

    BoardIds ids;
    ASSERT_TRUE(board_ids_take(ids, why)) << why;
    EXPECT_NE(ids.first, held.first) << "the other board's range is held";
    board_ids_release(ids);
    EXPECT_EQ(kx_lease_take("ids", range_index(held.first), why), -EAGAIN);
    EXPECT_EQ(hold_offset(held.offset), -EAGAIN);
    if (!cores.empty()) {
        EXPECT_FALSE(kx_board_cores_take(cores, why));
        EXPECT_NE(why.find("is held by another live board"), std::string::npos) << why;
    }

    close(hold[1]);
    ASSERT_EQ(waitpid(board, nullptr, 0), board);
    ASSERT_TRUE(board_ids_take(ids, why)) << why;
    EXPECT_EQ(ids.first, held.first) << "free once that board is gone";
    board_ids_release(ids);
    const int offset = hold_offset(held.offset);
    EXPECT_GE(offset, 0);
    close(offset);
    if (!cores.empty()) {
        EXPECT_TRUE(kx_board_cores_take(cores, why)) << why;
        kx_board_cores_release();
    }
}

/* A board whose launcher has a /run of its own (a mount namespace with a
 * tmpfs there) still sees the leases the host's boards hold, through the
 * root of the init of the PID namespace it shares, and takes others: here
 * the init is the test's own, pid 1 of a PID namespace made for it, whose
 * /run is a folder of the test's. A launcher in a PID namespace of its own
 * cannot reach that init: it takes its leases in its own /run, and says so. */
TEST(Leases, ALeaseHeldOnTheHostIsSeenFromAMountNamespaceWithARunOfItsOwn)
{
    if (!kxtest::in_own_process())
        return;
    std::string why;
    ASSERT_TRUE(kxtest::own_mount_namespace(&why)) << why;
    ASSERT_EQ(mount("run", "/run", "tmpfs", 0, "mode=0755,size=1m"), 0) << strerror(errno);
    /* a /run of the process's own, in a mount namespace of its own */
    auto own_run = [] {
        std::string e;
        return board_ns_private_mounts(e) && mount("own-run", "/run", "tmpfs", 0, "mode=0755,size=1m") == 0;
    };
    auto is_host_wide = [] {
        std::string e;
        return kx_leases_host_wide(e);
    };
    const int rc = kxtest::in_child([&] {
        std::string e;
        if (unshare(CLONE_NEWPID) != 0 || !board_ns_private_mounts(e))
            return 20;
        /* the host's init: pid 1 of its PID namespace, with its /proc */
        return kxtest::in_child([&] {
            if (getpid() != 1 || mount("proc", "/proc", "proc", MS_NOSUID | MS_NODEV | MS_NOEXEC, nullptr) != 0)
                return 21;
            std::string why_here;
            BoardIds held;
            if (!is_host_wide() || !board_ids_take(held, why_here) || access("/run/kxsim/ids", F_OK) != 0)
                return 1;
            const bool two_sets = allowed_cpus() >= 2 * kx_board_core_count;
            if (two_sets && (!kx_board_cores_take("auto", why_here) || kx_board_cores_held().empty()))
                return 2;
            const std::string held_cores = kx_board_cores_held();
            /* a launcher with a /run of its own */
            const int seen = kxtest::in_child([&] {
                kx_board_cores_release(); /* the copies forking left: the init still holds them */
                std::string w;
                if (!own_run() || !is_host_wide())
                    return 3;
                if (kx_lease_take("ids", range_index(held.first), w) != -EAGAIN)
                    return 4;
                BoardIds mine;
                if (!board_ids_take(mine, w) || mine.first == held.first)
                    return 5;
                if (two_sets && (!kx_board_cores_take("auto", w) || kx_board_cores_held().empty() ||
                                 overlap(kx_board_cores_held(), held_cores)))
                    return 6;
                return access("/run/kxsim", F_OK) != 0 && errno == ENOENT ? 0 : 7;
            });
            if (seen != 0)
                return seen;
            /* a launcher in a PID namespace of its own and a /run of its own:
             * its leases are its /run's, and it is told so */
            const int apart = kxtest::in_child([&] {
                if (unshare(CLONE_NEWPID) != 0)
                    return 22;
                return kxtest::in_child([&] {
                    std::string w;
                    if (!own_run() || kx_leases_host_wide(w) ||
                        w.find("taken in /run/kxsim of this mount namespace, not surely the host's: it runs in a "
                               "PID namespace other than that of /proc/1") == std::string::npos)
                        return 8;
                    const int fd = kx_lease_take("ids", range_index(held.first), w);
                    return fd >= 0 && access("/run/kxsim/ids", F_OK) == 0 ? 0 : 9;
                });
            });
            if (apart != 0)
                return apart;
            /* the host's leases as the init left them: its own still held */
            if (kx_lease_take("ids", range_index(held.first), why_here) != -EAGAIN)
                return 10;
            return 0;
        });
    });
    EXPECT_EQ(rc, 0) << "1, 2: the init took its range and cores; 3 to 7: a launcher with a /run of its own saw "
                        "them held and took others (3 host-wide, 4 the range seen, 5 another range, 6 other cores, "
                        "7 nothing in its own /run); 8, 9: one in a PID namespace of its own said so and took its "
                        "own; 10: the init's held still; 20 to 22: set-up";
}
