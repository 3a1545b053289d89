/*
 * kx_test.cpp - a fresh board for each test case.
 */
#include "kx_test.h"

#include "board_guest.h"
#include "board_images.h"
#include "board_ns.h"
#include "board_root.h"
#include "kx_board.h"
#include "kx/unique_fd.h"
#include "process.h"
#include "kx/sys_msg.h"
#include "kx/ipc_keys.h"

#include <algorithm>
#include <atomic>
#include <climits>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <map>
#include <sstream>
#include <sys/fsuid.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/msg.h>
#include <sys/wait.h>
#include <thread>
#include <vector>
#include <unistd.h>

namespace kxtest {

namespace {

/* Folders of this process not yet removed, for a process that ends through
 * exit() without running the destructors (a death test's child). A child
 * forked by a test shares them with its parent and must leave them alone. */
std::mutex g_dirs_lock;
std::map<std::string, pid_t> g_dirs; /* folder -> the process that made it */
int g_boards = 0; /* live BoardRoots: the key offset is held while any is */
// The process that last made a board. A forked child inherits the count above but not this id,
// which keeps its exit from removing the parent's queues and key offset.
pid_t g_boards_owner = 0;

bool keep_requested()
{
    return getenv("KX_KEEP_ROOT") != nullptr;
}

// Runs from exit(). Destructors that ran have already taken their folders out of g_dirs, so only
// what was skipped is left here.
void remove_left_dirs()
{
    std::lock_guard<std::mutex> lock(g_dirs_lock);
    if (!keep_requested())
        for (const auto &[dir, owner] : g_dirs)
            if (owner == getpid()) {
                std::error_code ec;
                std::filesystem::remove_all(dir, ec);
            }
    g_dirs.clear();
    // A count above zero means that leave() did not run for some board. The IPC objects go before
    // the offset, while their keys are still held by this process.
    if (g_boards > 0 && g_boards_owner == getpid()) {
        kx_board_remove_ipc();
        kx_ipc_offset_release();
    }
}

/* Kills every process started on the board rooted at root and still
 * running: the programs a test started and those they started in turn (a
 * log daemon the command server restarted). */
void kill_board_processes(const std::string &root)
{
    for (pid_t pid : kxtest::board_processes(root))
        kill(pid, SIGKILL);
}

} // namespace

ScratchDir::ScratchDir(const char *stem)
{
    const char *tmp = getenv("TMPDIR");
    // mkdtemp() replaces the six X in the string's own buffer: "/tmp/kxroot.XXXXXX" turns into the
    // real name.
    std::string tmpl = std::string(tmp != nullptr ? tmp : "/tmp") + "/" + stem + ".XXXXXX";
    char *made = mkdtemp(tmpl.data());
    if (made == nullptr)
        throw std::runtime_error("mkdtemp " + tmpl + ": " + strerror(errno));
    path_ = made;
    std::lock_guard<std::mutex> lock(g_dirs_lock);
    // One handler serves all folders; the lock taken above guards this flag too. Exit handlers run
    // in reverse order of registration, so with g_dirs built by now, the handler runs before
    // g_dirs is destroyed.
    static bool registered = false;
    if (!registered) {
        atexit(remove_left_dirs);
        registered = true;
    }
    g_dirs[path_] = getpid();
}

ScratchDir::~ScratchDir()
{
    board_view_close_all(); /* never removed through a view of the images */
    {
        std::lock_guard<std::mutex> lock(g_dirs_lock);
        // Done before the choice to keep the folder: once out of the list, a kept folder is not
        // removed by the exit handler either.
        g_dirs.erase(path_);
    }
    // Null when the object goes outside a running test; the folder then counts as not failed.
    const auto *test = ::testing::UnitTest::GetInstance()->current_test_info();
    bool failed = test != nullptr && test->result()->Failed();
    if (failed || keep_requested()) {
        fprintf(stderr, "kxtest: %s kept%s\n", path_.c_str(),
                failed ? " (the test failed)" : "");
        return;
    }
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
}

BoardRoot::BoardRoot(const char *cores) : dir_("kxroot")
{
    // Nothing is counted yet, so a failure here has only the folder to undo, and dir_, being a
    // finished member, does that as the exception passes.
    long offset = kx_ipc_offset_acquire();
    if (offset < 0)
        throw std::runtime_error(std::string("no free System V key offset: ") + strerror(static_cast<int>(-offset)));
    {
        std::lock_guard<std::mutex> lock(g_dirs_lock);
        // Counted before the steps that can fail, since leave() lowers the count again and gives
        // up the offset when it reaches zero.
        g_boards++;
        g_boards_owner = getpid();
    }
    // Set in this process's environment, so that the programs a test starts inherit the root and
    // the key offset.
    setenv("KX_ROOT", root().c_str(), 1);
    setenv("KX_IPC_OFFSET", std::to_string(offset).c_str(), 1);
    kx_board_remove_ipc(); /* anything a crashed earlier run left under these keys */
    std::string err;
    unsetenv("KX_CORES");
    if (cores != nullptr && !kx_board_cores_take(cores, err)) {
        leave();
        throw std::runtime_error(std::string("cores ") + cores + ": " + err);
    }
    // Set only after the cores were taken; leave() gives cores back only when it is set.
    holds_cores_ = cores != nullptr;
    if (kx_board_prepare_root(root(), err) != 0) {
        leave(); /* a throwing constructor runs no destructor */
        throw std::runtime_error(err);
    }
}

BoardRoot::~BoardRoot()
{
    leave();
}

// Undoes the constructor, from the destructor or from a constructor that is about to throw. The
// processes are killed first, so that they do not go on using the IPC objects being removed. The
// offset is shared: with two boards alive, the first to leave takes the count from 2 to 1 and
// keeps it, the second releases it.
void BoardRoot::leave()
{
    kill_board_processes(root());
    kx_board_remove_ipc();
    if (holds_cores_)
        kx_board_cores_release();
    std::lock_guard<std::mutex> lock(g_dirs_lock);
    if (--g_boards == 0)
        kx_ipc_offset_release();
}

std::string BoardRoot::path(std::string_view board_path) const
{
    // Plain joining: board_path has to begin with a slash, as in "/mnt/mmc/normal".
    return root() + std::string(board_path);
}

std::string BoardRoot::cores() const
{
    return kx_board_cores_held();
}

std::string read_file(const std::string &path)
{
    // Copies until the end instead of asking for a size, which suits files in /proc, whose size
    // reads as 0. A file that cannot be opened gives "", the same as an empty one, so a process
    // that has just ended does no harm to the callers that scan /proc.
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

size_t occurrences(const std::string &text, const std::string &what)
{
    size_t n = 0;
    // Moves on by one character after a hit, so overlapping hits count: "aa" is in "aaa" twice. An
    // empty what is found at each position and at the end: 3 times in "ab".
    for (size_t at = 0; (at = text.find(what, at)) != std::string::npos; at++)
        n++;
    return n;
}

int threads_named(const std::string &name)
{
    int n = 0;
    std::error_code ec;
    // The kernel ends comm with a newline and cuts thread names to 15 characters, so a longer name
    // is never found.
    for (const auto &e : std::filesystem::directory_iterator("/proc/self/task", ec))
        if (read_file(e.path().string() + "/comm") == name + "\n")
            n++;
    return n;
}

void write_file(const std::string &path, const std::string &content)
{
    ASSERT_EQ(kx_write_file(path, content), 0) << path;
}

int run_command(const std::string &cmd, std::string *out)
{
    // The redirection is only text put after cmd: in "a && b" it silences b alone. Standard output
    // is read to its end before pclose(), so a command with much output does not block on a full
    // pipe.
    FILE *p = popen((cmd + " 2>/dev/null").c_str(), "r");
    if (p == nullptr)
        return -1;
    std::string text;
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, p)) > 0)
        text.append(buf, n);
    const int status = pclose(p);
    if (out != nullptr)
        *out = text;
    // -1 also stands for a shell ended by a signal. When popen() itself fails, out is left as it
    // was.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

