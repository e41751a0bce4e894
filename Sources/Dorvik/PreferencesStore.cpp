#include "Dorvik/PreferencesStore.hpp"

#include <nlohmann/json.hpp>

#include <filesystem>
#include <system_error>
#include <utility>

#include "DorvikCore/Product.hpp"
#include "Platform/Files/AtomicFile.hpp"
#include "Platform/Files/FileContents.hpp"
#include "Platform/Files/FileSystem.hpp"
#include "Platform/Files/StandardFolders.hpp"
#include "Platform/Text/UnicodeText.hpp"

namespace dorvik {

namespace {

// The settings record as stored: a JSON object under the key. A stored text is taken as the
// record's bytes; anything else that is not an object reads as the default record.
Preferences decodeStored(const nlohmann::json& stored) {
  if (stored.is_null()) return Preferences::decode(std::nullopt);
  if (stored.is_string()) return Preferences::decode(stored.get_ref<const std::string&>());
  return Preferences::decode(stored.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
}

// The file's text, when it can be read and is UTF-8.
std::optional<std::string> readUTF8(const std::filesystem::path& file) {
  auto text = platform::FileContents::read(file, PreferencesStore::maximumVocabularyFileBytes);
  if (!text || platform::UnicodeText::sanitized(*text) != *text) return std::nullopt;
  return text;
}

}  // namespace

struct PreferencesStore::Observers {
  std::map<std::uint64_t, std::pair<Field, std::function<void()>>> entries;
  std::uint64_t next = 1;
};

PreferencesStore::PreferencesStore(platform::UserDefaults& defaults, std::filesystem::path vocabularyURL)
    : defaults_(defaults), vocabularyURL_(std::move(vocabularyURL)), observers_(std::make_shared<Observers>()) {
  preferences_ = decodeStored(defaults_.value(Preferences::defaultsKey));
  // A missing vocabulary file is not created here; the first save of the vocabulary does.
  loadVocabulary();
}

PreferencesStore::~PreferencesStore() = default;

std::filesystem::path PreferencesStore::standardVocabularyURL() {
  return platform::StandardFolders::applicationSupport(Product::name) / "vocabulary.txt";
}

platform::Subscription PreferencesStore::observe(Field field, std::function<void()> observer) {
  const auto key = observers_->next++;
  observers_->entries.emplace(key, std::pair(field, std::move(observer)));
  return platform::Subscription([weak = std::weak_ptr<Observers>(observers_), key] {
    if (const auto observers = weak.lock()) observers->entries.erase(key);
  });
}

void PreferencesStore::notify(Field field) {
  // Observers may subscribe or unsubscribe while being told.
  std::vector<std::function<void()>> due;
  for (const auto& [key, entry] : observers_->entries) {
    if (entry.first == field) due.push_back(entry.second);
  }
  for (const auto& observer : due) observer();
}

void PreferencesStore::savePreferences(const std::function<void(Preferences&)>& edit) {
  auto edited = preferences_;
  edit(edited);
  const bool changed = edited != preferences_;
  if (!changed && !preferencesUnsaved_) return;
  assign(preferences_, std::move(edited), Field::preferences);
  try {
    defaults_.setValue(Preferences::defaultsKey, nlohmann::json::parse(preferences_.encoded()));
    preferencesUnsaved_ = false;
  } catch (...) {
    // The new settings stay in effect; they are written with the next save.
    preferencesUnsaved_ = true;
    if (changed) onChange();
    throw;
  }
  if (changed) onChange();
}

std::string PreferencesStore::vocabularyText() const {
  return readUTF8(vocabularyURL_).value_or(std::string(vocabularyTemplate));
}

void PreferencesStore::loadVocabulary() {
  auto parsed = Vocabulary::parse(vocabularyText());
  assign(vocabulary_, std::move(parsed.vocabulary), Field::vocabulary);
  assign(vocabularyErrors_, std::move(parsed.errors), Field::vocabularyErrors);
}

void PreferencesStore::saveVocabulary(std::string_view text) {
  // A file that could not be read (not UTF-8, too large) was shown as the template: it is kept
  // aside, not written over. Anything else in its place (a folder) fails the write.
  std::error_code ignored;
  if (std::filesystem::is_regular_file(vocabularyURL_, ignored) && !readUTF8(vocabularyURL_)) {
    platform::FileSystem::keepAside(vocabularyURL_, "keep the unreadable vocabulary file");
  }
  platform::AtomicFile::write(vocabularyURL_, platform::UnicodeText::sanitized(text));
  loadVocabulary();
  onChange();
}

}  // namespace dorvik
