/*
 * cmdserver_run.cpp - splitting one board command and running its parts.
 */
#include "cmdserver_run.h"
#include "cmdserver_sandbox.h"

#include "kx_card.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

namespace {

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

/* A redirection as written: the operator and its file (none for a
 * descriptor copy such as 2>&1), in the order the board wrote them. */
struct Redirect {
    std::string op;
    Token target;
};

struct Command {
    std::vector<Token> words;
    std::vector<Redirect> redirects;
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
            c.redirects.push_back({t.text, Token{Tok::Op, "", {}}});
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

/* File tools that run for real: the programs inside the sandbox, and vpk,
 * the system's own package tool. */
bool is_real_program(const std::string &word)
{
    std::string b = base_name(word);
    return b == kSandboxPackageTool ||
           std::find_if(kSandboxTools.begin(), kSandboxTools.end(),
                        [&](const char *p) { return b == p; }) != kSandboxTools.end();
}

/* A board path with "." and ".." resolved by its words (never above "/"). */
std::string normal_path(const std::string &board_path)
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
    return norm.empty() ? "/" : norm;
}

/* A board path as a program in folder cwd names it. */
std::string from_folder(const std::string &cwd, const std::string &path)
{
    return !path.empty() && path[0] == '/' ? path : cwd + "/" + path;
}

/* ---- the shell text run in the sandbox ---------------------------------------
 *
 * The sandbox keeps every path inside the board, so the words go to /bin/sh
 * as the board wrote them: what it quoted stays quoted, its unquoted glob
 * characters stay live for the shell to expand. The program is named by its
 * base name and found on the sandbox's PATH.
 */

/* A word for /bin/sh: characters marked quoted (all when quoted is null)
 * go inside single quotes, the others stay live. */
std::string sh_word(const std::string &text, const std::vector<bool> *quoted)
{
    std::string out;
    bool open = false;
    for (size_t i = 0; i < text.size(); i++) {
        char c = text[i];
        bool live = quoted != nullptr && !(*quoted)[i] && strchr("*?[]", c) != nullptr;
        if (live == open) { /* a live character ends the quotes; another starts them */
            out += '\'';
            open = !open;
        }
        if (c == '\'')
            out += "'\\''";
        else
            out += c;
    }
    if (open)
        out += '\'';
    return out.empty() ? "''" : out;
}

std::string command_script(const Command &c)
{
    std::string script = sh_word(base_name(c.words.front().text), nullptr);
    for (size_t k = 1; k < c.words.size(); k++)
        script += ' ' + sh_word(c.words[k].text, &c.words[k].quoted);
    for (const Redirect &r : c.redirects) {
        script += ' ' + r.op;
        if (!is_fd_dup(r.op))
            script += ' ' + sh_word(r.target.text, &r.target.quoted);
    }
    return script;
}

std::string pipeline_script(const Pipeline &p)
{
    std::string script;
    for (const Command &c : p.cmds)
        script += (script.empty() ? "" : " | ") + command_script(c);
    return script;
}

bool uses_package_tool(const Pipeline &p)
{
    return std::any_of(p.cmds.begin(), p.cmds.end(),
                       [](const Command &c) {
                           return base_name(c.words.front().text) == kSandboxPackageTool;
                       });
}

/* ---- what each pipeline is ----------------------------------------------------- */

enum class Kind {
    ChangeFolder, /* cd, kept by the server for the pipelines after it */
    Simulated,    /* a program the server stands in for (cmdserver_sim.cpp) */
    Filtered,     /* a pipe with ps or awk, run stage by stage */
    Real,         /* file tools only: one shell in the sandbox */
};

Kind kind_of(const Pipeline &p)
{
    const std::string &prog = p.cmds.front().words.front().text;
    if (p.cmds.size() == 1 && prog == "cd")
        return Kind::ChangeFolder;
    if (cmdserver_find_sim(prog) != nullptr)
        return Kind::Simulated;
    for (const Command &c : p.cmds)
        if (cmdserver_find_filter(c.words.front().text) != nullptr)
            return Kind::Filtered;
    return Kind::Real;
}

/* Checks a whole command before any of it runs: every program is one the
 * server knows, in a place it can run. */
bool known(const std::vector<Pipeline> &list, std::string &why)
{
    for (const Pipeline &p : list) {
        Kind kind = kind_of(p);
        if (kind == Kind::ChangeFolder)
            continue;
        if (kind == Kind::Simulated && p.cmds.size() != 1) {
            why = p.cmds.front().words.front().text + " in a pipe";
            return false;
        }
        for (const Command &c : p.cmds) {
            const std::string &prog = c.words.front().text;
            bool ok = kind == Kind::Simulated ||
                      (kind == Kind::Filtered && cmdserver_find_filter(prog) != nullptr) ||
                      (is_real_program(prog) && cmdserver_find_sim(prog) == nullptr);
            if (!ok) {
                why = prog;
                return false;
            }
        }
    }
    return true;
}

/* ---- running ------------------------------------------------------------------ */

struct Shell {
    std::string cwd = "/"; /* board folder, changed by cd */
    std::string note;
};

/* Runs a script in the sandbox; 127 when there is none. */
int run_sandboxed(Shell &sh, SandboxRun run)
{
    run.cwd = sh.cwd;
    std::string bounded;
    run.bounded = &bounded;
    int status = 0;
    std::string why;
    if (!sandbox_run(run, status, why)) {
        sh.note += " [refused: file tools run only in the sandbox, which cannot be had: " + why + "]";
        fprintf(stderr, "cmdserver: refused \"%s\": file tools run only in a bubblewrap sandbox, "
                        "which cannot be had here: %s\n",
                run.script.c_str(), why.c_str());
        return 127;
    }
    sh.note += run.background ? " [ran in the background]" : " [ran]";
    if (!bounded.empty())
        sh.note += " [" + bounded + "]";
    return status;
}

/* Writes text to the file a redirection names (op > or >>, else 2> or 2>>),
 * from inside the sandbox so that it meets the same file system and bounds
 * as the file tools' own writes. The shell's status. */
int write_target(Shell &sh, const std::string &op, const Token &target, const std::string &text)
{
    SandboxRun run;
    run.script = std::string("cat ") + (op.find(">>") != std::string::npos ? ">> " : "> ") +
                 sh_word(target.text, &target.quoted);
    run.input = &text;
    return run_sandboxed(sh, run);
}

int change_folder(Shell &sh, const Command &c)
{
    std::string dir = c.words.size() > 1 ? c.words[1].text : "/";
    std::string board = normal_path(from_folder(sh.cwd, dir));
    sh.note += " [cd " + dir + "]";
    int fd = sandbox_open(board, O_PATH | O_DIRECTORY);
    if (fd < 0)
        return 1;
    close(fd);
    sh.cwd = board;
    return 0;
}

/* ---- text filters in a pipe --------------------------------------------------
 *
 * ps and awk run in the server itself (cmdserver_find_filter): a pipe with
 * one of them runs stage by stage, the text of one feeding the next; the
 * file tools among them run in the sandbox on that text. Only the last stage
 * may send its output to a file.
 */
int run_text_pipeline(Shell &sh, const Pipeline &p)
{
    for (size_t i = 0; i < p.cmds.size(); i++)
        for (const Redirect &r : p.cmds[i].redirects)
            if (i + 1 < p.cmds.size() || (r.op != ">" && r.op != ">>")) {
                sh.note += " [refused: " + r.op + " inside a pipe]";
                return 127;
            }
    std::string text;
    int status = 0;
    for (size_t i = 0; i < p.cmds.size(); i++) {
        const Command &c = p.cmds[i];
        const std::string &prog = c.words.front().text;
        std::string out;
        if (const SimFilter *filter = cmdserver_find_filter(prog)) {
            std::vector<std::string> args;
            for (const Token &w : c.words)
                args.push_back(w.text);
            sh.note += " [filtered " + base_name(prog) + "]";
            status = (*filter)(args, text, out, sh.note);
            if (status == 127)
                return status;
        } else {
            /* file tools that follow one another share one shell */
            SandboxRun run;
            for (; i < p.cmds.size() && cmdserver_find_filter(p.cmds[i].words.front().text) == nullptr;
                 i++) {
                Command bare = p.cmds[i];
                bare.redirects.clear();
                run.script += (run.script.empty() ? "" : " | ") + command_script(bare);
            }
            i--;
            run.input = &text;
            run.output = &out;
            status = run_sandboxed(sh, run);
            if (status == 127)
                return status;
        }
        text = std::move(out);
    }
    const Command &final_cmd = p.cmds.back();
    if (final_cmd.redirects.empty()) {
        fputs(text.c_str(), stdout);
        return status;
    }
    for (const Redirect &r : final_cmd.redirects) {
        int written = write_target(sh, r.op, r.target, text);
        if (written != 0)
            return written;
    }
    return status;
}

/* File tools that change what their operands name. */
constexpr std::array kWritingPrograms = {"touch", "cp", "mv", "mkdir", "rmdir", "rm", "ln", "chmod"};

/* On a card the kernel made read-only a command that would write on it
 * fails as the board's tools fail there: their message on standard error
 * (the sandbox mounts such a card read-only, so nothing is written to it
 * whatever the command). */
bool refused_on_readonly_card(Shell &sh, const Pipeline &p, int &status)
{
    if (!kx_card_is_readonly() || !kx_card_is_mounted())
        return false;
    auto on_card = [&](const std::string &word) {
        std::string board = normal_path(from_folder(sh.cwd, word));
        return board == KX_CARD_MOUNT_POINT || board.rfind(KX_CARD_MOUNT_POINT "/", 0) == 0;
    };
    for (const Command &c : p.cmds) {
        std::string prog = base_name(c.words.front().text);
        bool writer = std::find(kWritingPrograms.begin(), kWritingPrograms.end(), prog) !=
                      kWritingPrograms.end();
        std::string hit;
        for (size_t k = 1; writer && hit.empty() && k < c.words.size(); k++)
            if (!c.words[k].text.empty() && c.words[k].text[0] != '-' && on_card(c.words[k].text))
                hit = c.words[k].text;
        for (const Redirect &r : c.redirects)
            if (hit.empty() && (r.op == ">" || r.op == ">>") && on_card(r.target.text))
                hit = r.target.text;
        if (hit.empty())
            continue;
        std::string msg = prog + ": " + hit + ": Read-only file system\n";
        bool sent = false;
        for (const Redirect &r : c.redirects)
            if (r.op == "2>" || r.op == "2>>")
                sent = write_target(sh, r.op, r.target, msg) == 0;
        if (!sent)
            fputs(msg.c_str(), stderr);
        status = 1;
        return true;
    }
    return false;
}

/* Runs the pipeline at list[i] and, when they are file tools too, the ones
 * joined to it by ; && or || in one shell (which then decides which of them
 * run). Returns the index after the last one run. */
size_t run_real(Shell &sh, const std::vector<Pipeline> &list, size_t i, int &status)
{
    if (refused_on_readonly_card(sh, list[i], status)) {
        sh.note += " [read-only card]";
        return i + 1;
    }
    SandboxRun run;
    run.script = pipeline_script(list[i]);
    run.package_tool = uses_package_tool(list[i]);
    run.background = list[i].next_op == "&";
    size_t end = i + 1;
    /* the read-only card's message comes from the server: one pipeline at a time */
    bool join = !run.background && !kx_card_is_readonly();
    while (join && end < list.size() && list[end - 1].next_op != "" &&
           kind_of(list[end]) == Kind::Real && list[end].next_op != "&") {
        run.script += ' ' + list[end - 1].next_op + ' ' + pipeline_script(list[end]);
        run.package_tool = run.package_tool || uses_package_tool(list[end]);
        end++;
    }
    status = run_sandboxed(sh, run);
    return end;
}

} // namespace

