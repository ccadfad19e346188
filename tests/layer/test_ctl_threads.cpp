// SPDX-License-Identifier: MIT
// Several threads at once, each owning one control of two shared records:
// brightness and exposure share AeDefaultCfg, saturation and colour share
// SaturationCfg. In every round each thread sets its control once, all four
// at the same moment; at the round's end the records must hold what the four
// settings give in any order, as a single thread computed them beforehand.
//
// Through the layer every call is serialised, and nothing may be lost (this
// suite also runs under ThreadSanitizer: the tsan preset). Through the raw
// calls, which are unguarded by design, the same rounds may lose updates: that
// case reports what it saw and asserts nothing about it.
#include <pthread.h>
#include <string.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "ctl_fixture.h"

#if defined(__SANITIZE_THREAD__)
#define QZ_TSAN 1
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define QZ_TSAN 1
#endif
#endif

namespace {

constexpr int kThreads = 4;
constexpr uint32_t kRounds = 2000;

// The setting thread `t` makes in round `r`, in the text form.
std::string setting(int t, uint32_t r)
{
    switch (t) {
    case 0:
        return "brightness " + std::to_string((r * 37u) % 256u);
    case 1:
        return "ae manual " + std::to_string(1000u + r * 13u) + " " + std::to_string(r % 101u);
    case 2:
        return "saturation value " + std::to_string((r * 91u) % 256u);
    default:
        return r % 3 == 0 ? "color mono" : "color color";
    }
}

// The same setting through the raw call.
int32_t raw_setting(int t, uint32_t r)
{
    switch (t) {
    case 0:
        return QZAdv_Isp_SetBrightness((r * 37u) % 256u);
    case 1:
        return QZAdv_Isp_SetAEMode(3, 1000u + r * 13u, r % 101u);
    case 2:
        return QZAdv_Isp_SetSaturation(0, (r * 91u) % 256u);
    default:
        return QZAdv_Isp_SetColorMode(r % 3 == 0 ? 0 : 1);
    }
}

// The two shared records, named field by field.
std::vector<uint32_t> shared_fields(bool saturation_too)
{
    std::vector<uint32_t> out;
    for (qz_sim_record rec : {QZ_SIM_AE_DEFAULT, QZ_SIM_SATURATION}) {
        if (rec == QZ_SIM_SATURATION && !saturation_too)
            continue;
        uint32_t n = 0;
        const qz_sim_field *fields = qz_sim_record_fields(rec, &n);
        for (uint32_t f = 0; f < n; ++f)
            for (uint32_t i = 0; i < fields[f].count; ++i)
                out.push_back(qz_sim_field_get(qz_sim_record_data(rec), &fields[f], i));
    }
    return out;
}

class Rounds {
  public:
    // `set` makes thread t's setting of round r; true when it succeeded.
    explicit Rounds(bool (*set)(void *, int, uint32_t), void *arg) : set_(set), arg_(arg)
    {
        pthread_barrier_init(&start_, nullptr, kThreads + 1);
        pthread_barrier_init(&done_, nullptr, kThreads + 1);
    }
    ~Rounds()
    {
        pthread_barrier_destroy(&start_);
        pthread_barrier_destroy(&done_);
    }
    // Runs every round; `check` sees the records after each.
    template <typename Check> uint32_t run(Check check)
    {
        pthread_t threads[kThreads];
        Worker workers[kThreads];
        for (int t = 0; t < kThreads; ++t) {
            workers[t] = Worker{this, t, 0};
            pthread_create(&threads[t], nullptr, &Rounds::work, &workers[t]);
        }
        uint32_t failed_sets = 0;
        for (uint32_t r = 0; r < kRounds; ++r) {
            round_ = r;
            pthread_barrier_wait(&start_);
            pthread_barrier_wait(&done_);
            check(r);
        }
        for (int t = 0; t < kThreads; ++t) {
            pthread_join(threads[t], nullptr);
            failed_sets += workers[t].failed;
        }
        return failed_sets;
    }

