// The batch's memory budget: grants in the order asked, a file larger than the budget alone.
#include <memory_budget.h>

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <thread>
#include <vector>

namespace {

void WaitForWaiters(MemoryBudget& budget, uint64_t count)
{
	while (budget.Waiting() < count)
		std::this_thread::yield();
}

TEST(MemoryBudget, LargerThanTheWholeBudgetRunsAlone)
{
	MemoryBudget budget(100);
	EXPECT_EQ(budget.Acquire(250), 250u);
	std::atomic<bool> granted{false};
	std::thread small([&] {
		budget.Acquire(1);
		granted = true;
	});
	WaitForWaiters(budget, 1);
	EXPECT_FALSE(granted);
	budget.Release(250);
	small.join();
	EXPECT_TRUE(granted);
	budget.Release(1);
}

// A large request that waits is not passed over by small ones behind it that would fit.
TEST(MemoryBudget, GrantsInTheOrderAsked)
{
	MemoryBudget budget(100);
	budget.Acquire(60);
	std::vector<int> order;
	std::mutex orderLock;
	const auto ask = [&](int name, uint64_t bytes) {
		return std::thread([&, name, bytes] {
			budget.Acquire(bytes);
			const std::lock_guard<std::mutex> hold(orderLock);
			order.push_back(name);
		});
	};
	std::thread large = ask(1, 50);
	WaitForWaiters(budget, 1);
	std::thread small = ask(2, 10);
	// Until the small request waits too, or was granted past the large one.
	for (bool settled = false; !settled; std::this_thread::yield()) {
		const std::lock_guard<std::mutex> hold(orderLock);
		settled = budget.Waiting() == 2 || !order.empty();
	}
	{
		const std::lock_guard<std::mutex> hold(orderLock);
		EXPECT_TRUE(order.empty()) << "the small request passed the large one";
	}
	// Room for the large request alone: it goes first and the small one keeps waiting, so the
	// order seen is the order granted (with room for both, either thread could log first).
	budget.Release(10);
	large.join();
	{
		const std::lock_guard<std::mutex> hold(orderLock);
		EXPECT_EQ(order, (std::vector<int>{1}));
	}
	budget.Release(50);
	small.join();
	EXPECT_EQ(order, (std::vector<int>{1, 2}));
	EXPECT_EQ(budget.Waiting(), 0u);
}

}  // namespace
