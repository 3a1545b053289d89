/*
 * cmdserver_run.cpp - parsing and running one board command on the host.
 */
#include "cmdserver_run.h"

#include "kx_board.h"
#include "kx_card.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <glob.h>
#include <linux/openat2.h>
#include <sys/mman.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

/* File tools that only touch the paths they are given. */
constexpr std::array kRealPrograms = {
    "rm",   "cp",   "mv",   "mkdir", "rmdir", "touch", "cat",  "echo", "ls", "sync",
    "sleep", "chmod", "ln", "true",  "false", "test",  "[",    "head", "tail", "grep",
    "sort", "wc",   "du",   "cut",   "tr",    "printf", "find", "stat",
};

enum class Tok { Word, Op };

struct Token {
    Tok kind;
    std::string text;
    std::vector<bool> quoted; /* per character of a word: came from quotes */
};

constexpr std::array kOps = {"2>&1", "1>&2", ">&2", "2>>", "2>", "&&", "||", ">>",
                             ">",    "<",    "|",   ";",   "&"};

bool is_redirect(const std::string &op)
{
    return op == ">" || op == ">>" || op == "<" || op == "2>" || op == "2>>";
}

bool is_fd_dup(const std::string &op)
{
    return op == "2>&1" || op == "1>&2" || op == ">&2";
}

/* Splits a command into words and operators; false on what we do not run. */
bool tokenize(const std::string &s, std::vector<Token> &out, std::string &why)
{
    size_t i = 0;
    while (i < s.size()) {
        if (isspace(static_cast<unsigned char>(s[i]))) {
            i++;
            continue;
        }
        bool op_found = false;
        for (const char *op : kOps) {
            size_t n = strlen(op);
            if (s.compare(i, n, op) == 0) {
                out.push_back({Tok::Op, op, {}});
                i += n;
                op_found = true;
                break;
            }
        }
        if (op_found)
            continue;

        Token w{Tok::Word, "", {}};
        while (i < s.size() && !isspace(static_cast<unsigned char>(s[i]))) {
            char c = s[i];
            if (c == '$' || c == '`') {
                why = "variables and command substitution are not run";
                return false;
            }
            if (c == ';' || c == '|' || c == '&' || c == '>' || c == '<')
                break;
            if (c == '\'') {
                size_t end = s.find('\'', i + 1);
                if (end == std::string::npos) {
                    why = "unterminated quote";
                    return false;
                }
                for (size_t k = i + 1; k < end; k++) {
                    w.text += s[k];
                    w.quoted.push_back(true);
                }
                i = end + 1;
            } else if (c == '"') {
                size_t k = i + 1;
                for (; k < s.size() && s[k] != '"'; k++) {
                    if (s[k] == '\\' && k + 1 < s.size() && strchr("\"\\", s[k + 1]))
                        k++;
                    w.text += s[k];
                    w.quoted.push_back(true);
                }
                if (k >= s.size()) {
                    why = "unterminated quote";
                    return false;
                }
                i = k + 1;
            } else if (c == '\\' && i + 1 < s.size()) {
                w.text += s[i + 1];
                w.quoted.push_back(true);
                i += 2;
            } else {
                w.text += c;
                w.quoted.push_back(false);
                i++;
            }
        }
        out.push_back(std::move(w));
    }
    return true;
}

/* A word for /bin/sh, quoted whole: globs are expanded here, before the
 * paths they name are checked (see below). */
std::string sh_word(const std::string &text)
{
    std::string out = "'";
    for (char c : text) {
        if (c == '\'')
            out += "'\\''";
        else
            out += c;
    }
    return out + "'";
}

/* Where a word names a path: at 0 for an absolute path, after "=" in
 * key=/path; npos for none. */
size_t path_start(const std::string &text)
{
    if (!text.empty() && text[0] == '/')
        return 0;
    if (size_t eq = text.find("=/"); eq != std::string::npos)
        return eq + 1;
    return std::string::npos;
}

/* Moves an absolute path (or the path after "=" in key=/path) under the root. */
std::string move_word(const std::string &text)
{
    size_t at = path_start(text);
    if (at == std::string::npos)
        return text;
    return text.substr(0, at) + cmdserver_host_path(text.substr(at));
}

struct Command {
    std::vector<Token> words;
    std::vector<std::pair<std::string, Token>> redirects;
    std::vector<std::string> dups;
};

