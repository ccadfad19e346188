// SPDX-License-Identifier: MIT
// The C interface: one Board, allocated once at open.
#include <new>
#include <stdio.h>
#include <stdlib.h>
#include <time.h>

#include "board.h"
#include "qzadv_isp_io.h"

// Board::attach hands the board's own address to the layer as the callback argument, so this
// object must keep its address from a successful open until it is closed.
struct qzio_ctx {
    qzio::Board board;
};

qzctl_status qzio_open(const char *path, qzctl *ctx, const char *owner, qzio_log_fn log, void *log_arg, qzio_ctx **out,
                       char *msg, size_t msg_size)
{
    qzio::Why why{};
    if (out != nullptr)
        *out = nullptr;
    // Refusal is the default: bad arguments, a rejected wiring file and a failed attach all leave
    // it in place, with the reason in why.
    qzctl_status status = QZCTL_REFUSED;
    qzio::Wiring w;
    void *memory = nullptr;
    if (path == nullptr || ctx == nullptr || owner == nullptr || out == nullptr)
        snprintf(why.text, sizeof why.text,
                 "qzio_open: a path, a layer, an owner's name and an out pointer are needed");
    else if (!qzio::read_wiring(path, w, why))
        ;
    else if ((memory = malloc(sizeof(qzio_ctx))) == nullptr)
        status = QZCTL_NOMEM;
    else {
        // Built in place in malloc's memory, so exhaustion comes back as QZCTL_NOMEM and not as an
        // exception; teardown therefore needs the explicit destructor call and then free.
        qzio_ctx *io = new (memory) qzio_ctx;
        if (io->board.attach(ctx, w, owner, static_cast<int64_t>(time(nullptr)), log, log_arg, why)) {
            *out = io;
            status = QZCTL_OK;
            snprintf(why.text, sizeof why.text, "%s: the day/night lines are %s's", path, owner);
        } else {
            io->~qzio_ctx();
            free(memory);
        }
    }
    if (msg != nullptr && msg_size > 0)
        snprintf(msg, msg_size, "%s", status == QZCTL_NOMEM ? "qzio_open: out of memory" : why.text);
    return status;
}

void qzio_close(qzio_ctx *io)
{
    if (io == nullptr)
        return;
    io->~qzio_ctx();
    free(io);
}

void qzio_sync(qzio_ctx *io, uint64_t now_ms)
{
    if (io != nullptr)
        io->board.sync(static_cast<int64_t>(now_ms));
}

void qzio_step(qzio_ctx *io, uint64_t now_ms)
{
    // Two clocks go in: the caller's milliseconds time the outputs, while the wall clock's seconds
    // serve the schedule.
    if (io != nullptr)
        io->board.step(static_cast<int64_t>(now_ms), static_cast<int64_t>(time(nullptr)));
}

int64_t qzio_due(const qzio_ctx *io, uint64_t now_ms)
{
    return io != nullptr ? io->board.due_ms(static_cast<int64_t>(now_ms)) : -1;
}
