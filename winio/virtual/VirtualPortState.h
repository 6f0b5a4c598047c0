/*
 * Layout of the virtual printer port's state file.
 *
 * The virtual libWinIo.so keeps the registers of its three printer ports in this
 * file, so they outlive the program and other processes (the
 * tolvane-vport tool, a relay box viewer) can watch them. Plain C, no Qt: include
 * it from any reader. All integers are in host byte order.
 *
 * Readers take a consistent copy with tolvane_vport_read_snapshot() from an open
 * descriptor, or with tolvane_vport_snapshot() from a shared mapping: writers make
 * `sequence` odd while they change the fields after it and even again when done,
 * holding an exclusive flock() on the file meanwhile. The fields are stored with a
 * single pwrite, so a writer killed halfway leaves the old or the new state whole,
 * with the sequence odd; the next writer makes it even again.
 * `failFlags` sits outside that protocol; any process may set it at any time.
 * A mapping kills its reader with SIGBUS when the file is truncated under it; reading
 * with pread merely fails then.
 */
#ifndef TOLVANE_VIRTUAL_PORT_STATE_H
#define TOLVANE_VIRTUAL_PORT_STATE_H

#include <sched.h>
#include <stddef.h>
#include <stdint.h>
#include <sys/file.h>
#include <unistd.h>

#ifdef __cplusplus
extern "C" {
#endif

#define TOLVANE_VPORT_MAGIC 0x53505654u /* the bytes "TVPS" */
#define TOLVANE_VPORT_VERSION 1u
#define TOLVANE_VPORT_PORT_COUNT 3

/* Status lines as they read with a relay box attached, which drives none of them:
 * BUSY reads 0 (the line floats high and is inverted), ACK, PAPER-OUT, SELECT and
 * ERROR read 1, the three unused bits read 0. */
#define TOLVANE_VPORT_STATUS_IDLE 0x78u

/* Bits of failFlags. */
#define TOLVANE_VPORT_FAIL_READS 0x1u
#define TOLVANE_VPORT_FAIL_WRITES 0x2u

/* One printer port: three consecutive I/O addresses starting at base. */
struct TolvaneVPortRegisters {
    uint16_t base;         /* address of the data register; 0x278, 0x378, 0x3BC */
    uint8_t data;          /* base + 0: reads back the last value written */
    uint8_t status;        /* base + 1: read-only for the program */
    uint8_t control;       /* base + 2: reads back the last value written */
    uint8_t reserved[3];
    uint32_t strobePulses; /* writes that took control bit 0 (STROBE) from 0 to 1 */
};

struct TolvaneVPortState {
    uint32_t magic;   /* TOLVANE_VPORT_MAGIC */
    uint32_t version; /* TOLVANE_VPORT_VERSION */
    uint32_t size;    /* sizeof(struct TolvaneVPortState), also the file's size */
    uint32_t failFlags;
    uint32_t sequence; /* odd while a writer is changing the fields below */
    uint32_t reserved;
    uint64_t writeCount;     /* accepted register writes and resets since creation */
    int64_t lastWriteMicros; /* wall clock of the last of them, microseconds since 1970 UTC; 0: none */
    struct TolvaneVPortRegisters ports[TOLVANE_VPORT_PORT_COUNT];
};

#ifdef __cplusplus
static_assert(sizeof(struct TolvaneVPortState) == 80, "state file layout changed");
#else
_Static_assert(sizeof(struct TolvaneVPortState) == 80, "state file layout changed");
#endif

#define TOLVANE_VPORT_LOAD_(field) out->field = __atomic_load_n(&shared->field, __ATOMIC_RELAXED)

/* Copies a consistent view of *shared to *out (reserved fields zeroed). Returns 1, or 0
 * if a writer was busy during every try (e.g. it died halfway through an update); then
 * try again later. A busy writer gets the processor between tries: it may have been
 * preempted halfway. */
static inline int tolvane_vport_snapshot(const struct TolvaneVPortState *shared,
                                         struct TolvaneVPortState *out)
{
    __builtin_memset(out, 0, sizeof *out);
    for (int attempt = 0; attempt < 10000; ++attempt) {
        if (attempt > 0)
            sched_yield();
        uint32_t before = __atomic_load_n(&shared->sequence, __ATOMIC_ACQUIRE);
        if (before & 1u)
            continue;
        TOLVANE_VPORT_LOAD_(magic);
        TOLVANE_VPORT_LOAD_(version);
        TOLVANE_VPORT_LOAD_(size);
        TOLVANE_VPORT_LOAD_(failFlags);
        TOLVANE_VPORT_LOAD_(writeCount);
        TOLVANE_VPORT_LOAD_(lastWriteMicros);
        for (int i = 0; i < TOLVANE_VPORT_PORT_COUNT; ++i) {
            TOLVANE_VPORT_LOAD_(ports[i].base);
            TOLVANE_VPORT_LOAD_(ports[i].data);
            TOLVANE_VPORT_LOAD_(ports[i].status);
            TOLVANE_VPORT_LOAD_(ports[i].control);
            TOLVANE_VPORT_LOAD_(ports[i].strobePulses);
        }
        __atomic_thread_fence(__ATOMIC_ACQUIRE);
        if (__atomic_load_n(&shared->sequence, __ATOMIC_RELAXED) == before) {
            out->sequence = before;
            return 1;
        }
    }
    return 0;
}

#undef TOLVANE_VPORT_LOAD_

/* The same from a descriptor open for reading, with pread: the sequence alone, the
 * whole state, the sequence again, each a system call of its own so that they happen
 * in that order. A sequence found odd while no writer holds the lock (a shared flock
 * can be taken) was left by a writer that died halfway: the state is read under that
 * shared lock and given as it is, the last complete one. Returns 1; 0 if a live
 * writer was busy during every try; -1 when the file no longer holds a whole state
 * (it was truncated) or cannot be read. Not for a descriptor that itself holds the
 * writers' lock. */
static inline int tolvane_vport_read_snapshot(int fd, struct TolvaneVPortState *out)
{
    const off_t at = offsetof(struct TolvaneVPortState, sequence);
    for (int attempt = 0; attempt < 10000; ++attempt) {
        if (attempt > 0)
            sched_yield();
        uint32_t before = 1, after = 0;
        if (pread(fd, &before, sizeof before, at) != (ssize_t)sizeof before
            || pread(fd, out, sizeof *out, 0) != (ssize_t)sizeof *out
            || pread(fd, &after, sizeof after, at) != (ssize_t)sizeof after) {
            __builtin_memset(out, 0, sizeof *out);
            return -1;
        }
        if ((before & 1u) && after == before && flock(fd, LOCK_SH | LOCK_NB) == 0) {
            const int whole = pread(fd, out, sizeof *out, 0) == (ssize_t)sizeof *out;
            flock(fd, LOCK_UN);
            if (!whole) {
                __builtin_memset(out, 0, sizeof *out);
                return -1;
            }
            before = after = out->sequence & ~1u;
        }
        if (!(before & 1u) && after == before) {
            out->sequence = before;
            out->reserved = 0;
            for (int i = 0; i < TOLVANE_VPORT_PORT_COUNT; ++i)
                __builtin_memset(out->ports[i].reserved, 0, sizeof out->ports[i].reserved);
            return 1;
        }
    }
    __builtin_memset(out, 0, sizeof *out);
    return 0;
}

#ifdef __cplusplus
}
#endif

#endif /* TOLVANE_VIRTUAL_PORT_STATE_H */
