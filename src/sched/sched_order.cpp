// The commit sequencer: finished commits wait in a map by ticket; the thread
// that finds the next one due runs it and then every one due after it.
#include "sched/sched_order.h"

uint64_t sched_order_take(sched_order *o) {
  std::lock_guard<std::mutex> lk(o->lock);
  return o->next_ticket++;
}

void sched_order_finish(sched_order *o, uint64_t ticket, std::function<void()> commit) {
  std::unique_lock<std::mutex> lk(o->lock);
  o->pending.emplace(ticket, std::move(commit));
  if (o->committing) return;  // that thread will find this one when it is due
  o->committing = true;
  for (;;) {
    auto it = o->pending.find(o->next_commit);
    if (it == o->pending.end()) break;
    std::function<void()> fn = std::move(it->second);
    o->pending.erase(it);
    lk.unlock();
    if (fn) fn();
    fn = nullptr;
    lk.lock();
    ++o->next_commit;
  }
  o->committing = false;
}

uint64_t sched_order_open(sched_order *o) {
  std::lock_guard<std::mutex> lk(o->lock);
  return o->next_ticket - o->next_commit;
}