bool have_tool(const char *name)
{
    return run_command(std::string("command -v ") + name + " >/dev/null") == 0;
}

int limit_address_space(size_t extra)
{
    std::ifstream statm("/proc/self/statm");
    unsigned long pages = 0;
    if (!(statm >> pages))
        return -1;
    // The first number in statm is the whole address space in pages: 50000 pages of 4096 bytes and
    // an extra of 1048576 give a cap of 205848576. The hard limit is lowered as well, so an
    // unprivileged process cannot raise it again; this belongs in a process that is about to end.
    rlim_t cap = static_cast<rlim_t>(pages) * static_cast<rlim_t>(sysconf(_SC_PAGESIZE)) + extra;
    struct rlimit lim = {cap, cap};
    return setrlimit(RLIMIT_AS, &lim);
}

// Runs the current test again in a new process of this program. True means that the caller is that
// process, or is outside any test, and should go on with the body. False means that the body must
// be left: the child has run it, and a failure there is already reported here.
bool in_own_process()
{
    static const char kMark[] = "KX_TEST_OWN_PROCESS";
    const ::testing::TestInfo *test = ::testing::UnitTest::GetInstance()->current_test_info();
    if (test == nullptr)
        return true;
    const std::string name = std::string(test->test_suite_name()) + "." + test->name();
    // The mark holds the test's full name, so one inherited from a different test does not count.
    if (const char *mark = getenv(kMark); mark != nullptr && name == mark)
        return true;

    char self[PATH_MAX];
    // One byte is kept back, because readlink() does not end the text with a zero.
    const ssize_t n = readlink("/proc/self/exe", self, sizeof(self) - 1);
    if (n <= 0) {
        ADD_FAILURE() << "cannot find this program to run " << name << " in a process of its own";
        return false;
    }
    self[n] = '\0';
    int out[2];
    if (pipe(out) != 0) {
        ADD_FAILURE() << "pipe: " << strerror(errno);
        return false;
    }
    /* everything the child needs is made before the fork: this process may
     * have threads, and the child only execs */
    std::string filter = "--gtest_filter=" + name;
    std::string disabled = "--gtest_also_run_disabled_tests"; /* the filter names one test */
    char *argv[] = {self, filter.data(), disabled.data(), nullptr};
    std::vector<std::string> env = {std::string(kMark) + "=" + name};
    // Copies the environment without an older mark. The character after the name must be '=' for a
    // variable to be dropped, so one whose name merely begins the same way is kept.
    for (char **e = environ; *e != nullptr; e++)
        if (strncmp(*e, kMark, sizeof(kMark) - 1) != 0 || (*e)[sizeof(kMark) - 1] != '=')
            env.emplace_back(*e);
    // The pointers are taken only now that env is complete: a growing vector moves its strings and
    // would leave earlier pointers dangling.
    std::vector<char *> envp;
    for (std::string &e : env)
        envp.push_back(e.data());
    envp.push_back(nullptr);
    const pid_t pid = fork();
    if (pid == 0) {
        dup2(out[1], 1);
        dup2(out[1], 2);
        close(out[0]);
        close(out[1]);
        execve(self, argv, envp.data());
        // Reached only when execve() failed. _exit() skips the exit handlers and the buffers
        // copied from the parent.
        _exit(127);
    }
    // The parent's own write end has to be closed, or the loop below would never see the end of
    // the output. That end comes once each process holding a copy has closed it, programs left
    // running by the test included.
    close(out[1]);
    std::string text;
    char buf[4096];
    for (ssize_t got; (got = read(out[0], buf, sizeof buf)) != 0;) {
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0)
            break;
        text.append(buf, static_cast<size_t>(got));
    }
    close(out[0]);
    int status = 0;
    // A failed fork() is noticed only here; the loop above has then ended at once, as no write end
    // was left open.
    if (pid < 0 || waitpid(pid, &status, 0) != pid) {
        ADD_FAILURE() << "cannot run " << name << " in a process of its own: " << strerror(errno);
        return false;
    }
    /* passed, and it did run: a filter that matched nothing passes too */
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0 &&
                text.find("[  PASSED  ] 1 test.") != std::string::npos)
        << name << " in a process of its own failed:\n" << text;
    return false;
}

