/*
 * report_comm.h - the monitor client's TCP report client.
 *
 * Once a second the client's thread builds one report with the record
 * builder, opens a connection to the monitoring computer, sends the report
 * in one send, reads one answer (not interpreted), closes and sleeps. A
 * socket error ends the reporting for good, and so does a monitoring
 * computer that leaves the connection, the report or the answer waiting
 * for longer than COMM_PEER_TIMEOUT_S: every wait on the peer is bounded.
 */
#pragma once

#include <netinet/in.h>
#include <pthread.h>
#include <stdint.h>

#define COMM_BUFFER_SIZE 5120

/* Builds the next report into a zeroed COMM_BUFFER_SIZE buffer; its length. */
typedef int32_t (*COMM_BUILD_CALLBACK)(char *buffer);

typedef struct tagThreadStruct {
    void *(*entry)(void *);
    const char *param; /* the server address text; the caller keeps it alive */
    pthread_t thread_id;
    int32_t bQuit;
    int32_t uDelay; /* stays 0 */
    int32_t comm_count;
    struct sockaddr_in svr_addr;
    COMM_BUILD_CALLBACK user_data_callback;
    int32_t started; /* the thread exists and has not been joined */
} ThreadStruct;

/* The monitoring computer's TCP port. */
#define COMM_SERVER_PORT 7070
/* Longest wait for the monitoring computer to accept, take a report or answer. */
#define COMM_PEER_TIMEOUT_S 10

ThreadStruct *comm_create(const char *address);
ThreadStruct *comm_setcallback(ThreadStruct *client, COMM_BUILD_CALLBACK builder);
int comm_start(ThreadStruct *client);
void comm_destroy(ThreadStruct *client);
void *comm_task(void *arg);
