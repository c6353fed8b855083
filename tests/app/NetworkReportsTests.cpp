/*
 * These tests check that NetworkReports carries reports added on a network thread to a receiver on
 * the main thread, with two reports from one network task applied in the same turn and in order.
 * The network side runs an asio io_context on its own thread. The main thread pumps Qt events
 * until both reports have been applied, and then stops the network thread.
 */
#include "AppFixture.hpp"
#include "model/NetworkReports.hpp"

#include <gtest/gtest.h>

#include <asio/executor_work_guard.hpp>
#include <asio/post.hpp>

#include <QObject>
#include <QTimer>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

namespace quillsway::test {
namespace {

// A network task that reports twice, with the main thread free in between: the two reports
// must still reach the main thread in one turn, so no view paints the first alone.
TEST(NetworkReportsTest, WhatOneNetworkTaskReportsArrivesInOneTurnInOrder) {
    application();
    QObject receiver;
    asio::io_context network;
    auto work = asio::make_work_guard(network);
    // The work guard keeps run() from returning while no task is queued, so the thread lives until
    // work.reset() below; join() then returns.
    std::thread thread([&] { network.run(); });
    NetworkReports reports(receiver, network);

    std::vector<int> applied;
    bool turnOver = false;
    bool secondInSameTurn = false;
    std::atomic<bool> mainThreadRan = false;
    std::atomic<bool> firstSeenAlone = false;
    // The task runs on the network thread. The first add is followed by a call queued to the
    // receiver's thread, so the main thread gets a turn before the second add.
    asio::post(network, [&] {
        reports.add([&] {
            applied.push_back(1);
            QTimer::singleShot(0, &receiver, [&] { turnOver = true; });
        });
        QMetaObject::invokeMethod(&receiver, [&] {
            // If the first report had already been applied on its own when the main thread got
            // this turn, the two were split.
            firstSeenAlone = !applied.empty();
            mainThreadRan = true;
        });
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (!mainThreadRan && std::chrono::steady_clock::now() < deadline) std::this_thread::yield();
        reports.add([&] {
            applied.push_back(2);
            // The zero-delay timer set by the first report fires only on a later turn, so while it
            // has not fired, the second report is in the same turn.
            secondInSameTurn = !turnOver;
        });
    });
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (applied.size() < 2 && std::chrono::steady_clock::now() < deadline) QCoreApplication::processEvents();
    work.reset();
    thread.join();

    ASSERT_TRUE(mainThreadRan);
    ASSERT_EQ(applied.size(), 2u);
    EXPECT_FALSE(firstSeenAlone);
    EXPECT_TRUE(secondInSameTurn);
    EXPECT_EQ(applied, (std::vector<int>{1, 2}));
}

} // namespace
} // namespace quillsway::test