std::vector<std::string> mounts_at(pid_t pid, const std::string &path)
{
    std::vector<std::string> found;
    std::istringstream lines(read_file("/proc/" + std::to_string(pid) + "/mountinfo"));
    for (std::string line; std::getline(lines, line);) {
        std::istringstream f(line);
        std::string id, parent, dev, root, at;
        f >> id >> parent >> dev >> root >> at;
        // The slash keeps out neighbours: "/mnt" takes "/mnt" and "/mnt/mmc" but not "/mnt2".
        if (at == path || at.rfind(path + "/", 0) == 0)
            found.push_back(line);
    }
    return found;
}

std::vector<pid_t> children_of(pid_t parent, const std::string &comm)
{
    std::vector<pid_t> found;
    std::error_code ec;
    for (const auto &e : std::filesystem::directory_iterator("/proc", ec)) {
        const std::string name = e.path().filename();
        if (name.find_first_not_of("0123456789") != std::string::npos)
            continue;
        const std::string stat = read_file(e.path() / "stat");
        // The name in parentheses may itself hold spaces and parentheses, so it runs from the
        // first '(' to the last ')'. In "12 (a) b) S 7" the name is "a) b", the state S and the
        // parent 7. A process that has gone gives an empty text and is passed over, as are
        // zombies.
        const size_t close = stat.rfind(')'), open = stat.find('(');
        char state = 0;
        int ppid = 0;
        if (open != std::string::npos && close != std::string::npos &&
            (comm.empty() || stat.substr(open + 1, close - open - 1) == comm) &&
            sscanf(stat.c_str() + close + 1, " %c %d", &state, &ppid) == 2 && ppid == parent && state != 'Z')
            found.push_back(static_cast<pid_t>(std::stol(name)));
    }
    return found;
}

