// What a pass works out once about its destination columns (each column's sample positions and
// weights), kept between the calls that make one image's bands, so that a band of a few rows
// does not pay for it again. The first call that needs it fills it, on whichever thread; the
// calls that share a cache scale by the same plan.
#ifndef TOLVEX_COLUMN_CACHE_H
#define TOLVEX_COLUMN_CACHE_H

#include <memory>
#include <mutex>
#include <typeindex>
#include <typeinfo>

namespace tolvex {

class ColumnCache {
  public:
	// The plans held, or those that make() returns (a std::shared_ptr<const Plans>), kept
	// when they are not null. Plans of another type are never handed out as these.
	template <class Plans, class Make>
	std::shared_ptr<const Plans> Get(Make make)
	{
		const std::lock_guard<std::mutex> hold(lock_);
		if (plans_ != nullptr && type_ == typeid(Plans))
			return std::static_pointer_cast<const Plans>(plans_);
		std::shared_ptr<const Plans> made = make();
		if (made != nullptr) {
			plans_ = made;
			type_ = typeid(Plans);
		}
		return made;
	}

  private:
	std::mutex lock_;
	std::shared_ptr<const void> plans_;
	std::type_index type_ = typeid(void);
};

// The plans from the cache when there is one, else made for this call alone.
template <class Plans, class Make>
std::shared_ptr<const Plans> CachedColumns(ColumnCache* cache, Make make)
{
	return cache != nullptr ? cache->Get<Plans>(make) : make();
}

}  // namespace tolvex

#endif