  private:
    struct Worker {
        Rounds *rounds;
        int thread;
        uint32_t failed;
    };
    static void *work(void *p)
    {
        Worker &w = *static_cast<Worker *>(p);
        for (uint32_t r = 0; r < kRounds; ++r) {
            pthread_barrier_wait(&w.rounds->start_);
            if (!w.rounds->set_(w.rounds->arg_, w.thread, w.rounds->round_))
                ++w.failed;
            pthread_barrier_wait(&w.rounds->done_);
        }
        return nullptr;
    }
    bool (*set_)(void *, int, uint32_t);
    void *arg_;
    pthread_barrier_t start_, done_;
    uint32_t round_ = 0; // written before the start barrier, read after it
};

class CtlThreads : public CtlTest {
  protected:
    static bool layer_set(void *ctx, int t, uint32_t r)
    {
        char out[512];
        return qzctl_exec(static_cast<qzctl *>(ctx), setting(t, r).c_str(), out, sizeof out, nullptr) == QZCTL_OK;
    }
    static bool raw_set(void *, int t, uint32_t r) { return raw_setting(t, r) == 0; }
};

TEST_F(CtlThreads, NothingIsLostThroughTheLayer)
{
    // The records after each round, computed by one thread in a fixed order.
    std::vector<std::vector<uint32_t>> expected;
    for (uint32_t r = 0; r < kRounds; ++r) {
        for (int t = 0; t < kThreads; ++t)
            ok(setting(t, r));
        expected.push_back(shared_fields(true));
    }
    // The same start again, for the threads.
    qzctl_close(ctx);
    ctx = nullptr;
    reset_library_and_simulator();
    open_layer(qz_sim_profile_full());

    uint32_t lost = 0;
    Rounds rounds(&CtlThreads::layer_set, ctx);
    const uint32_t failed = rounds.run([&](uint32_t r) {
        if (shared_fields(true) != expected[r])
            ++lost;
    });
    EXPECT_EQ(failed, 0u);
    EXPECT_EQ(lost, 0u) << "rounds whose records disagree with the four settings";
    // And each control reads back as its thread left it.
    const uint32_t last = kRounds - 1;
    // The last round's 235 reads back as 234 (the 0..255 scale's rounding).
    EXPECT_EQ(ok("brightness"), "brightness: 234 (asked 235)");
    const std::string ae = ok("ae");
    EXPECT_EQ(ae.rfind("ae: " + setting(1, last).substr(3) + " (as set)", 0), 0u) << ae;
    EXPECT_EQ(ok("color"), "color: " + setting(3, last).substr(6));
}

// A subscriber slower than the changes: the thread telling the events tells
// those another thread makes meanwhile too, and that thread waits while the
// queue is more than half full, so that nothing is lost.
TEST_F(CtlThreads, ASlowSubscriberHoldsBackTheChangesAndLosesNothing)
{
    struct Heard {
        pthread_mutex_t lock;
        int lines, lost;
    } heard = {PTHREAD_MUTEX_INITIALIZER, 0, 0};
    const auto slow = [](void *arg, const char *line) {
        auto *h = static_cast<Heard *>(arg);
        pthread_mutex_lock(&h->lock);
        ++h->lines;
        h->lost += strcmp(line, "lost") == 0 ? 1 : 0;
        pthread_mutex_unlock(&h->lock);
        usleep(100);
    };
    int id = -1;
    ASSERT_EQ(qzctl_subscribe(ctx, slow, &heard, &id), QZCTL_OK);
    constexpr int kSets = 400; // some 10 KB of events: more than the queue's 4 KB
    struct Setter {
        qzctl *ctx;
        int from;
    };
    const auto run = [](void *arg) -> void * {
        const auto *s = static_cast<Setter *>(arg);
        for (int i = 0; i < kSets; ++i) {
            char out[256];
            const std::string line = "brightness " + std::to_string((s->from + i) % 256);
            qzctl_exec(s->ctx, line.c_str(), out, sizeof out, nullptr);
        }
        return nullptr;
    };
    Setter a{ctx, 0}, b{ctx, 100};
    pthread_t ta, tb;
    ASSERT_EQ(pthread_create(&ta, nullptr, run, &a), 0);
    ASSERT_EQ(pthread_create(&tb, nullptr, run, &b), 0);
    pthread_join(ta, nullptr);
    pthread_join(tb, nullptr);
    EXPECT_EQ(heard.lost, 0);
    EXPECT_GE(heard.lines, kSets) << "each set is told";
    qzctl_unsubscribe(ctx, id);
}

TEST_F(CtlThreads, TheRawCallsMayLoseUpdates)
{
#if defined(QZ_TSAN)
    GTEST_SKIP() << "the raw calls race by design; ThreadSanitizer would only report that";
#else
    // Brightness and exposure: disjoint fields of one record, so every round
    // has one right answer whatever the order. (Colour rewrites saturation's
    // value, so the raw pair has none; those two threads only add traffic.)
    std::vector<std::vector<uint32_t>> expected;
    for (uint32_t r = 0; r < kRounds; ++r) {
        for (int t = 0; t < kThreads; ++t)
            ASSERT_EQ(raw_setting(t, r), 0);
        expected.push_back(shared_fields(false));
    }
    reset_library_and_simulator();
    qz_sim_journal_enable(0); // the journal would race too; the records are the subject
    uint32_t lost = 0;
    Rounds rounds(&CtlThreads::raw_set, nullptr);
    rounds.run([&](uint32_t r) {
        if (shared_fields(false) != expected[r])
            ++lost;
    });
    qz_sim_journal_enable(1);
    printf("raw calls from %d threads: %u of %u rounds lost an update of AeDefaultCfg\n", kThreads, lost, kRounds);
    RecordProperty("lost_rounds", static_cast<int>(lost));
#endif
}

} // namespace
