#pragma once

#include <string>
#include <variant>

namespace dorvik {

// The rewrite back end in use: a local catalogue model, or the platform model.
class RewriteBackend {
 public:
  struct Local {
    std::string modelID;  // catalogue identifier
    bool operator==(const Local&) const = default;
  };
  struct Apple { bool operator==(const Apple&) const = default; };

  static RewriteBackend local(std::string modelID) { return RewriteBackend(Local{std::move(modelID)}); }
  static RewriteBackend apple() { return RewriteBackend(Apple{}); }

  template <class Case>
  const Case* as() const { return std::get_if<Case>(&value_); }
  template <class Case>
  bool is() const { return std::holds_alternative<Case>(value_); }

  bool operator==(const RewriteBackend&) const = default;

 private:
  explicit RewriteBackend(std::variant<Local, Apple> value) : value_(std::move(value)) {}
  std::variant<Local, Apple> value_;
};

}  // namespace dorvik
