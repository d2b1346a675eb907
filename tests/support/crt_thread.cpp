#include "crt_thread.h"

#include <memory>
#include <utility>

#include <platform/crt.h>
#include <platform/os2.h>

namespace test_support {

namespace {
// The larger of the sizes the tests' threads used to get; no body comes near it.
constexpr unsigned STACK_SIZE = 256 * 1024;
constexpr int START_FAILED = -1;
}  // namespace

crt_thread::crt_thread(std::function<void()> body) : state_(std::make_shared<shared_state>()) {
  state_->body = std::move(body);
  auto* handed = new std::shared_ptr<shared_state>(state_);
  tid_ = crt::begin_thread(&crt_thread::trampoline, nullptr, STACK_SIZE, handed);
  started_ = tid_ != START_FAILED;
  if (!started_) delete handed;
}

// A body that ended its thread with pthread_exit never reaches the end of
// the trampoline, so the thread's own end counts as well.
crt_thread::~crt_thread() {
  if (started_ && !ended_ && !finished())
    eventually([this] { return finished() || thread_ended(); });
}

bool crt_thread::thread_ended() {
  os2::TID id = static_cast<os2::TID>(tid_);
  // Any answer but "still running" means there is no thread left to wait for.
  return os2::DosWaitThread(&id, os2::DCWW_NOWAIT) != os2::ERROR_THREAD_NOT_TERMINATED;
}

bool crt_thread::join(std::chrono::steady_clock::duration limit) {
  return started_ && eventually([this] { return finished(); }, limit);
}

void crt_thread::wait() {
  if (!started_) return;
  os2::TID id = static_cast<os2::TID>(tid_);
  os2::DosWaitThread(&id, os2::DCWW_WAIT);
  ended_ = true;
}

void crt_thread::trampoline(void* argument) {
  const std::unique_ptr<std::shared_ptr<shared_state>> held(
      static_cast<std::shared_ptr<shared_state>*>(argument));
  shared_state& state = **held;
  state.body();
  state.finished.store(true, std::memory_order_release);
}

}  // namespace test_support
