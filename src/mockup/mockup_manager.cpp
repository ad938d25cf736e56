#include "mockup/mockup_manager.hpp"

#include <algorithm>
#include <new>

#include "imaging/helpers/text_helpers.hpp"

namespace morvane::mockup {

std::shared_ptr<const DecodedFrame> FrameAssetCache::find(const std::string& key) {
    std::lock_guard lock(mutex_);
    const auto it = frames_.find(key);
    if (it == frames_.end()) return nullptr;
    use_order_.erase(std::find(use_order_.begin(), use_order_.end(), key));
    use_order_.push_back(key);
    return it->second;
}

void FrameAssetCache::insert(const std::string& key, std::shared_ptr<const DecodedFrame> frame) {
    std::lock_guard lock(mutex_);
    if (auto it = frames_.find(key); it != frames_.end()) {
        it->second = std::move(frame);
        use_order_.erase(std::find(use_order_.begin(), use_order_.end(), key));
    } else {
        frames_.emplace(key, std::move(frame));
    }
    use_order_.push_back(key);
    while (frames_.size() > kCapacity) {
        frames_.erase(use_order_.front());
        use_order_.pop_front();
    }
}

void FrameAssetCache::clear() {
    std::lock_guard lock(mutex_);
    frames_.clear();
    use_order_.clear();
}

size_t FrameAssetCache::size() const {
    std::lock_guard lock(mutex_);
    return frames_.size();
}

std::expected<std::shared_ptr<std::timed_mutex>, std::string> AssetLockTable::lock_for(const std::string& file) {
    std::lock_guard lock(mutex_);
    if (poisoned_) return std::unexpected(std::string("mockup asset lock poisoned"));
    try {
        auto& entry = locks_[file];
        if (!entry) entry = std::make_shared<std::timed_mutex>();
        return entry;
    } catch (const std::bad_alloc&) {
        poisoned_ = true;
        return std::unexpected(std::string("mockup asset lock poisoned"));
    }
}

bool AssetLockTable::is_held(std::string_view name) const {
    std::lock_guard lock(mutex_);
    for (const auto& [file, mutex] : locks_) {
        const bool stored_as = imaging::trim_white_space(file) == name;
        const bool temporary = name.size() == file.size() + 5 && name.starts_with(file) && name.ends_with(".part");
        if (!stored_as && !temporary) continue;
        if (!mutex->try_lock()) return true;
        mutex->unlock();
    }
    return false;
}

}  // namespace morvane::mockup