CmdResult cmdserver_run(const std::string &command)
{
    CmdResult r;
    std::vector<Token> toks;
    std::vector<Pipeline> list;
    std::string why;
    if (!tokenize(command, toks, why) || !parse(toks, list, why) || !known(list, why)) {
        r.status = 127;
        r.note = "[refused: " + why + "]";
        return r;
    }

    Shell sh;
    int status = 0;
    std::string prev_op;
    size_t i = 0;
    while (i < list.size()) {
        const Pipeline &p = list[i];
        size_t next = i + 1;
        bool skip = (prev_op == "&&" && status != 0) || (prev_op == "||" && status == 0);
        if (!skip) {
            switch (kind_of(p)) {
            case Kind::ChangeFolder:
                status = change_folder(sh, p.cmds.front());
                break;
            case Kind::Simulated: {
                std::vector<std::string> args;
                for (const Token &w : p.cmds.front().words)
                    args.push_back(w.text);
                sh.note += " [simulated " + base_name(args.front()) + "]";
                status = (*cmdserver_find_sim(args.front()))(args, sh.note);
                break;
            }
            case Kind::Filtered:
                status = run_text_pipeline(sh, p);
                break;
            case Kind::Real:
                next = run_real(sh, list, i, status);
                break;
            }
        }
        prev_op = list[next - 1].next_op;
        i = next;
    }
    r.status = status;
    r.note = sh.note;
    if (!r.note.empty() && r.note[0] == ' ')
        r.note.erase(0, 1);
    return r;
}
