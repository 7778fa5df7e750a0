/* A stand-in for ALSA's sequencer, for hosts that refuse to start without one on a machine that
 * has none (no /dev/snd): loaded with LD_PRELOAD, it answers the snd_seq_* calls Qtractor makes
 * on its sequencer handle. There are no other clients, MIDI written to it is dropped, nothing is
 * ever read from it, and its queue's clock runs in real time. Everything else stays ALSA's. */

#define _GNU_SOURCE
#include <alsa/asoundlib.h>
#include <errno.h>
#include <poll.h>
#include <string.h>
#include <time.h>
#include <unistd.h>

/* The kernel's layouts of the two records the host reads back through ALSA's own getters. */
struct standin_queue_status
{
    /* The order and widths of these fields must match what ALSA's getters expect, since
       snd_seq_get_queue_status writes through this layout into the caller's opaque object. */
    int queue, events;
    unsigned int tick;
    struct { unsigned int tv_sec, tv_nsec; } time;
    int running, flags;
    char reserved[64];
};

struct standin_queue_tempo
{
    int queue;
    unsigned int tempo;
    int ppq;
    unsigned int skew_value, skew_base;
    char reserved[24];
};

/* Only the address is used, as a non-null handle: the calls below ignore the seq they are given,
   so its value is never read. */
static int standin_handle;
/* -1 marks a pipe not made yet. Both ends stay open, as closing the write end would make poll
   report a hang-up on the read end. */
static int standin_pipe[2] = { -1, -1 };
static int standin_next_port;
/* Zero point of the queue's clock, set on open and again by each start event. */
static struct timespec standin_started;

int snd_seq_open (snd_seq_t** handle, const char* name, int streams, int mode)
{
    (void) name; (void) streams; (void) mode;
    /* Made on the first open only: snd_seq_close leaves the pipe open, so a later open reuses it.
       If pipe fails, *handle is left untouched. */
    if (standin_pipe[0] < 0 && pipe (standin_pipe) != 0)
        return -errno;
    clock_gettime (CLOCK_MONOTONIC, &standin_started);
    *handle = (snd_seq_t*) &standin_handle;
    return 0;
}

int snd_seq_close (snd_seq_t* seq) { (void) seq; return 0; }
int snd_seq_client_id (snd_seq_t* seq) { (void) seq; return 128; }
int snd_seq_set_client_name (snd_seq_t* seq, const char* name) { (void) seq; (void) name; return 0; }

/* Must agree with the single entry snd_seq_poll_descriptors fills in. */
int snd_seq_poll_descriptors_count (snd_seq_t* seq, short events) { (void) seq; (void) events; return 1; }
int snd_seq_poll_descriptors (snd_seq_t* seq, struct pollfd* pfds, unsigned int space, short events)
{
    (void) seq;
    if (space < 1)
        return 0;
    pfds[0].fd = standin_pipe[0]; /* never written: never readable */
    pfds[0].events = events;
    pfds[0].revents = 0;
    return 1;
}

int snd_seq_create_simple_port (snd_seq_t* seq, const char* name, unsigned int caps, unsigned int type)
{
    (void) seq; (void) name; (void) caps; (void) type;
    /* Numbers run 0, 1, 2 and so on; neither deleting a port nor reopening the sequencer gives one
       back. */
    return standin_next_port++;
}
int snd_seq_delete_simple_port (snd_seq_t* seq, int port) { (void) seq; (void) port; return 0; }
/* Reports success but leaves info as the caller passed it. */
int snd_seq_get_port_info (snd_seq_t* seq, int port, snd_seq_port_info_t* info) { (void) seq; (void) port; (void) info; return 0; }
int snd_seq_set_port_info (snd_seq_t* seq, int port, snd_seq_port_info_t* info) { (void) seq; (void) port; (void) info; return 0; }
int snd_seq_get_any_client_info (snd_seq_t* seq, int client, snd_seq_client_info_t* info) { (void) seq; (void) client; (void) info; return -ENOENT; }
int snd_seq_get_any_port_info (snd_seq_t* seq, int client, int port, snd_seq_port_info_t* info) { (void) seq; (void) client; (void) port; (void) info; return -ENOENT; }
/* -ENOENT on the first step ends a caller's enumeration at once, so it finds no clients. */
int snd_seq_query_next_client (snd_seq_t* seq, snd_seq_client_info_t* info) { (void) seq; (void) info; return -ENOENT; }
int snd_seq_query_next_port (snd_seq_t* seq, snd_seq_port_info_t* info) { (void) seq; (void) info; return -ENOENT; }
int snd_seq_query_port_subscribers (snd_seq_t* seq, snd_seq_query_subscribe_t* subs) { (void) seq; (void) subs; return -ENOENT; }
int snd_seq_subscribe_port (snd_seq_t* seq, snd_seq_port_subscribe_t* sub) { (void) seq; (void) sub; return 0; }
int snd_seq_unsubscribe_port (snd_seq_t* seq, snd_seq_port_subscribe_t* sub) { (void) seq; (void) sub; return 0; }

