// The engine's one error type: an identifier such as
// "earstage_chain:truncatedFile" and a message for a person, naming the file,
// the stage or the tap concerned and the reason. The hosts raise it as their
// own error with the same identifier and text.
#ifndef EARSTAGE_ENGINE_ERROR_H
#define EARSTAGE_ENGINE_ERROR_H

#include <stdexcept>
#include <string>

namespace earstage::engine {

class Error : public std::runtime_error {
 public:
  Error(std::string id, const std::string& message)
      : std::runtime_error(message), id_(std::move(id)) {}
  // The identifier, "earstage_chain:NAME" (or "earstage_read:NAME").
  const std::string& id() const { return id_; }

 private:
  std::string id_;
};

// Throws Error("earstage_chain:" + name, message).
[[noreturn]] inline void fail(const std::string& name,
                              const std::string& message) {
  throw Error("earstage_chain:" + name, message);
}

}  // namespace earstage::engine

#endif
