#pragma once

#include <algorithm>
#include <cstddef>
#include <string>
#include <utility>
#include <vector>

#include "Quenvox/Diarizer/Clustering/Speaker.hpp"

namespace quenvox {

// The speakers by id, kept in insertion order, so that scans, their tie-breaks and unsorted
// lists come out the same in every run. A replaced speaker keeps its place. Lookups are
// linear: the database holds tens of speakers, and every match scans them all anyway.
class SpeakerDatabase {
 public:
  using Entry = std::pair<std::string, Speaker>;
  using const_iterator = std::vector<Entry>::const_iterator;

  const_iterator begin() const { return entries_.begin(); }
  const_iterator end() const { return entries_.end(); }
  std::size_t size() const { return entries_.size(); }
  bool empty() const { return entries_.empty(); }

  const Speaker* find(const std::string& id) const {
    const auto found = position(id);
    return found == entries_.end() ? nullptr : &found->second;
  }
  Speaker* find(const std::string& id) {
    const auto found = std::find_if(entries_.begin(), entries_.end(), [&](const Entry& entry) { return entry.first == id; });
    return found == entries_.end() ? nullptr : &found->second;
  }
  bool contains(const std::string& id) const { return find(id) != nullptr; }

  // Stores the speaker under the id: a new id goes to the end, a known one is replaced in place.
  void insertOrAssign(const std::string& id, Speaker speaker) {
    if (Speaker* stored = find(id)) {
      *stored = std::move(speaker);
    } else {
      entries_.emplace_back(id, std::move(speaker));
    }
  }
  // Whether something was stored under the id.
  bool erase(const std::string& id) {
    const auto found = position(id);
    if (found == entries_.end()) return false;
    entries_.erase(found);
    return true;
  }
  void clear() { entries_.clear(); }

  bool operator==(const SpeakerDatabase&) const = default;

 private:
  const_iterator position(const std::string& id) const {
    return std::find_if(entries_.begin(), entries_.end(), [&](const Entry& entry) { return entry.first == id; });
  }

  std::vector<Entry> entries_;
};

}  // namespace quenvox
