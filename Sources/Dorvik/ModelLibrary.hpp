#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "Dorvik/ObservationRegistrar.hpp"
#include "DorvikCore/CatalogModel.hpp"
#include "DorvikModels/ModelStore.hpp"
#include "Platform/Concurrency/CancellationToken.hpp"
#include "Platform/Concurrency/RunLoop.hpp"
#include "Platform/Concurrency/WorkQueue.hpp"

namespace dorvik {

// The downloadable models as the settings show them: for every catalogue entry whether it is
// installed, not installed, downloading (with its fraction) or failed (with a message), and
// the operations that download, cancel and remove one. Downloads run on the work queue; what
// they report reaches the library through the main loop.
//
// Main thread; owned by a std::shared_ptr (the downloads hold it weakly).
class ModelLibrary : public std::enable_shared_from_this<ModelLibrary> {
 public:
  enum class Property { states };

  class State {
   public:
    struct Downloading {
      double fraction = 0;  // 0 to 1, in whole hundredths
      bool operator==(const Downloading&) const = default;
    };
    struct Failed {
      std::string message;  // shown to the user
      bool operator==(const Failed&) const = default;
    };
    struct NotInstalled {
      bool operator==(const NotInstalled&) const = default;
    };
    struct Installed {
      bool operator==(const Installed&) const = default;
    };
    using Value = std::variant<Downloading, Failed, NotInstalled, Installed>;

    static State downloading(double fraction) { return State(Downloading{fraction}); }
    static State failed(std::string message) { return State(Failed{std::move(message)}); }
    static State notInstalled() { return State(NotInstalled{}); }
    static State installed() { return State(Installed{}); }

    const Value& value() const { return value_; }
    template <class Case>
    const Case* as() const { return std::get_if<Case>(&value_); }
    template <class Case>
    bool is() const { return std::holds_alternative<Case>(value_); }

    bool operator==(const State&) const = default;

   private:
    explicit State(Value value) : value_(std::move(value)) {}
    Value value_;
  };

  // Bytes of the entry received so far; any thread.
  using Progress = std::function<void(std::int64_t bytes)>;
  // Downloads and installs one entry, blocking; throws platform::CancellationError once the
  // token is cancelled, ModelDownloadError or another platform::Error when it fails.
  using Installer = std::function<void(const CatalogModel& entry, const ModelStore& store, const Progress& progress,
                                       const platform::CancellationToken& token)>;

  // A ModelDownloader that accepts only secure addresses.
  static Installer defaultInstaller();

  // Deletes the staging left by downloads of an earlier run, then reads which entries are
  // installed. The installer runs on `background`, the rest on `mainLoop`.
  ModelLibrary(ModelStore store, platform::RunLoop& mainLoop, platform::WorkQueue& background,
               Installer installer = defaultInstaller());
  ModelLibrary(const ModelLibrary&) = delete;
  ModelLibrary& operator=(const ModelLibrary&) = delete;

  // By catalogue identifier; an entry that is absent counts as not installed.
  const std::map<std::string, State>& states() const { return states_; }
  State state(const CatalogModel& model) const;
  // Why the last removal of the entry failed, until the entry is downloaded or removed again.
  std::optional<std::string> removalFailure(const CatalogModel& model) const;
  const ModelStore& store() const { return store_; }
  bool isDownloading(const CatalogModel& model) const { return tasks_.contains(model.id); }

  platform::Subscription observe(Property property, std::function<void()> observer) {
    return observers_.observe(property, std::move(observer));
  }

  // After an entry became installed or stopped being installed. Does nothing until set.
  std::function<void()> onChange = [] {};

  // Reads again which entries are installed, except those downloading.
  void refresh();
  // Starts downloading the entry unless it already downloads.
  void download(const CatalogModel& model);
  // Cancels the entry's download, if one runs; it ends as not installed.
  void cancel(const CatalogModel& model);
  // Deletes the entry's files; a download under way is cancelled first, and the files go
  // once it has ended.
  void remove(const CatalogModel& model);

 private:
  struct Task {
    platform::CancellationSource cancellation;
    std::vector<std::function<void()>> afterEnd;  // run once the download has ended
  };
  struct Outcome;

  void setState(const std::string& id, State state);
  void progressed(const std::string& id, double fraction);
  void finished(const CatalogModel& model, const Outcome& outcome);
  void deleteFiles(const CatalogModel& model);

  ModelStore store_;
  platform::RunLoop& mainLoop_;
  platform::WorkQueue& background_;
  Installer installer_;
  std::map<std::string, State> states_;
  std::map<std::string, std::string> removalFailures_;
  std::map<std::string, std::shared_ptr<Task>> tasks_;
  ObservationRegistrar<Property> observers_;
};

}  // namespace dorvik
