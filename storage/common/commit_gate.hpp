// CommitGate: lets a stable checkpoint find a moment at which no write of
// the asynchronous oplog is between reading its commit stamp and numbering
// its entries (checkpoints.hpp). Writers pass through it together; a
// closing stops new passes and waits for the ones inside, so a steady
// stream of writers cannot hold a checkpoint off. Any thread.
#pragma once

#include <condition_variable>
#include <mutex>
#include <utility>

#include "storage/common/may_block.hpp"

namespace orvandel::storage {

class CommitGate {
 public:
  // Held by one writer from its stamp to the numbering of its entries.
  class Pass {
   public:
    Pass() = default;
    Pass(Pass&& other) noexcept : gate_(std::exchange(other.gate_, nullptr)) {}
    Pass& operator=(Pass&& other) noexcept {
      if (this != &other) {
        release();
        gate_ = std::exchange(other.gate_, nullptr);
      }
      return *this;
    }
    Pass(const Pass&) = delete;
    Pass& operator=(const Pass&) = delete;
    ~Pass() { release(); }

   private:
    friend class CommitGate;
    explicit Pass(CommitGate* gate) : gate_(gate) {}
    void release() {
      if (gate_ != nullptr) std::exchange(gate_, nullptr)->leave();
    }
    CommitGate* gate_ = nullptr;
  };

  // Waits while the gate is closing, calling the hook first.
  Pass enter(MayBlockHook& may_block) {
    std::unique_lock lock(mutex_);
    if (closing_) may_block.before_blocking();
    changed_.wait(lock, [&] { return !closing_; });
    ++inside_;
    return Pass(this);
  }

  // Runs `body` once no pass is held, none being given out meanwhile.
  template <class Body>
  auto closed(Body&& body) {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [&] { return !closing_; });
    closing_ = true;
    changed_.wait(lock, [&] { return inside_ == 0; });
    struct Reopen {
      CommitGate& gate;
      ~Reopen() {
        gate.closing_ = false;
        gate.changed_.notify_all();
      }
    } reopen{*this};
    return body();
  }

 private:
  void leave() {
    std::scoped_lock lock(mutex_);
    if (--inside_ == 0) changed_.notify_all();
  }

  // A plain mutex: `changed_` waits on it.
  std::mutex mutex_;
  std::condition_variable changed_;
  int inside_ = 0;        // guarded by mutex_
  bool closing_ = false;  // guarded by mutex_
};

}  // namespace orvandel::storage