KxsimNamespace kxsim_namespace(pid_t kxsim)
{
    KxsimNamespace ns;
    const std::vector<pid_t> bwrap = children_of(kxsim, "bwrap");
    // Anything but exactly one child leaves the fields at their defaults, here and for part below,
    // so that a launcher still starting is not mistaken for a ready one.
    if (bwrap.size() != 1)
        return ns;
    ns.bwrap = bwrap[0];
    const std::vector<pid_t> part = children_of(ns.bwrap);
    if (part.size() == 1)
        ns.part = part[0];
    return ns;
}

std::vector<pid_t> board_processes(const std::string &root)
{
    /* a board started in a test's process names its root in $KX_ROOT; one in
     * a namespace of its own (kxsim) has it in $KX_HOST_ROOT, or as its "/" */
    const std::string mark = "KX_ROOT=" + root;
    const std::string host_mark = "KX_HOST_ROOT=" + root;
    std::vector<std::pair<dev_t, ino_t>> roots;
    // Notes folders by device and inode, not by path: a process in another mount namespace may
    // know the same folder under a different name. The root and each folder directly in it are
    // noted, as any of them may be a process's "/".
    auto note_root = [&roots](const std::filesystem::path &p) {
        struct stat st;
        if (stat(p.c_str(), &st) == 0 && S_ISDIR(st.st_mode))
            roots.push_back({st.st_dev, st.st_ino});
    };
    std::error_code ec;
    note_root(root);
    for (const auto &e : std::filesystem::directory_iterator(root, ec))
        note_root(e.path());
    std::vector<pid_t> out;
    for (const auto &e : std::filesystem::directory_iterator("/proc", ec)) {
        const std::string name = e.path().filename();
        if (name.find_first_not_of("0123456789") != std::string::npos)
            continue;
        const pid_t pid = static_cast<pid_t>(std::stol(name));
        // The test itself is left out, because callers kill what this returns.
        if (pid == getpid())
            continue;
        struct stat st;
        bool mine = stat((e.path() / "root").c_str(), &st) == 0 &&
                    std::find(roots.begin(), roots.end(), std::pair<dev_t, ino_t>{st.st_dev, st.st_ino}) !=
                        roots.end();
        std::ifstream in(e.path() / "environ", std::ios::binary);
        std::string var;
        // environ holds the variables divided by zero bytes. For the root "/tmp/r", KX_ROOT may be
        // "/tmp/r" or go on with a slash, as in "/tmp/r/x", but "/tmp/r2" belongs to another
        // board. KX_HOST_ROOT has to match in full.
        while (!mine && std::getline(in, var, '\0'))
            mine = (var.rfind(mark, 0) == 0 && (var.size() == mark.size() || var[mark.size()] == '/')) ||
                   var == host_mark;
        if (mine)
            out.push_back(pid);
    }
    return out;
}

