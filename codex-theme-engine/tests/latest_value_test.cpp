/*
 * Checks a channel that keeps one current value and no queue: a newer send replaces a value not
 * yet taken. A receiver tracks whether it has seen the current value, which decides if its next
 * wait ends at once. The waiting tests go through wait_and_take, which client.run drives to its
 * result, and compare why it woke, after how long and with what value. The last two tests cover
 * what one side learns when the other is gone.
 */
#include "codex-theme-engine/src/latest_value.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <thread>

#include "codex-theme-engine/tests/cdp_peers.h"

namespace {

using namespace std::chrono_literals;
using tvq::theme::LatestWait;
using tvq::theme::make_latest_channel;
using tvq::theme::testing::ClientPool;
namespace asio = boost::asio;

struct Woken {
  LatestWait how;
  std::chrono::steady_clock::duration after;
  std::optional<std::string> value;
};

// The take follows the wait whatever its answer, so after a time-out or a close the value is the
// current one, already seen. Braces evaluate left to right, so the time is read before the take.
asio::awaitable<Woken> wait_and_take(tvq::theme::LatestReceiver<std::optional<std::string>>& receiver,
                                     std::chrono::nanoseconds limit) {
  const auto started = std::chrono::steady_clock::now();
  const LatestWait how = co_await receiver.wait(limit);
  co_return Woken{how, std::chrono::steady_clock::now() - started, receiver.take()};
}

TEST(LatestValueChannel, ReadersSeeOnlyTheNewestValue) {
  auto [sender, receiver] = make_latest_channel<std::optional<std::string>>(std::nullopt);
  EXPECT_FALSE(receiver.has_changed());  // the first value counts as seen
  EXPECT_TRUE(sender.send("a"));
  EXPECT_TRUE(sender.send("b"));
  EXPECT_TRUE(receiver.has_changed());
  EXPECT_EQ(receiver.latest(), "b");
  EXPECT_TRUE(receiver.has_changed());  // reading without taking leaves it unseen
  EXPECT_EQ(receiver.take(), "b");
  EXPECT_FALSE(receiver.has_changed());
  EXPECT_EQ(sender.latest(), "b");
}

TEST(LatestValueChannel, AValueSentWhileNobodyWaitsEndsTheNextWaitAtOnce) {
  ClientPool client;
  auto [sender, receiver] = make_latest_channel<std::optional<std::string>>(std::nullopt);
  sender.send("skin");  // as if during a round
  const Woken woke = client.run(wait_and_take(receiver, 30s));
  EXPECT_EQ(woke.how, LatestWait::changed);
  EXPECT_LT(woke.after, 5s);
  EXPECT_EQ(woke.value, "skin");

  // The take above marked "skin" as seen, so this wait runs its full 200 ms.
  const Woken idle = client.run(wait_and_take(receiver, 200ms));
  EXPECT_EQ(idle.how, LatestWait::timed_out);
  EXPECT_GE(idle.after, 200ms);
}

TEST(LatestValueChannel, AWaitEndsWhenAValueArrivesFromAnotherThread) {
  ClientPool client;
  auto [sender, receiver] = make_latest_channel<std::optional<std::string>>(std::nullopt);
  std::thread later([&sender] {
    std::this_thread::sleep_for(100ms);
    sender.send(std::nullopt);  // "none" is a value too
  });
  const Woken woke = client.run(wait_and_take(receiver, 30s));
  later.join();
  EXPECT_EQ(woke.how, LatestWait::changed);
  EXPECT_LT(woke.after, 20s);
  EXPECT_EQ(woke.value, std::nullopt);
}

TEST(LatestValueChannel, DroppingTheLastSenderClosesAfterTheLastValueIsSeen) {
  ClientPool client;
  auto channel = make_latest_channel<std::optional<std::string>>(std::nullopt);
  auto& receiver = channel.receiver;
  {
    auto second = channel.sender;
    // Moved into the block so that the original sender ends at the brace together with second;
    // left in channel, it would keep the channel open.
    const auto gone = std::move(channel.sender);
    second.send("last");
    EXPECT_FALSE(receiver.closed());
  }
  EXPECT_TRUE(receiver.closed());
  // The channel is closed already, yet the unseen "last" is reported first.
  const Woken first = client.run(wait_and_take(receiver, 30s));
  EXPECT_EQ(first.how, LatestWait::changed);
  EXPECT_EQ(first.value, "last");
  const Woken then = client.run(wait_and_take(receiver, 30s));
  EXPECT_EQ(then.how, LatestWait::closed);
  EXPECT_LT(then.after, 5s);
}

TEST(LatestValueChannel, ASenderCanTellWhetherAReceiverIsLeft) {
  auto channel = make_latest_channel<int>(0);
  auto sender = channel.sender;
  {
    auto clone = channel.receiver.clone();
    const auto gone = std::move(channel.receiver);
    EXPECT_TRUE(sender.receiver_alive());
    EXPECT_TRUE(sender.send(1));
    EXPECT_EQ(clone.take(), 1);
  }
  EXPECT_FALSE(sender.receiver_alive());
  EXPECT_FALSE(sender.send(2));
  // A false from send means that no receiver is left, not that the value was dropped: 2 is stored
  // all the same.
  EXPECT_EQ(sender.latest(), 2);
}

}  // namespace
