/*
 * report_comm.cpp - the monitor client's TCP report client.
 *
 * Threads: comm_task, one per client, started by comm_start and joined by
 * comm_destroy.
 *
 * DESIGN: one connection per report. The stop request is one word the main
 * thread writes and the client thread reads once per cycle; the client
 * sleeps in one-second steps, so a stop is seen within a second. The
 * socket's send and receive time-outs bound connect, send and recv alike,
 * so a stalled monitoring computer ends the thread as a closed one does and
 * the final join always returns.
 */
#include "report_comm.h"

#include <arpa/inet.h>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

namespace {

int quit_requested(const ThreadStruct *c)
{
    return __atomic_load_n(&c->bQuit, __ATOMIC_ACQUIRE);
}

/* The error of a socket call; a time-out says so in words. */
void socket_error(const char *what)
{
    if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINPROGRESS)
        fprintf(stderr, "%s: no progress from the monitoring computer within %d s\n", what,
                COMM_PEER_TIMEOUT_S);
    else
        perror(what);
}

} // namespace

ThreadStruct *comm_create(const char *address)
{
    auto *c = static_cast<ThreadStruct *>(calloc(1, sizeof(ThreadStruct)));
    if (c == nullptr)
        return nullptr;
    c->entry = comm_task;
    c->param = address;
    c->svr_addr.sin_family = AF_INET;
    /* an address that does not convert gives the all-ones address, which
     * the connection then refuses */
    c->svr_addr.sin_addr.s_addr = inet_addr(address != nullptr ? address : "");
    c->svr_addr.sin_port = htons(COMM_SERVER_PORT);
    return c;
}

ThreadStruct *comm_setcallback(ThreadStruct *client, COMM_BUILD_CALLBACK builder)
{
    if (client == nullptr)
        return nullptr;
    client->user_data_callback = builder;
    return client;
}

int comm_start(ThreadStruct *client)
{
    if (client == nullptr)
        return -1;
    __atomic_store_n(&client->bQuit, 0, __ATOMIC_RELEASE);
    int rc = pthread_create(&client->thread_id, nullptr, client->entry, client);
    if (rc != 0) {
        fprintf(stderr, "comm_start: %s\n", strerror(rc));
        return -1;
    }
    client->started = 1;
    printf("self->param : %s\n", client->param != nullptr ? client->param : "");
    return 0;
}

void comm_destroy(ThreadStruct *client)
{
    if (client == nullptr)
        return;
    __atomic_store_n(&client->bQuit, 1, __ATOMIC_RELEASE);
    if (client->started)
        pthread_join(client->thread_id, nullptr);
    free(client);
}

void *comm_task(void *arg)
{
    auto *c = static_cast<ThreadStruct *>(arg);
    auto *send_buf = static_cast<char *>(calloc(1, COMM_BUFFER_SIZE));
    static char recv_buf[COMM_BUFFER_SIZE + 1];
    while (send_buf != nullptr && !quit_requested(c)) {
        int len = 0;
        if (c->user_data_callback != nullptr)
            len = c->user_data_callback(send_buf);
        if (len < 0 || len > COMM_BUFFER_SIZE)
            len = 0; /* a builder's length never reaches past the buffer */

        int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (fd < 0) {
            perror("socket");
            break;
        }
        int size = COMM_BUFFER_SIZE;
        (void)setsockopt(fd, SOL_SOCKET, SO_SNDBUF, &size, sizeof(size));
        const timeval bound = {COMM_PEER_TIMEOUT_S, 0};
        if (setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &bound, sizeof(bound)) != 0 ||
            setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &bound, sizeof(bound)) != 0) {
            perror("setsockopt");
            close(fd);
            break;
        }
        if (connect(fd, reinterpret_cast<const sockaddr *>(&c->svr_addr), sizeof(c->svr_addr)) < 0) {
            socket_error("connect");
            close(fd);
            break;
        }
        ssize_t sent = send(fd, send_buf, static_cast<size_t>(len), MSG_NOSIGNAL);
        if (sent < 0) {
            socket_error("send");
            close(fd);
            break;
        }
        printf("send_len %d\n", static_cast<int>(sent));
        ssize_t got = recv(fd, recv_buf, COMM_BUFFER_SIZE, 0);
        if (got < 0) {
            socket_error("recv");
            close(fd);
            break;
        }
        recv_buf[got] = '\0';
        printf("received data %d\n", static_cast<int>(got));
        fflush(stdout);
        close(fd);
        c->comm_count++;
        free(send_buf);
        send_buf = static_cast<char *>(calloc(1, COMM_BUFFER_SIZE));
        sleep(1);
    }
    free(send_buf);
    return nullptr;
}
