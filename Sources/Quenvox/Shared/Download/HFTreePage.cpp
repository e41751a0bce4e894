#include "Quenvox/Shared/Download/HFTreePage.hpp"

#include <nlohmann/json.hpp>

#include <optional>
#include <utility>

#include "Platform/Core/JSONReading.hpp"
#include "Quenvox/Shared/Download/DownloadError.hpp"

namespace quenvox::HFTreePage {

namespace {

using json = nlohmann::json;

// The parser's events for one page. Depth 0 is outside the page, 1 inside its array, 2 inside
// an entry; only an entry's own members are read, and a member given twice counts with its
// last value.
class PageEvents final : public nlohmann::json_sax<json> {
 public:
  explicit PageEvents(const std::function<void()>& countEntry) : countEntry_(countEntry) {}

  std::vector<Entry> entries;
  bool notArrayOfObjects = false;
  bool fileWithoutPath = false;

  bool null() override { return begin(Kind::scalar); }
  bool boolean(bool) override { return begin(Kind::scalar); }
  bool number_integer(number_integer_t value) override { return begin(Kind::scalar, value < 0 ? -1 : value); }
  bool number_unsigned(number_unsigned_t value) override {
    // No file has a negative size or one past what a signed count holds: read it as unlisted.
    return begin(Kind::scalar, value > static_cast<number_unsigned_t>(INT64_MAX) ? -1 : static_cast<std::int64_t>(value));
  }
  bool number_float(number_float_t, const string_t&) override { return begin(Kind::scalar); }
  bool string(string_t& value) override { return begin(Kind::scalar, std::nullopt, &value); }
  bool binary(binary_t&) override { return begin(Kind::scalar); }
  bool start_object(std::size_t) override {
    begin(Kind::object);
    ++depth_;
    return true;
  }
  bool start_array(std::size_t) override {
    begin(Kind::array);
    ++depth_;
    return true;
  }
  bool key(string_t& name) override {
    if (depth_ == 2 && inEntry_) {
      field_ = name == "path" ? Field::path : name == "type" ? Field::type : name == "size" ? Field::size : Field::other;
    }
    return true;
  }
  bool end_object() override {
    if (--depth_ == 1 && inEntry_) finishEntry();
    return true;
  }
  bool end_array() override {
    --depth_;
    return true;
  }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override { return false; }

 private:
  enum class Kind { scalar, object, array };
  enum class Field { path, type, size, other };

  // A value begins at the current depth: the page, one of its elements, or an entry's member
  // (`integer` and `text` hold what a number or a string gives).
  bool begin(Kind kind, std::optional<std::int64_t> integer = std::nullopt, const std::string* text = nullptr) {
    if (depth_ == 0) {
      pageIsArray_ = kind == Kind::array;
      notArrayOfObjects = !pageIsArray_;
    } else if (depth_ == 1 && pageIsArray_) {
      countEntry_();
      inEntry_ = kind == Kind::object;
      if (!inEntry_) notArrayOfObjects = true;
      path_.reset();
      type_.reset();
      size_ = -1;
    } else if (depth_ == 2 && inEntry_) {
      switch (field_) {
        case Field::path: path_ = text ? std::optional(*text) : std::nullopt; break;
        case Field::type: type_ = text ? std::optional(*text) : std::nullopt; break;
        case Field::size: size_ = integer.value_or(-1); break;
        case Field::other: break;
      }
    }
    return true;
  }

  void finishEntry() {
    inEntry_ = false;
    if (!path_ || !type_) return;
    if (*type_ == "directory") {
      entries.push_back({std::move(*path_), true, -1});
    } else if (*type_ == "file") {
      if (path_->empty()) {
        fileWithoutPath = true;
      } else {
        entries.push_back({std::move(*path_), false, size_});
      }
    }
  }

  const std::function<void()>& countEntry_;
  std::size_t depth_ = 0;
  bool pageIsArray_ = false;
  bool inEntry_ = false;
  Field field_ = Field::other;
  std::optional<std::string> path_;
  std::optional<std::string> type_;
  std::int64_t size_ = -1;
};

}  // namespace

std::vector<Entry> entries(std::string_view body, const std::string& label, const std::function<void()>& countEntry) {
  PageEvents events(countEntry);
  if (!platform::JSONReading::parseEvents(body, events)) {
    throw DownloadError::invalidResponse("the listing of " + label + " is not JSON");
  }
  if (events.notArrayOfObjects) throw DownloadError::invalidResponse();
  if (events.fileWithoutPath) throw DownloadError::invalidResponse("the listing of " + label + " names a file without a path");
  return std::move(events.entries);
}

}  // namespace quenvox::HFTreePage
