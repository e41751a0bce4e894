/*
 * Keeps, for each catalogue entry, the state the settings show, and runs downloads on the
 * background queue. download() registers a Task with a cancellation source, shows the entry as
 * downloading at 0 and submits the installer. Progress reports and the final outcome are posted
 * back to the main loop, where progressed() and finished() update states_ through the registrar,
 * which tells observers only when the map really changes. cancel() only signals the token, and
 * finished() decides the end state. remove() during a download cancels it and queues the file
 * deletion in the task's afterEnd list, which finished() runs.
 */
#include "Dorvik/ModelLibrary.hpp"

#include <algorithm>
#include <cmath>
#include <exception>
#include <utility>

#include "DorvikCore/ModelCatalog.hpp"
#include "DorvikModels/ModelDownloadError.hpp"
#include "DorvikModels/ModelDownloader.hpp"
#include "Platform/Concurrency/CancellationError.hpp"
#include "Platform/Core/Error.hpp"

namespace dorvik {

namespace {

// Rounded down to whole hundredths, so that one download changes the shown state at most 100
// times however often the installer reports.
double hundredths(std::int64_t bytes, double total) {
  // The negated comparison also sends a NaN total to 0. Example: 1,234,567 of 10,000,000 bytes
  // gives 12.34567, floored to 12, so 0.12; more bytes than the total clamp to 1.
  if (!(total > 0)) return 0;
  const double fraction = std::floor(static_cast<double>(bytes) / total * 100) / 100;
  return std::clamp(fraction, 0.0, 1.0);
}

}  // namespace

// How a download ended: installed, cancelled, or failed with the message to show.
struct ModelLibrary::Outcome {
  // An installer that returns without throwing leaves the default kind, returned.
  enum class Kind { returned, cancelled, failed } kind = Kind::returned;
  std::string message;
};

ModelLibrary::Installer ModelLibrary::defaultInstaller() {
  return [](const CatalogModel& entry, const ModelStore& store, const Progress& progress,
            const platform::CancellationToken& token) {
    ModelDownloader(false).install(entry, store, progress, token);
  };
}

ModelLibrary::ModelLibrary(ModelStore store, platform::RunLoop& mainLoop, platform::WorkQueue& background,
                           Installer installer)
    : store_(std::move(store)), mainLoop_(mainLoop), background_(background), installer_(std::move(installer)) {
  // No download can run yet: whatever is staged was left by an interrupted one.
  store_.removeIncomingFolders();
  // tasks_ is still empty here, so every catalogue entry gets a state.
  refresh();
}

ModelLibrary::State ModelLibrary::state(const CatalogModel& model) const {
  const auto found = states_.find(model.id);
  return found == states_.end() ? State::notInstalled() : found->second;
}

std::optional<std::string> ModelLibrary::removalFailure(const CatalogModel& model) const {
  const auto found = removalFailures_.find(model.id);
  if (found == removalFailures_.end()) return std::nullopt;
  return found->second;
}

// The whole map is copied and assigned, so the registrar compares old and new; writing Installed
// over Installed tells no observer.
void ModelLibrary::setState(const std::string& id, State state) {
  auto states = states_;
  states.insert_or_assign(id, std::move(state));
  observers_.assign(states_, std::move(states), Property::states);
}

void ModelLibrary::refresh() {
  // Starting from a copy keeps the states of ids that are no longer in the catalogue.
  auto states = states_;
  for (const auto& entry : ModelCatalog::all()) {
    // A downloading entry is skipped, so its partly written files never show it as installed.
    if (tasks_.contains(entry.id)) continue;
    states.insert_or_assign(entry.id, store_.isInstalled(entry) ? State::installed() : State::notInstalled());
  }
  observers_.assign(states_, std::move(states), Property::states);
}

void ModelLibrary::download(const CatalogModel& model) {
  if (tasks_.contains(model.id)) return;
  // A new download clears the entry's last removal failure; the change is announced as the states
  // property.
  auto failures = removalFailures_;
  failures.erase(model.id);
  observers_.assign(removalFailures_, std::move(failures), Property::states);
  setState(model.id, State::downloading(0));

  // The task is shared so finished() can keep using it after erasing it from tasks_.
  const auto task = std::make_shared<Task>();
  tasks_.emplace(model.id, task);
  const double total = static_cast<double>(model.totalBytes());
  // The callbacks hold only a weak pointer and the loop's address, so a running download never
  // keeps the library alive.
  const auto weak = weak_from_this();
  auto* loop = &mainLoop_;
  // Runs on the installer's thread; the rounded fraction is computed there and every report is
  // posted, even when unchanged, for progressed() to drop.
  Progress progress = [weak, loop, id = model.id, total](std::int64_t bytes) {
    loop->post([weak, id, fraction = hundredths(bytes, total)] {
      if (const auto self = weak.lock()) self->progressed(id, fraction);
    });
  };
  // Copies of the installer, model and store go to the worker, so the background thread reads no
  // member of the library.
  background_.submit([weak, loop, installer = installer_, model, store = store_, progress = std::move(progress),
                      token = task->cancellation.token()] {
    Outcome outcome;
    try {
      // Handlers are tried in order, so a cancellation is classed before any failure handler is
      // tried.
      installer(model, store, progress, token);
    } catch (const platform::CancellationError&) {
      outcome = {Outcome::Kind::cancelled, {}};
    } catch (const ModelDownloadError& error) {
      outcome = {Outcome::Kind::failed, error.message()};
    } catch (const platform::Error& error) {
      outcome = {Outcome::Kind::failed, error.localizedDescription()};
    } catch (const std::exception& error) {
      outcome = {Outcome::Kind::failed, error.what()};
    }
    // The outcome is copied into the posted work; a library already gone ignores it.
    loop->post([weak, model, outcome] {
      if (const auto self = weak.lock()) self->finished(model, outcome);
    });
  });
}

void ModelLibrary::progressed(const std::string& id, double fraction) {
  // Only upwards, and only while the download is shown: late or out-of-order reports change nothing.
  const auto found = states_.find(id);
  if (found == states_.end()) return;
  const auto* downloading = found->second.as<State::Downloading>();
  // Example: a report of 0.12 arriving after 0.15 is ignored, as is any report once remove() has
  // set the entry to not installed.
  if (!downloading || downloading->fraction >= fraction) return;
  setState(id, State::downloading(fraction));
}

void ModelLibrary::finished(const CatalogModel& model, const Outcome& outcome) {
  const auto found = tasks_.find(model.id);
  // Without a task for the id there is nothing to finish, and the outcome is dropped.
  if (found == tasks_.end()) return;
  const auto task = found->second;
  bool installed = false;
  switch (outcome.kind) {
    case Outcome::Kind::returned:
      // An installer that returned after cancel() was called still leaves the entry shown as not
      // installed.
      installed = !task->cancellation.isCancelled();
      setState(model.id, installed ? State::installed() : State::notInstalled());
      break;
    case Outcome::Kind::cancelled:
      setState(model.id, State::notInstalled());
      break;
    case Outcome::Kind::failed:
      setState(model.id, State::failed(outcome.message));
      break;
  }
  // The task is erased before the callbacks, so onChange and afterEnd see no running download and
  // deleteFiles works on the store directly.
  tasks_.erase(found);
  // onChange fires here only for a newly installed entry.
  if (installed) onChange();
  for (const auto& next : task->afterEnd) next();
}

void ModelLibrary::cancel(const CatalogModel& model) {
  // Only the token is signalled; the entry keeps showing as downloading until finished() runs.
  if (const auto found = tasks_.find(model.id); found != tasks_.end()) found->second->cancellation.cancel();
}

void ModelLibrary::remove(const CatalogModel& model) {
  const auto found = tasks_.find(model.id);
  // Without a download under way the files go at once.
  if (found == tasks_.end()) return deleteFiles(model);
  found->second->cancellation.cancel();
  // Showing not installed at once also makes progressed() ignore any late reports; finished()
  // later sets the state from the outcome before the queued deletion runs.
  setState(model.id, State::notInstalled());
  found->second->afterEnd.push_back([weak = weak_from_this(), model] {
    if (const auto self = weak.lock()) self->deleteFiles(model);
  });
}

void ModelLibrary::deleteFiles(const CatalogModel& model) {
  // Taken before removing, so a failed removal can tell whether the installed state changed.
  const bool wasInstalled = state(model).is<State::Installed>();
  auto failures = removalFailures_;
  failures.erase(model.id);
  try {
    store_.remove(model);
  } catch (const platform::Error& error) {
    // What is still on disk decides the row: a model whose files all stayed is still installed,
    // and the user learns why it was not removed.
    failures.insert_or_assign(model.id, "Couldn't remove: " + error.localizedDescription());
    const bool installed = store_.isInstalled(model);
    observers_.assign(removalFailures_, std::move(failures), Property::states);
    setState(model.id, installed ? State::installed() : State::notInstalled());
    // onChange fires on failure only when some files went and the entry stopped being installed.
    if (installed != wasInstalled) onChange();
    return;
  }
  observers_.assign(removalFailures_, std::move(failures), Property::states);
  setState(model.id, State::notInstalled());
  // After a successful removal onChange fires even when the entry was not installed before.
  onChange();
}

}  // namespace dorvik