struct Pipeline {
    std::vector<Command> cmds;
    std::string next_op; /* ; && || & or "" at the end */
};

bool parse(const std::vector<Token> &toks, std::vector<Pipeline> &out, std::string &why)
{
    Pipeline p;
    Command c;
    for (size_t i = 0; i < toks.size(); i++) {
        const Token &t = toks[i];
        if (t.kind == Tok::Word) {
            c.words.push_back(t);
        } else if (is_redirect(t.text)) {
            if (i + 1 >= toks.size() || toks[i + 1].kind != Tok::Word) {
                why = "redirection without a file";
                return false;
            }
            c.redirects.push_back({t.text, toks[++i]});
        } else if (is_fd_dup(t.text)) {
            c.dups.push_back(t.text);
        } else if (t.text == "|") {
            p.cmds.push_back(std::move(c));
            c = Command{};
        } else { /* ; && || & */
            p.cmds.push_back(std::move(c));
            c = Command{};
            p.next_op = t.text;
            out.push_back(std::move(p));
            p = Pipeline{};
        }
    }
    if (!c.words.empty() || !c.redirects.empty())
        p.cmds.push_back(std::move(c));
    if (!p.cmds.empty())
        out.push_back(std::move(p));
    for (const Pipeline &q : out)
        for (const Command &cmd : q.cmds)
            if (cmd.words.empty()) {
                why = "empty command";
                return false;
            }
    return true;
}

std::string base_name(const std::string &w)
{
    size_t slash = w.rfind('/');
    return slash == std::string::npos ? w : w.substr(slash + 1);
}

bool is_real_program(const std::string &word)
{
    std::string b = base_name(word);
    for (const char *p : kRealPrograms)
        if (b == p)
            return true;
    return false;
}

/* ---- staying inside the root ------------------------------------------------
 *
 * A real program walks the paths it is given itself, following symbolic
 * links, so a path the board wrote could lead out of the root through a link
 * made inside it ("ln -s ../../../../etc /mnt/mmc/up", then "cat
 * /mnt/mmc/up/hostname"), through ".." from a relative path, or through a
 * link a glob turns up. Before each pipeline runs, every path it names is
 * walked the way the kernel will walk it, beneath the root (openat2 with
 * RESOLVE_BENEATH): a walk that would step out refuses the command. What
 * cannot be checked that way is refused by name: options that run programs,
 * options that follow links while walking a tree, symbolic links whose
 * target climbs with "..".
 *
 * The server runs one command at a time; a link planted by another process
 * between the check and the run is not caught.
 */

/* Programs whose words are never paths. */
constexpr std::array kTextOnly = {"echo", "printf", "sleep", "true", "false", "sync"};

enum class Opt { Word, Letter, Long };

struct RefusedOption {
    const char *program;
    Opt kind;        /* a whole word (find), a letter of a bundle, a long option */
    const char *opt; /* "-exec", "L" or "--dereference" */
    const char *why;
};

constexpr std::array kRefusedOptions = {
    RefusedOption{"find", Opt::Word, "-exec", "runs a program"},
    RefusedOption{"find", Opt::Word, "-execdir", "runs a program"},
    RefusedOption{"find", Opt::Word, "-ok", "runs a program"},
    RefusedOption{"find", Opt::Word, "-okdir", "runs a program"},
    RefusedOption{"sort", Opt::Long, "--compress-program", "runs a program"},
    RefusedOption{"find", Opt::Word, "-L", "follows links while walking a tree"},
    RefusedOption{"find", Opt::Word, "-follow", "follows links while walking a tree"},
    RefusedOption{"grep", Opt::Letter, "R", "follows links while walking a tree"},
    RefusedOption{"grep", Opt::Long, "--dereference-recursive", "follows links while walking a tree"},
    RefusedOption{"ls", Opt::Letter, "L", "follows links while walking a tree"},
    RefusedOption{"ls", Opt::Long, "--dereference", "follows links while walking a tree"},
    RefusedOption{"du", Opt::Letter, "L", "follows links while walking a tree"},
    RefusedOption{"du", Opt::Long, "--dereference", "follows links while walking a tree"},
    RefusedOption{"cp", Opt::Letter, "L", "follows links while walking a tree"},
    RefusedOption{"cp", Opt::Long, "--dereference", "follows links while walking a tree"},
    RefusedOption{"chmod", Opt::Letter, "L", "follows links while walking a tree"},
    RefusedOption{"du", Opt::Long, "--files0-from", "reads the paths it works on from a file"},
    RefusedOption{"wc", Opt::Long, "--files0-from", "reads the paths it works on from a file"},
    RefusedOption{"sort", Opt::Long, "--files0-from", "reads the paths it works on from a file"},
};

