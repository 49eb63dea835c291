// The progress line of a long run: the sound time done, the total, the
// real-time factor and the time left, e.g.
//   "sound 0:12.0 of 1:00.0 (20%), 31.2x real time, 0:01.5 left"
// The hosts print it (Octave in place on the console, Python through tqdm
// or a callback); the clock is the caller's, so the text is testable.
#ifndef EARSTAGE_ENGINE_PROGRESS_H
#define EARSTAGE_ENGINE_PROGRESS_H

#include <string>

namespace earstage::engine {

// A duration in seconds as "12.3 s" below a minute, "m:ss.s" below an hour,
// "h:mm:ss" above; "?" when not finite or negative.
std::string format_duration(double seconds);

// The line for `done` of `total` seconds of sound after `elapsed` seconds of
// work that began at `start` seconds of sound (a resumed run starts later);
// the rate and the time left read "?" before any time has passed.
std::string format_progress(double done, double total, double elapsed,
                            double start = 0);

// Decides when a line is due: at most one every `interval` seconds of
// elapsed time, the first at once and the last always; none when quiet.
class Progress {
 public:
  Progress(double total_seconds, bool quiet, double interval = 0.25,
           double start_seconds = 0);
  // The line to print now, or "" when none is due. `last` forces it.
  std::string update(double done, double elapsed, bool last = false);

 private:
  double total_, interval_, start_, next_ = 0;
  bool quiet_;
};

}  // namespace earstage::engine

#endif
