/*
 * Turns seconds of sound and of work into the text of a progress line and rations how often one is
 * due. Progress::update hands its stored total and start to format_progress, which writes its
 * durations through format_duration; only the deadline next_ changes between calls.
 */
#include "engine/progress.h"

#include <cmath>
#include <cstdio>

namespace earstage::engine {

std::string format_duration(double s) {
  if (!std::isfinite(s) || s < 0) return "?";
  char text[64];
  // Rounded first, so that 59.96 s reads 1:00.0 and not 60.0 s.
  const double tenths = std::floor(s * 10 + 0.5) / 10;
  if (tenths < 60) {
    std::snprintf(text, sizeof text, "%.1f s", tenths);
  } else if (tenths < 3600) {
    const int minutes = static_cast<int>(tenths / 60);
    // The width of 4 counts the point and pads with a zero: 125.3 s gives 2:05.3.
    std::snprintf(text, sizeof text, "%d:%04.1f", minutes,
                  tenths - 60.0 * minutes);
  } else {
    // s is at least about 3599.95 here, so whole is at least 3600.
    const long long whole = std::llround(s);
    std::snprintf(text, sizeof text, "%lld:%02lld:%02lld", whole / 3600,
                  whole / 60 % 60, whole % 60);
  }
  return text;
}

std::string format_progress(double done, double total, double elapsed,
                            double start) {
  char text[160];
  const double percent = total > 0 ? 100 * done / total : 100;
  const bool timed = elapsed > 0;
  // Only the sound done since start counts: from 30 to 40 in 5 s of work is 2.0x.
  const double factor = timed ? (done - start) / elapsed : NAN;
  char rate[32] = "?";
  if (timed && std::isfinite(factor))
    std::snprintf(rate, sizeof rate, "%.1f", factor);
  const std::string left =
      timed && factor > 0 ? format_duration((total - done) / factor) : "?";
  std::snprintf(text, sizeof text,
                "sound %s of %s (%.0f%%), %sx real time, %s left",
                format_duration(done).c_str(), format_duration(total).c_str(),
                percent, rate, left.c_str());
  return text;
}

Progress::Progress(double total_seconds, bool quiet, double interval,
                   double start_seconds)
    : total_(total_seconds),
      interval_(interval),
      start_(start_seconds),
      quiet_(quiet) {}

std::string Progress::update(double done, double elapsed, bool last) {
  if (quiet_ || (!last && elapsed < next_)) return "";
  // Counted from this call and not from the old deadline, so a late line brings no burst after it.
  next_ = elapsed + interval_;
  return format_progress(done, total_, elapsed, start_);
}

}  // namespace earstage::engine
