/*
 * syscmd.h - one shell command's round trip to the board's command server.
 *
 * torvan's command runner and mculinkd both send requests on the command
 * queue, each with its own request type; the server answers type T with
 * T + 1000 and hands back the request's token. Callers keep their own lock
 * (one command in flight per program) and their own failure lines.
 */
#pragma once

#include <string>

enum class SysCmdResult {
    Ok,         /* sent, and its own answer came back */
    TooLong,    /* longer than the request's text field: refused, never cut */
    SendFailed, /* the queue refused the request */
    NoAnswer,   /* no answer of its own within the bound, or the queue went away */
};

/* Sends command as a request of request_type on queue qid and waits up to
 * timeout_ms for the answer that carries its token; answers of earlier
 * requests that gave up waiting are dropped. A request nobody took within
 * the bound is taken back from the queue, so it never runs later. */
SysCmdResult syscmd_round_trip(int qid, long request_type, const char *command, int timeout_ms);

/* The program a command runs, for failure lines: arguments may carry
 * secrets (the access point's passphrase) and are never logged. */
std::string syscmd_program(const char *command);

/* A value as one shell word: single-quoted, quotes inside escaped, so that
 * text from a file or a card is an argument and never a command. */
std::string shell_quote(const std::string &value);
