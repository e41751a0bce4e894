#pragma once

#include <string>
#include <variant>

#include "DorvikCore/FailureReason.hpp"
#include "DorvikCore/InsertionMethod.hpp"

namespace dorvik {

// What the application is doing, shown by the status item: `symbolName` as the menu-bar
// icon, `title` in the menu's status line. Transient statuses give way to the resting
// status after a few seconds.
class AppStatus {
 public:
  // The cases without payload share one enumeration.
  enum class Simple { idle, loadingModel, listening, listeningHandsFree, transcribing, rewriting, edited };
  struct Inserted {
    InsertionMethod method;
    bool operator==(const Inserted&) const = default;
  };
  struct Failed {
    FailureReason reason;
    bool operator==(const Failed&) const = default;
  };

  using Value = std::variant<Simple, Inserted, Failed>;

  static AppStatus idle() { return AppStatus(Simple::idle); }
  static AppStatus loadingModel() { return AppStatus(Simple::loadingModel); }
  static AppStatus listening() { return AppStatus(Simple::listening); }
  static AppStatus listeningHandsFree() { return AppStatus(Simple::listeningHandsFree); }
  static AppStatus transcribing() { return AppStatus(Simple::transcribing); }
  static AppStatus rewriting() { return AppStatus(Simple::rewriting); }
  static AppStatus edited() { return AppStatus(Simple::edited); }
  static AppStatus inserted(InsertionMethod method) { return AppStatus(Inserted{method}); }
  static AppStatus failed(FailureReason reason) { return AppStatus(Failed{std::move(reason)}); }

  const Value& value() const { return value_; }

  std::string title() const;
  std::string symbolName() const;
  bool isTransient() const;

  bool operator==(const AppStatus&) const = default;

 private:
  explicit AppStatus(Value value) : value_(std::move(value)) {}
  Value value_;
};

}  // namespace dorvik
