/*
 * cmdserver_run.cpp - parsing and running one board command on the host.
 */
#include "cmdserver_run.h"

#include "kx_board.h"
#include "kx_card.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <sys/mman.h>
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

/* A word for /bin/sh: quoted, except the glob characters that were not. */
std::string sh_word(const std::string &text, const std::vector<bool> &quoted)
{
    std::string out;
    bool open = false;
    for (size_t i = 0; i < text.size(); i++) {
        char c = text[i];
        bool glob = !quoted[i] && (c == '*' || c == '?');
        if (glob) {
            if (open)
                out += '\'';
            open = false;
            out += c;
            continue;
        }
        if (!open)
            out += '\'';
        open = true;
        if (c == '\'')
            out += "'\\''";
        else
            out += c;
    }
    if (open)
        out += '\'';
    return out.empty() ? "''" : out;
}

/* Moves an absolute path (or the path after "=" in key=/path) under the root.
 * Glob characters stay live only where the board's word had them unquoted. */
Token move_word(const Token &w)
{
    size_t at = std::string::npos;
    if (!w.text.empty() && w.text[0] == '/')
        at = 0;
    else if (size_t eq = w.text.find("=/"); eq != std::string::npos)
        at = eq + 1;
    if (at == std::string::npos)
        return w;

    bool live_glob = false;
    for (size_t i = at; i < w.text.size(); i++)
        if (!w.quoted[i] && (w.text[i] == '*' || w.text[i] == '?'))
            live_glob = true;

    Token out{Tok::Word, w.text.substr(0, at), {}};
    out.quoted.assign(w.quoted.begin(), w.quoted.begin() + static_cast<long>(at));
    size_t root_len = strlen(kx_root());
    std::string moved = cmdserver_host_path(w.text.substr(at));
    for (size_t i = 0; i < moved.size(); i++) {
        char c = moved[i];
        out.text += c;
        out.quoted.push_back(i < root_len || !live_glob || (c != '*' && c != '?'));
    }
    return out;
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

/* The sh line of one real command, its paths moved under the root. */
std::string sh_command(const Command &c, bool with_redirects)
{
    std::string script;
    for (size_t k = 0; k < c.words.size(); k++) {
        if (k > 0)
            script += ' ';
        Token w = k == 0 ? Token{Tok::Word, base_name(c.words[0].text),
                                 std::vector<bool>(base_name(c.words[0].text).size(), true)}
                         : move_word(c.words[k]);
        script += sh_word(w.text, w.quoted);
    }
    if (with_redirects) {
        for (const auto &[op, target] : c.redirects) {
            Token t = move_word(target);
            script += ' ' + op + ' ' + sh_word(t.text, t.quoted);
        }
        for (const std::string &d : c.dups)
            script += ' ' + d;
    }
    return script;
}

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

/* A pipe with text filters in it: each stage in turn, the text of one
 * feeding the next. Only the last stage may send its output to a file. */
int run_text_pipeline(const Pipeline &p, const std::string &cwd, std::string &note)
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
            note += " [ran " + base_name(prog) + "]";
            status = run_sh_text(sh_command(c, false), cwd, text, out);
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
        /* a relative path is the working folder's, and stays under the root */
        std::string board = target.text[0] == '/'
                                ? target.text
                                : std::string(kx_board_path_of(cwd.c_str())) + "/" + target.text;
        std::ofstream f(cmdserver_host_path(board), op == ">>" ? std::ios::app | std::ios::binary
                                                               : std::ios::trunc | std::ios::binary);
        f << text;
        if (!f.good())
            return 1;
    }
    return status;
}

/* File tools that change what their operands name. */
constexpr std::array kWritingPrograms = {"touch", "cp", "mv", "mkdir", "rmdir", "rm", "ln", "chmod"};

/* On a card the kernel made read-only, a command that would write on it
 * fails as it does there: the tool's message on its standard error. */
bool refused_on_readonly_card(const Pipeline &p, int &status)
{
    if (!kx_card_is_readonly() || !kx_card_is_mounted())
        return false;
    std::string card = cmdserver_host_path(KX_CARD_MOUNT_POINT);
    auto on_card = [&](const std::string &host) {
        return host == card || host.rfind(card + "/", 0) == 0;
    };
    for (const Command &c : p.cmds) {
        std::string prog = base_name(c.words.front().text);
        bool writer = std::find(kWritingPrograms.begin(), kWritingPrograms.end(), prog) !=
                      kWritingPrograms.end();
        std::string hit;
        for (size_t k = 1; writer && hit.empty() && k < c.words.size(); k++)
            if (on_card(move_word(c.words[k]).text))
                hit = c.words[k].text;
        for (const auto &[op, target] : c.redirects)
            if (hit.empty() && (op == ">" || op == ">>") && on_card(move_word(target).text))
                hit = target.text;
        if (hit.empty())
            continue;
        std::string msg = prog + ": " + hit + ": Read-only file system\n";
        bool sent = false;
        for (const auto &[op, target] : c.redirects)
            if (op == "2>" || op == "2>>") {
                std::ofstream f(move_word(target).text, op == "2>>" ? std::ios::app : std::ios::trunc);
                f << msg;
                sent = true;
            }
        if (!sent)
            fputs(msg.c_str(), stderr);
        status = 1;
        return true;
    }
    return false;
}

bool has_filter(const Pipeline &p)
{
    for (const Command &c : p.cmds)
        if (cmdserver_find_filter(c.words.front().text) != nullptr)
            return true;
    return false;
}

int run_pipeline(const Pipeline &p, bool background, std::string &cwd, std::string &note)
{
    const Command &first = p.cmds.front();
    const std::string &prog = first.words.front().text;

    if (p.cmds.size() == 1 && prog == "cd") {
        std::string dir = first.words.size() > 1 ? first.words[1].text : "/";
        cwd = cmdserver_host_path(dir[0] == '/' ? dir : std::string(kx_board_path_of(cwd.c_str())) + "/" + dir);
        note += " [cd " + dir + "]";
        return access(cwd.c_str(), X_OK) == 0 ? 0 : 1;
    }

    if (has_filter(p))
        return run_text_pipeline(p, cwd, note);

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
    if (refused_on_readonly_card(p, ro_status)) {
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
        script += sh_command(c, true);
    }
    if (background)
        script += " &";
    note += " [ran]";
    return run_sh(script, cwd);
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

    std::string cwd = cmdserver_host_path("/");
    int status = 0;
    std::string prev_op;
    for (const Pipeline &p : list) {
        bool skip = (prev_op == "&&" && status != 0) || (prev_op == "||" && status == 0);
        if (!skip)
            status = run_pipeline(p, p.next_op == "&", cwd, r.note);
        prev_op = p.next_op;
    }
    r.status = status;
    if (!r.note.empty() && r.note[0] == ' ')
        r.note.erase(0, 1);
    return r;
}