bool option_matches(const RefusedOption &r, const std::string &word)
{
    switch (r.kind) {
    case Opt::Word:
        return word == r.opt;
    case Opt::Letter:
        return word.size() > 1 && word[0] == '-' && word[1] != '-' &&
               word.find(r.opt[0]) != std::string::npos;
    case Opt::Long: {
        /* getopt takes any unambiguous abbreviation ("--compress") */
        std::string name = word.substr(0, word.find('='));
        return name.size() > 3 && name.rfind("--", 0) == 0 &&
               std::string_view(r.opt).substr(0, name.size()) == name;
    }
    }
    return false;
}

/* True when a walk of rel (relative to the root) stays beneath the root, or
 * ends at a missing component before leaving it. */
bool walks_beneath(int rootfd, const std::string &rel)
{
    struct open_how how = {};
    how.flags = O_PATH | O_CLOEXEC;
    how.resolve = RESOLVE_BENEATH | RESOLVE_NO_MAGICLINKS;
    long fd = syscall(SYS_openat2, rootfd, rel.empty() ? "." : rel.c_str(), &how, sizeof(how));
    if (fd >= 0) {
        close(static_cast<int>(fd));
        return true;
    }
    /* EXDEV: a step out; ELOOP: links without end; ENOSYS: no way to tell */
    return errno == ENOENT || errno == ENOTDIR || errno == EACCES || errno == ENAMETOOLONG;
}

/* A board path relative to the root, resolving ".." as it goes; false when
 * it climbs above the root. */
bool board_relative(const std::string &board_path, std::string &rel)
{
    std::vector<std::string> parts;
    size_t i = 0;
    while (i <= board_path.size()) {
        size_t end = board_path.find('/', i);
        if (end == std::string::npos)
            end = board_path.size();
        std::string part = board_path.substr(i, end - i);
        if (part == "..") {
            if (parts.empty())
                return false;
            parts.pop_back();
        } else if (!part.empty() && part != ".") {
            parts.push_back(part);
        }
        i = end + 1;
    }
    rel.clear();
    for (const std::string &p : parts)
        rel += (rel.empty() ? "" : "/") + p;
    return true;
}

struct Confine {
    int rootfd;
    std::string cwd; /* board path */
};

/* Checks one path as the program will get it: an absolute one moved under
 * the root (its ".." already resolved there), a relative one against the
 * current folder, exactly as written (so ".." climbs for real). */
bool path_inside(const Confine &cf, const std::string &path, std::string &why)
{
    std::string rel;
    if (path.empty())
        return true;
    if (path[0] == '/') {
        rel = cmdserver_host_path(path).substr(strlen(kx_root()));
        while (!rel.empty() && rel[0] == '/')
            rel.erase(0, 1);
    } else {
        std::string lexical;
        if (!board_relative(cf.cwd + "/" + path, lexical)) {
            why = path + " climbs out of the root";
            return false;
        }
        board_relative(cf.cwd, rel);
        rel += (rel.empty() ? "" : "/") + path;
    }
    if (!walks_beneath(cf.rootfd, rel)) {
        why = path + " leads out of the root";
        return false;
    }
    return true;
}

/* Expands the unquoted glob characters of a word as /bin/sh would (a
 * pattern that matches nothing stays as it is), on the host's side of the
 * root; the results are board words again. */
std::vector<std::string> expand_word(const Confine &cf, const Token &w)
{
    bool live = false;
    for (size_t i = 0; i < w.text.size(); i++)
        if (!w.quoted[i] && (w.text[i] == '*' || w.text[i] == '?' || w.text[i] == '['))
            live = true;
    if (!live)
        return {w.text};

    auto escaped = [](const std::string &text, const std::vector<bool> *quoted) {
        std::string out;
        for (size_t i = 0; i < text.size(); i++) {
            bool lit = quoted == nullptr || (*quoted)[i];
            if (lit && strchr("*?[]\\", text[i]) != nullptr)
                out += '\\';
            out += text[i];
        }
        return out;
    };
    bool absolute = w.text[0] == '/';
    std::string base = std::string(kx_root()) + (absolute ? "" : cf.cwd + "/");
    std::string pattern = escaped(base, nullptr) + escaped(w.text, &w.quoted);
    glob_t g = {};
    std::vector<std::string> out;
    if (glob(pattern.c_str(), 0, nullptr, &g) == 0)
        for (size_t i = 0; i < g.gl_pathc; i++)
            out.push_back(std::string(g.gl_pathv[i]).substr(base.size()));
    globfree(&g);
    if (out.empty())
        out.push_back(w.text);
    return out;
}

