// A few threads that run one piece of work together and wait for the next:
// how the chain engine spreads a block's channel groups over the cores. The
// caller's thread is worker 0 and takes part in every run.
//
// This is the engine's one place that starts threads; a shared thread pool
// of the project can take its place behind the same two calls.
#ifndef EARSTAGE_ENGINE_TEAM_H
#define EARSTAGE_ENGINE_TEAM_H

#include <functional>
#include <memory>

namespace earstage::engine {

// The threads the processor offers (at least 1).
int hardware_threads();

class Team {
 public:
  // `workers` threads in all, the caller's included (at least 1).
  explicit Team(int workers);
  ~Team();
  Team(const Team&) = delete;
  Team& operator=(const Team&) = delete;

  int size() const;
  // Calls work(w) once on every worker w = 0 .. size() - 1, worker 0 being
  // the calling thread, and returns when every call has returned. An
  // exception from any call is rethrown here (the first one).
  void run(const std::function<void(int worker)>& work);

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace earstage::engine

#endif
