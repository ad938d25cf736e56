// Registry of the cancel flags of the running batches: registration, cancel and the identity check
// that keeps an ending batch from removing a newer batch's flag.
#include "imaging/batch/batch_cancel.hpp"

#include <utility>

namespace morvane::imaging {

BatchCancelToken::BatchCancelToken(CancelFlag flag, BatchCancelManager* manager, std::string key) noexcept
    : flag_(std::move(flag)), manager_(manager), key_(std::move(key)) {}

BatchCancelToken::BatchCancelToken(BatchCancelToken&& other) noexcept
    : flag_(std::move(other.flag_)),
      manager_(std::exchange(other.manager_, nullptr)),
      key_(std::move(other.key_)) {}

BatchCancelToken& BatchCancelToken::operator=(BatchCancelToken&& other) noexcept {
    if (this != &other) {
        drop();
        flag_ = std::move(other.flag_);
        manager_ = std::exchange(other.manager_, nullptr);
        key_ = std::move(other.key_);
    }
    return *this;
}

BatchCancelToken::~BatchCancelToken() { drop(); }

void BatchCancelToken::drop() noexcept {
    if (BatchCancelManager* manager = std::exchange(manager_, nullptr)) manager->end(key_, flag_);
}

BatchCancelToken BatchCancelManager::batch_cancel_begin(std::string_view key) {
    CancelFlag flag = make_cancel_flag();
    std::string owned_key(key);
    {
        std::lock_guard lock(mutex_);
        if (!poisoned_) {
            try {
                // The replaced flag is deliberately left unset: its batch runs on, unreachable.
                flags_.insert_or_assign(owned_key, flag);
            } catch (...) {
                poisoned_ = true;
            }
        }
    }
    return BatchCancelToken(std::move(flag), this, std::move(owned_key));
}

bool BatchCancelManager::batch_cancel(std::string_view key) noexcept {
    CancelFlag flag;
    {
        std::lock_guard lock(mutex_);
        if (poisoned_) return false;
        if (auto it = flags_.find(key); it != flags_.end()) flag = it->second;
    }
    if (!flag) return false;
    flag->store(true, std::memory_order_release);
    return true;
}

void BatchCancelManager::end(std::string_view key, const CancelFlag& flag) noexcept {
    std::lock_guard lock(mutex_);
    if (poisoned_) return;
    // Identity, not value: two batches' flags may both be set (or both unset).
    if (auto it = flags_.find(key); it != flags_.end() && it->second == flag) flags_.erase(it);
}

}  // namespace morvane::imaging