namespace {

std::vector<std::string> g_views; /* roots with a view up, in this process's mount namespace */

} // namespace

bool own_mount_namespace(std::string *why)
{
    static std::string failed;
    // Tried once per process: later calls get the first result, and the first reason with it.
    // failed is declared before made because making the namespace fills it in.
    static const bool made = board_ns_private_mounts(failed);
    if (!made && why != nullptr)
        *why = "no mount namespace of the test's own: " + failed;
    return made;
}

AsUser::AsUser(uid_t uid)
{
    // Changes the ids used for file access only, and only for the calling thread; uid serves as
    // the group too. The destructor has to run on the same thread, and sets both to 0 whatever
    // they were before.
    setfsgid(uid);
    setfsuid(uid);
}

AsUser::~AsUser()
{
    setfsuid(0);
    setfsgid(0);
}

bool own_etc_files(const std::string &folder, const std::vector<std::pair<std::string, std::string>> &files,
                   std::string *why)
{
    auto fail = [&](const std::string &text) {
        if (why != nullptr)
            *why = text;
        return false;
    };
    std::string no_ns;
    if (!own_mount_namespace(&no_ns))
        return fail(no_ns);
    std::error_code ec;
    for (const char *sub : {"upper", "work"})
        std::filesystem::create_directories(folder + "/" + sub, ec);
    // Writes land in upper, so the host's /etc below stays as it is. An overlay needs upper and
    // work on one file system, which holds for two folders made side by side. A comma in folder
    // would be read as the start of another option.
    const std::string options = "lowerdir=/etc,upperdir=" + folder + "/upper,workdir=" + folder + "/work";
    if (mount("overlay", "/etc", "overlay", 0, options.c_str()) != 0)
        return fail(std::string("mount an overlay on /etc: ") + strerror(errno));
    for (const auto &[name, text] : files)
        if (kx_write_file("/etc/" + name, text) != 0)
            return fail("write /etc/" + name);
    return true;
}

// Covers the lease folder with an empty tmpfs in the process's own mount namespace: leases held on
// the host are not seen here, and those made here are not seen there.
bool own_leases(std::string *why)
{
    std::string no_ns;
    if (!own_mount_namespace(&no_ns)) {
        if (why != nullptr)
            *why = no_ns;
        return false;
    }
    /* the mount point is the host's folder, made as the launcher makes it */
    if ((mkdir(kx_lease_folder, 0700) != 0 && errno != EEXIST) ||
        mount("leases", kx_lease_folder, "tmpfs", MS_NOSUID | MS_NODEV | MS_NOEXEC, "mode=0700,size=1m") != 0) {
        if (why != nullptr)
            *why = std::string("a lease folder of the test's own at ") + kx_lease_folder + ": " + strerror(errno);
        return false;
    }
    kx_leases_keep_to_mount_namespace();
    return true;
}