/* True when a relative path has a ".." component. */
bool climbs(const std::string &path)
{
    size_t i = 0;
    while (i <= path.size()) {
        size_t end = path.find('/', i);
        if (end == std::string::npos)
            end = path.size();
        if (path.compare(i, end - i, "..") == 0)
            return true;
        i = end + 1;
    }
    return false;
}

bool text_only(const std::string &program)
{
    for (const char *p : kTextOnly)
        if (program == p)
            return true;
    return false;
}

/* Builds the /bin/sh form of one command of a pipeline: every path moved
 * under the root and checked; false with the reason when it is refused. */
bool confine_command(const Confine &cf, const Command &c, std::string &script, std::string &why)
{
    const std::string program = base_name(c.words.front().text);
    script += sh_word(program);
    bool options_end = false;
    bool symbolic = false;
    std::vector<std::string> operands;
    for (size_t k = 1; k < c.words.size(); k++) {
        for (const std::string &word : expand_word(cf, c.words[k])) {
            bool option = !options_end && word.size() > 1 && word[0] == '-';
            if (word == "--")
                options_end = true;
            if (option) {
                for (const RefusedOption &r : kRefusedOptions)
                    if (program == r.program && option_matches(r, word)) {
                        why = program + " " + word + " " + r.why;
                        return false;
                    }
                if (program == "ln" && (option_matches({"", Opt::Letter, "s", ""}, word) ||
                                        option_matches({"", Opt::Long, "--symbolic", ""}, word)))
                    symbolic = true;
                size_t at = path_start(word);
                if (at != std::string::npos) { /* --reference=/x */
                    if (!path_inside(cf, word.substr(at), why))
                        return false;
                } else if (word.find('/') != std::string::npos) {
                    why = "an option with a path in it: " + word;
                    return false;
                }
            } else if (!text_only(program)) {
                if (!path_inside(cf, word, why))
                    return false;
                operands.push_back(word);
            }
            script += ' ' + sh_word(move_word(word));
        }
    }
    /* a link's target is walked later, from the link's folder */
    if (symbolic)
        for (const std::string &target : operands)
            if (target[0] != '/' && climbs(target)) {
                why = "a symbolic link that climbs with ..: " + target;
                return false;
            }
    for (const auto &[op, target] : c.redirects) {
        if (!path_inside(cf, target.text, why))
            return false;
        script += ' ' + op + ' ' + sh_word(move_word(target.text));
    }
    for (const std::string &d : c.dups)
        script += ' ' + d;
    return true;
}

