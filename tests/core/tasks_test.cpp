#include "core/serial_queue.h"
#include "core/tasks.h"

#include <gtest/gtest.h>

#include <atomic>
#include <latch>
#include <memory>
#include <stdexcept>
#include <thread>
#include <vector>

namespace velkar::tasks {
namespace {

    using namespace std::chrono_literals;

    TEST(Tasks, JobsGiveTheirValueOrTheirFailure)
    {
        Runtime rt(2, 8);
        EXPECT_EQ(rt.spawn([] { return 6 * 7; }).wait(), Joined<int>(42));
        auto thrown = rt.spawn_blocking([]() -> int { throw std::runtime_error("ffprobe sumiu"); }).wait();
        ASSERT_FALSE(thrown.has_value());
        EXPECT_EQ(thrown.error().description, "ffprobe sumiu");
        std::atomic<bool> ran { false };
        EXPECT_TRUE(rt.spawn_blocking([&] { ran = true; }).wait().has_value());
        EXPECT_TRUE(ran);
    }

    TEST(Tasks, BlockingPoolGrowsSoLongJobsDoNotStarveOthers)
    {
        // Sixteen jobs that all wait for one another can only finish if each gets a thread of its own.
        Runtime rt(1, 32);
        std::latch all_started(16);
        std::vector<Task<int>> jobs;
        for (int i = 0; i < 16; ++i) {
            jobs.push_back(rt.spawn_blocking([&all_started, i] {
                all_started.arrive_and_wait();
                return i;
            }));
        }
        for (int i = 0; i < 16; ++i) {
            auto done = jobs[i].wait_for(30s);
            ASSERT_TRUE(done.has_value()) << "job " << i << " never ran";
            EXPECT_EQ(**done, i);
        }
        // An async command body that waits for a blocking job does not hold up the next command.
        std::latch release(1);
        auto waiting = rt.spawn([&] {
            return rt
                .spawn_blocking([&] {
                    release.wait();
                    return 1;
                })
                .wait()
                .value();
        });
        EXPECT_EQ(rt.spawn([] { return 2; }).wait_for(30s).value(), Joined<int>(2));
        release.count_down();
        EXPECT_EQ(waiting.wait(), Joined<int>(1));
    }

    TEST(Tasks, StoppedRuntimeCancelsJobsThatHaveNotStarted)
    {
        Runtime rt(1, 1);
        std::latch started(1);
        std::latch release(1);
        auto running = rt.spawn_blocking([&] {
            started.count_down();
            release.wait();
            return 1;
        });
        auto queued = rt.spawn_blocking([] { return 2; });
        // On a loaded machine the worker may not have taken the first job yet; stopping now would drop both.
        started.wait();
        std::thread stopper([&] { rt.stop(); });
        std::this_thread::sleep_for(50ms);
        release.count_down();
        stopper.join();
        EXPECT_EQ(running.wait(), Joined<int>(1));
        EXPECT_EQ(queued.wait().error().description, "tarefa cancelada");
        EXPECT_EQ(rt.spawn([] { return 3; }).wait().error().description, "tarefa cancelada");
    }

    TEST(Tasks, OnReadyRunsOnceWhetherOrNotTheJobHasEnded)
    {
        Runtime rt(1, 4);
        auto job = rt.spawn([] { return 5; });
        job.wait();
        int seen = 0;
        job.on_ready([&](Joined<int> const& r) { seen = *r; });
        EXPECT_EQ(seen, 5);

        std::latch release(1);
        std::latch called(1);
        auto later = rt.spawn_blocking([&] {
            release.wait();
            return 9;
        });
        std::atomic<int> got { 0 };
        later.on_ready([&](Joined<int> const& r) {
            got = *r;
            called.count_down();
        });
        release.count_down();
        called.wait();
        EXPECT_EQ(got, 9);
    }


    TEST(SerialQueue, RunsInOrderAndSurvivesAJobThatDropsItsLastOwner)
    {
        std::vector<int> order;
        {
            SerialQueue queue;
            for (int i = 0; i < 50; ++i)
                EXPECT_TRUE(queue.post([&order, i] { order.push_back(i); }));
        }
        ASSERT_EQ(order.size(), 50u);
        for (int i = 0; i < 50; ++i)
            EXPECT_EQ(order[i], i);

        // A job holds the last owner (as a command's captured state does) and lets go of it on the queue's
        // own thread: the queue is destroyed there, and its loop must not touch it afterwards.
        for (int round = 0; round < 20; ++round) {
            std::atomic<bool> done { false };
            auto queue = std::make_shared<SerialQueue>();
            auto* raw = queue.get();
            raw->post([owner = std::move(queue), &done]() mutable {
                EXPECT_TRUE(owner->on_queue_thread());
                owner.reset();
                done = true;
            });
            for (int i = 0; i < 500 && !done; ++i)
                std::this_thread::sleep_for(2ms);
            EXPECT_TRUE(done);
        }
        std::this_thread::sleep_for(50ms); // The detached loops end on their own.
    }

}
}