bool board_view_open(const std::string &root, std::string *why)
{
    auto fail = [&](const std::string &text) {
        if (why != nullptr)
            *why = text;
        return false;
    };
    /* the views are this process's own */
    std::string no_ns;
    if (!own_mount_namespace(&no_ns))
        return fail(no_ns);
    const std::string abs = std::filesystem::absolute(root).lexically_normal().string();
    /* the images are opened through the root's folder, which the first of
     * them then covers; each is put on its mount point by descriptor */
    UniqueFd dir(open(abs.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (dir.get() < 0)
        return fail("open " + abs + ": " + strerror(errno));
    const std::vector<BoardImage> images = board_images(0);
    std::vector<UniqueFd> mounts(images.size());
    // First each image is mounted without a place in the tree. A failure in this loop therefore
    // leaves nothing to unmount: the descriptors close as the vector goes.
    for (size_t i = 0; i < images.size(); i++) {
        if (!board_image_wait_free(dir.get(), images[i].file, 30000))
            return fail(abs + "/" + images[i].file + " is still held by a loop device");
        std::string err;
        mounts[i].reset(board_image_mount(dir.get(), images[i].file, /*read_only=*/true, err));
        if (mounts[i].get() < 0)
            return fail(err);
    }
    for (size_t i = 0; i < images.size(); i++) {
        // on is the index, in this same list, of the image that carries the mount point; below
        // zero it is the root folder itself. The point is opened through that image's descriptor
        // and without following a link at its end.
        UniqueFd at(images[i].on < 0 ? dup(dir.get())
                                     : openat(mounts[static_cast<size_t>(images[i].on)].get(), images[i].at,
                                              O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        if (at.get() < 0 || move_mount(mounts[i].get(), "", at.get(), "",
                                       MOVE_MOUNT_F_EMPTY_PATH | MOVE_MOUNT_T_EMPTY_PATH) != 0) {
            // The text is made before umount2(), which may change errno.
            const std::string text = std::string("mount ") + images[i].file + " in the view: " + strerror(errno);
            // From the second image on, the first is already in place on the root, and detaching
            // it takes along what is mounted on it.
            if (i > 0)
                umount2(abs.c_str(), MNT_DETACH);
            return fail(text);
        }
        // Noted as soon as the root is covered, so that board_view_close_all() knows of it.
        if (i == 0)
            g_views.push_back(abs);
    }
    return true;
}

void board_view_close_all()
{
    // Takes down the views of all roots, not just one. MNT_DETACH works even while files in a view
    // are open.
    for (const std::string &root : g_views)
        umount2(root.c_str(), MNT_DETACH); /* with the images mounted on it */
    g_views.clear();
}

std::string board_path_of(pid_t in_board, const std::string &board_path)
{
    // The path leads through the process's own root and mounts, so it is good only while that
    // process lives.
    return "/proc/" + std::to_string(in_board) + "/root/board" + board_path;
}

std::string wait_open_recording(const std::string &root, off_t bytes)
{
    std::string open;
    wait_until(
        [&] {
            // Looked up anew in each round, as the program may not be running yet when the wait
            // begins.
            const pid_t in_board = board_program(root, "torvan");
            std::error_code ec;
            if (in_board <= 0)
                return false;
            for (const auto &e : std::filesystem::directory_iterator(board_path_of(in_board, "/mnt/mmc/normal"), ec)) {
                struct stat st;
                if (e.path().extension() == ".tmp" && stat(e.path().c_str(), &st) == 0 && st.st_size >= bytes) {
                    // stem() drops only the last extension: "a.avi.tmp" is returned as
                    // "normal/a.avi". When the time runs out the result stays empty.
                    open = "normal/" + e.path().stem().string();
                    return true;
                }
            }
            return false;
        },
        kBoardBound);
    return open;
}

/* ---- whole boards run by kxsim ---- */

/* Starts the launcher with its output in out; with ignore_hup it starts as
 * under nohup (SIGHUP ignored). */
pid_t kxsim_start(const std::vector<std::string> &args, const std::string &out, bool ignore_hup)
{
    std::vector<std::string> argv = {"kxsim"};
    argv.insert(argv.end(), args.begin(), args.end());
    /* an ignored signal stays ignored across fork and exec */
    const sighandler_t hup = ignore_hup ? signal(SIGHUP, SIG_IGN) : SIG_DFL;
    std::string err;
    const pid_t pid = kx_spawn(argv, out, err);
    // The test process gets its own handling back once the launcher has inherited the ignored
    // signal.
    if (ignore_hup)
        signal(SIGHUP, hup);
    EXPECT_GT(pid, 0) << err;
    return pid;
}

/* The launcher's exit code, -1 when it did not end within the time (it is
 * then killed). */
int kxsim_finish(pid_t pid, int timeout_ms)
{
    const int status = kx_wait(pid, timeout_ms);
    if (status == -1) {
        kx_stop(pid, SIGKILL, 5000);
        return -1;
    }
    if (status == kKxWaitUnknown)
        return -1;
    // A death by signal is told as a shell tells it: SIGKILL, 9, gives 137.
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}


/* A process of the board at root running program. */
pid_t board_program(const std::string &root, const std::string &program)
{
    for (pid_t pid : kxtest::board_processes(root)) {
        std::string comm = kxtest::read_file("/proc/" + std::to_string(pid) + "/comm");
        while (!comm.empty() && comm.back() == '\n')
            comm.pop_back();
        if (comm == program)
            return pid;
    }
    return -1;
}

/* Sends a command to the board's command server as torvan does, through
 * its queue in the board's IPC namespace (entered through a process of the
 * board); the server's answer ("status N") or "" without one. */
std::string board_command(pid_t in_board, const std::string &command, int timeout_s)
{
    int pipefd[2];
    if (pipe(pipefd) != 0)
        return "";
    // Empties the stdio buffers, so that the child has no copy of pending output to write a second
    // time.
    fflush(nullptr);
    // The child does the talking: it can enter the board's IPC namespace without moving the test
    // process out of its own.
    const pid_t child = fork();
    if (child == 0) {
        close(pipefd[0]);
        const int ns = open(("/proc/" + std::to_string(in_board) + "/ns/ipc").c_str(), O_RDONLY | O_CLOEXEC);
        if (ns < 0 || setns(ns, CLONE_NEWIPC) != 0)
            _exit(1);
        const int qid = msgget(KX_KEY_CMD_QUEUE, 0);
        if (qid < 0)
            _exit(2);
        SYS_CMD req = {};
        // The type picks the answers to this sender, at the same number plus the answer offset.
        // The number in reserved then tells this request's answer from others of that type, which
        // the loop reads and drops.
        req.mtype = SYS_CMD_REQUEST + 7;
        req.reserved = 4242;
        snprintf(req.cmd, sizeof(req.cmd), "%s", command.c_str());
        if (msgsnd(qid, &req, SYS_CMD_BODY_SIZE, 0) != 0)
            _exit(3);
        // No answer in time: SIGALRM ends the child, its end of the pipe closes, and the caller
        // gets "".
        alarm(static_cast<unsigned>(timeout_s));
        SYS_CMD answer = {};
        while (msgrcv(qid, &answer, SYS_CMD_BODY_SIZE, SYS_CMD_REQUEST + 7 + SYS_CMD_ANSWER_OFFSET, 0) >= 0) {
            if (answer.reserved != 4242)
                continue;
            answer.cmd[SYS_CMD_TEXT_SIZE - 1] = '\0';
            [[maybe_unused]] ssize_t n = write(pipefd[1], answer.cmd, strlen(answer.cmd));
            _exit(0);
        }
        _exit(4);
    }
    close(pipefd[1]);
    std::string text;
    char buf[256];
    ssize_t n;
    while ((n = read(pipefd[0], buf, sizeof(buf))) > 0)
        text.append(buf, static_cast<size_t>(n));
    close(pipefd[0]);
    // Only reaps the child. Its exit code is not looked at, so each failure in it shows as an
    // empty answer.
    waitpid(child, nullptr, 0);
    return text;
}

int in_child(const std::function<int()> &fn)
{
    fflush(nullptr);
    const pid_t pid = fork();
    // _exit() keeps the parent's exit handlers from running in the child, and does not flush what
    // fn left in stdio buffers. Only the low 8 bits arrive, so 256 would read as 0; 100 also
    // stands for a failed fork or a death by signal.
    if (pid == 0)
        _exit(fn());
    int status = 0;
    if (pid < 0 || waitpid(pid, &status, 0) != pid)
        return 100;
    return WIFEXITED(status) ? WEXITSTATUS(status) : 100;
}

bool wait_until(const std::function<bool()> &cond, std::chrono::milliseconds timeout)
{
    // The steady clock is not moved when the wall clock is set.
    auto end = std::chrono::steady_clock::now() + timeout;
    while (std::chrono::steady_clock::now() < end) {
        if (cond())
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    // A last look after the deadline: cond runs at least once even with a timeout of 0, and a
    // change during the final sleep still counts. As cond may run many times, it must bear being
    // repeated.
    return cond();
}

} // namespace kxtest