/* Every allocation yields queue 0; the calls that take a queue number don't check it. */
int snd_seq_alloc_queue (snd_seq_t* seq) { (void) seq; return 0; }
int snd_seq_free_queue (snd_seq_t* seq, int q) { (void) seq; (void) q; return 0; }
int snd_seq_control_queue (snd_seq_t* seq, int q, int type, int value, snd_seq_event_t* ev)
{
    (void) seq; (void) q; (void) value; (void) ev;
    /* Only a start event has an effect, restarting time from zero; a stop or continue leaves the
       clock running. */
    if (type == SND_SEQ_EVENT_START)
        clock_gettime (CLOCK_MONOTONIC, &standin_started);
    return 0;
}
/* The tempo is dropped, so snd_seq_get_queue_tempo keeps giving its fixed values. */
int snd_seq_set_queue_tempo (snd_seq_t* seq, int q, snd_seq_queue_tempo_t* tempo) { (void) seq; (void) q; (void) tempo; return 0; }
int snd_seq_get_queue_tempo (snd_seq_t* seq, int q, snd_seq_queue_tempo_t* tempo)
{
    (void) seq;
    struct standin_queue_tempo* t = (struct standin_queue_tempo*) tempo;
    memset (t, 0, sizeof (*t));
    t->queue = q;
    /* Microseconds per beat: 60,000,000 / 500,000 = 120. The tick formula in
       snd_seq_get_queue_status relies on this and on ppq, so change them together. */
    t->tempo = 500000; /* 120 beats a minute */
    t->ppq = 96;
    /* Equal value and base make a ratio of 1: no skew. */
    t->skew_value = t->skew_base = 0x10000;
    return 0;
}
int snd_seq_set_queue_timer (snd_seq_t* seq, int q, snd_seq_queue_timer_t* timer) { (void) seq; (void) q; (void) timer; return 0; }
int snd_seq_get_queue_status (snd_seq_t* seq, int q, snd_seq_queue_status_t* status)
{
    (void) seq;
    struct timespec now;
    clock_gettime (CLOCK_MONOTONIC, &now);
    /* The nanosecond difference may be negative and still sums correctly: from 10.9 s to 12.1 s
       gives 2 - 0.8 = 1.2 s. */
    const double seconds = (double) (now.tv_sec - standin_started.tv_sec) + 1e-9 * (double) (now.tv_nsec - standin_started.tv_nsec);
    struct standin_queue_status* s = (struct standin_queue_status*) status;
    memset (s, 0, sizeof (*s));
    s->queue = q;
    /* After 1.5 s: 1.5 * 2 * 96 = 288 ticks. */
    s->tick = (unsigned int) (seconds * 2.0 * 96.0); /* 96 ticks a beat at 120 beats a minute */
    s->time.tv_sec = (unsigned int) seconds;
    /* The fraction left after whole seconds: 1.25 s gives tv_sec 1 and tv_nsec 250,000,000. */
    s->time.tv_nsec = (unsigned int) ((seconds - (double) (unsigned int) seconds) * 1e9);
    s->running = 1;
    return 0;
}

int snd_seq_event_output (snd_seq_t* seq, snd_seq_event_t* ev) { (void) seq; (void) ev; return 0; }
int snd_seq_event_output_direct (snd_seq_t* seq, snd_seq_event_t* ev) { (void) seq; (void) ev; return 0; }
int snd_seq_drain_output (snd_seq_t* seq) { (void) seq; return 0; }
int snd_seq_drop_output (snd_seq_t* seq) { (void) seq; return 0; }
int snd_seq_drop_input (snd_seq_t* seq) { (void) seq; return 0; }
/* The answer of a non-blocking read with nothing waiting, in line with the zero from
   snd_seq_event_input_pending. */
int snd_seq_event_input (snd_seq_t* seq, snd_seq_event_t** ev) { (void) seq; *ev = NULL; return -EAGAIN; }
int snd_seq_event_input_pending (snd_seq_t* seq, int fetch) { (void) seq; (void) fetch; return 0; }
int snd_seq_remove_events (snd_seq_t* seq, snd_seq_remove_events_t* rmp) { (void) seq; (void) rmp; return 0; }