int run_sh(const std::string &script, const std::string &cwd)
{
    pid_t pid = fork();
    if (pid < 0)
        return 126;
    if (pid == 0) {
        if (chdir(cwd.c_str()) != 0)
            _exit(126);
        int in = open("/dev/null", O_RDONLY);
        if (in >= 0)
            dup2(in, 0);
        execl("/bin/sh", "sh", "-c", script.c_str(), static_cast<char *>(nullptr));
        _exit(127);
    }
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

/* ---- text filters in a pipe ------------------------------------------------
 *
 * ps and awk run in the server itself (cmdserver_find_filter): a pipe with
 * one of them runs stage by stage, the text of one feeding the next; the
 * file tools among them run as they do elsewhere, confined, on that text.
 * Only the last stage may send its output to a file.
 */

/* Runs one real command with in as its standard input; its standard output
 * into out. Returns the exit status. */
int run_sh_text(const std::string &script, const std::string &cwd, const std::string &in,
                std::string &out)
{
    int input = memfd_create("cmdserver-in", MFD_CLOEXEC);
    int pipefd[2];
    if (input < 0 || pipe2(pipefd, O_CLOEXEC) != 0) {
        if (input >= 0)
            close(input);
        return 126;
    }
    if (write(input, in.data(), in.size()) != static_cast<ssize_t>(in.size()) ||
        lseek(input, 0, SEEK_SET) != 0) {
        close(input);
        close(pipefd[0]);
        close(pipefd[1]);
        return 126;
    }
    pid_t pid = fork();
    if (pid == 0) {
        if (chdir(cwd.c_str()) != 0)
            _exit(126);
        dup2(input, 0);
        dup2(pipefd[1], 1);
        execl("/bin/sh", "sh", "-c", script.c_str(), static_cast<char *>(nullptr));
        _exit(127);
    }
    close(input);
    close(pipefd[1]);
    char buf[4096];
    ssize_t n;
    while ((n = read(pipefd[0], buf, sizeof(buf))) > 0 || (n < 0 && errno == EINTR))
        if (n > 0)
            out.append(buf, static_cast<size_t>(n));
    close(pipefd[0]);
    if (pid < 0)
        return 126;
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

int run_text_pipeline(const Pipeline &p, const Confine &cf, std::string &note)
{
    std::string text;
    int status = 0;
    for (size_t i = 0; i < p.cmds.size(); i++) {
        const Command &c = p.cmds[i];
        const std::string &prog = c.words.front().text;
        bool last = i + 1 == p.cmds.size();
        for (const auto &r : c.redirects)
            if (!last || (r.first != ">" && r.first != ">>")) {
                note += " [refused: " + r.first + " inside a pipe]";
                return 127;
            }
        if (!c.dups.empty()) {
            note += " [refused: descriptor copies inside a pipe]";
            return 127;
        }
        std::string out;
        if (const SimFilter *filter = cmdserver_find_filter(prog)) {
            std::vector<std::string> args;
            for (const Token &w : c.words)
                args.push_back(w.text);
            note += " [filtered " + base_name(prog) + "]";
            status = (*filter)(args, text, out, note);
            if (status == 127)
                return status;
        } else if (is_real_program(prog)) {
            Command bare = c;
            bare.redirects.clear();
            std::string script, why;
            if (!confine_command(cf, bare, script, why)) {
                note += " [refused: " + why + "]";
                return 127;
            }
            note += " [ran " + base_name(prog) + "]";
            status = run_sh_text(script, kx_path(cf.cwd), text, out);
        } else {
            note += " [refused: " + prog + "]";
            return 127;
        }
        text = std::move(out);
    }
    const Command &final_cmd = p.cmds.back();
    if (final_cmd.redirects.empty()) {
        fputs(text.c_str(), stdout);
        return status;
    }
    for (const auto &[op, target] : final_cmd.redirects) {
        std::string why;
        if (!path_inside(cf, target.text, why)) {
            note += " [refused: " + why + "]";
            return 127;
        }
        std::string board = target.text[0] == '/' ? target.text : cf.cwd + "/" + target.text;
        std::ofstream f(cmdserver_host_path(board), op == ">>" ? std::ios::app | std::ios::binary
                                                               : std::ios::trunc | std::ios::binary);
        f << text;
        if (!f.good())
            return 1;
    }
    return status;
}

bool has_filter(const Pipeline &p)
{
    for (const Command &c : p.cmds)
        if (cmdserver_find_filter(c.words.front().text) != nullptr)
            return true;
    return false;
}

/* File tools that change what their operands name. */
constexpr std::array kWritingPrograms = {"touch", "cp", "mv", "mkdir", "rmdir", "rm", "ln", "chmod"};

/* On a card the kernel made read-only, a command that would write on it
 * fails as it does there: the tool's message on its standard error. */
bool refused_on_readonly_card(const Pipeline &p, const Confine &cf, int &status)
{
    if (!kx_card_is_readonly() || !kx_card_is_mounted())
        return false;
    std::string card = cmdserver_host_path(KX_CARD_MOUNT_POINT);
    auto on_card = [&](const std::string &word) {
        std::string host = cmdserver_host_path(word[0] == '/' ? word : cf.cwd + "/" + word);
        return host == card || host.rfind(card + "/", 0) == 0;
    };
    for (const Command &c : p.cmds) {
        std::string prog = base_name(c.words.front().text);
        bool writer = std::find(kWritingPrograms.begin(), kWritingPrograms.end(), prog) !=
                      kWritingPrograms.end();
        std::string hit;
        for (size_t k = 1; writer && hit.empty() && k < c.words.size(); k++)
            if (!c.words[k].text.empty() && c.words[k].text[0] != '-' && on_card(c.words[k].text))
                hit = c.words[k].text;
        for (const auto &[op, target] : c.redirects)
            if (hit.empty() && (op == ">" || op == ">>") && !target.text.empty() &&
                on_card(target.text))
                hit = target.text;
        if (hit.empty())
            continue;
        std::string msg = prog + ": " + hit + ": Read-only file system\n";
        bool sent = false;
        for (const auto &[op, target] : c.redirects) {
            std::string why;
            if ((op == "2>" || op == "2>>") && path_inside(cf, target.text, why)) {
                std::string board = target.text[0] == '/' ? target.text : cf.cwd + "/" + target.text;
                std::ofstream f(cmdserver_host_path(board),
                                op == "2>>" ? std::ios::app : std::ios::trunc);
                f << msg;
                sent = true;
            }
        }
        if (!sent)
            fputs(msg.c_str(), stderr);
        status = 1;
        return true;
    }
    return false;
}

int run_pipeline(const Pipeline &p, bool background, Confine &cf, std::string &note)
{
    const Command &first = p.cmds.front();
    const std::string &prog = first.words.front().text;

    if (p.cmds.size() == 1 && prog == "cd") {
        std::string dir = first.words.size() > 1 ? first.words[1].text : "/";
        std::string why;
        std::string rel;
        if (!path_inside(cf, dir, why)) {
            note += " [refused: " + why + "]";
            return 127;
        }
        board_relative(dir[0] == '/' ? dir : cf.cwd + "/" + dir, rel);
        cf.cwd = "/" + rel;
        note += " [cd " + dir + "]";
        return access(kx_path(cf.cwd).c_str(), X_OK) == 0 ? 0 : 1;
    }

    if (has_filter(p))
        return run_text_pipeline(p, cf, note);

    if (const SimHandler *sim = cmdserver_find_sim(prog)) {
        if (p.cmds.size() != 1) {
            note += " [refused: " + prog + " in a pipe]";
            return 127;
        }
        std::vector<std::string> args;
        for (const Token &w : first.words)
            args.push_back(w.text);
        note += " [simulated " + base_name(prog) + "]";
        return (*sim)(args, note);
    }

    int ro_status = 0;
    if (refused_on_readonly_card(p, cf, ro_status)) {
        note += " [read-only card]";
        return ro_status;
    }
    std::string script;
    for (size_t i = 0; i < p.cmds.size(); i++) {
        const Command &c = p.cmds[i];
        if (!is_real_program(c.words.front().text)) {
            note += " [refused: " + c.words.front().text + "]";
            return 127;
        }
        if (i > 0)
            script += " | ";
        std::string why;
        if (!confine_command(cf, c, script, why)) {
            note += " [refused: " + why + "]";
            return 127;
        }
    }
    if (background)
        script += " &";
    note += " [ran]";
    return run_sh(script, kx_path(cf.cwd));
}

} // namespace

std::string cmdserver_host_path(const std::string &board_path)
{
    std::vector<std::string> parts;
    size_t i = 0;
    while (i <= board_path.size()) {
        size_t end = board_path.find('/', i);
        if (end == std::string::npos)
            end = board_path.size();
        std::string part = board_path.substr(i, end - i);
        if (part == "..") {
            if (!parts.empty())
                parts.pop_back();
        } else if (!part.empty() && part != ".") {
            parts.push_back(part);
        }
        i = end + 1;
    }
    std::string norm;
    for (const std::string &p : parts)
        norm += "/" + p;
    if (norm.empty())
        norm = "/";
    return std::string(kx_root()) + norm;
}

CmdResult cmdserver_run(const std::string &command)
{
    CmdResult r;
    std::vector<Token> toks;
    std::vector<Pipeline> list;
    std::string why;
    if (!tokenize(command, toks, why) || !parse(toks, list, why)) {
        r.status = 127;
        r.note = "[refused: " + why + "]";
        return r;
    }

    Confine cf{open(kx_path("/").c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC), "/"};
    if (cf.rootfd < 0) {
        r.status = 127;
        r.note = std::string("[refused: no board root: ") + strerror(errno) + "]";
        return r;
    }
    int status = 0;
    std::string prev_op;
    for (const Pipeline &p : list) {
        bool skip = (prev_op == "&&" && status != 0) || (prev_op == "||" && status == 0);
        if (!skip)
            status = run_pipeline(p, p.next_op == "&", cf, r.note);
        prev_op = p.next_op;
    }
    close(cf.rootfd);
    r.status = status;
    if (!r.note.empty() && r.note[0] == ' ')
        r.note.erase(0, 1);
    return r;
}
