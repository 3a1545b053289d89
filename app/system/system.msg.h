/*
 * system.msg.h - torvan's message bus and command runner.
 *
 * The bus carries small fixed messages between torvan's managers: each
 * receiver owns an address (the System V message type) and a range of ids
 * (kx/sys_msg.h). The command runner passes shell commands to the outside
 * command server and waits for each answer: it is the only way the running
 * application runs shell commands.
 */
#pragma once

#include "kx/sys_msg.h"

/* Opens the bus and the command queue (a second call keeps them); 1. */
int SysMsgOpen(void);
/* Removes the command queue and then the bus (exit handler). */
void SysMsgClose(void);
int SysMsgRemove(void);

/* One bus message, without waiting: 0, or -1 when the queue is full or gone. */
int SysMsgSend(SYS_MSG *msg);
/* The oldest message for address: the body size, or -1 (nowait and none). */
int SysMsgRecv(SYS_MSG *msg, long address, int nowait);
/* Drops every pending message for address; 1. */
int SysMsgFlush(long address);

/* Posts {id, p1, p2} to address; the sender's file and line name a failure. */
int SysMsgPostAt(const char *file, int line, long address, int id, int p1, int p2);
#define SysMsgPost(address, id, p1, p2) SysMsgPostAt(__FILE__, __LINE__, address, id, p1, p2)

/* Raw command-queue access. */
int SysCmdSend(SYS_CMD *req);
int SysCmdRecv(SYS_CMD *buf, long type, int nowait);

/* Runs one command through the command server: 0 once its own answer came
 * back, -1 when it could not be sent, was too long for the request (never
 * cut: a cut path changes what a command does) or no answer came within the
 * runner's bound. */
int SendSystemCommand(const char *command);
/* SendSystemCommand, for callers that go on whatever happened: always 0. */
int SystemCommand(const char *command);

/* The runner's bound on waiting for one answer, in milliseconds. Card
 * checks and formats take minutes; the default is 15 minutes. */
void SysCmdSetAnswerTimeout(int ms);
