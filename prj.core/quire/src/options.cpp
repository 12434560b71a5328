// The option tree of the job text.
#include "options.h"

#include <json/reader.h>
#include <json/writer.h>
#include <locale.h>
#include <stdlib.h>

#include <algorithm>
#include <charconv>
#include <cstdlib>
#include <cstring>
#include <locale>
#include <memory>
#include <new>
#include <sstream>

#include "sunder.h"

namespace {

// Splits a key path at its first "/": the member name and the rest.
bool NextName(const std::string& path, size_t& start, std::string& name) {
  size_t slash = path.find('/', start);
  if (slash == std::string::npos) {
    name = path.substr(start);
    start = path.size() + 1;
    return false;
  }
  name = path.substr(start, slash - start);
  start = slash + 1;
  return true;
}

// The member at the key path for writing: every name on the way becomes an
// object member (a non-object there is replaced by an empty object).
Json::Value& WritableMember(Json::Value& tree, const std::string& path) {
  Json::Value* current = &tree;
  size_t start = 0;
  std::string name;
  bool more;
  do {
    more = NextName(path, start, name);
    if (!current->isObject()) *current = Json::Value(Json::objectValue);
    current = &(*current)[name];
  } while (more);
  return *current;
}

// The member at the key path for reading, or null when a name on the way is
// missing or crosses a value that is not an object.
const Json::Value* FindMember(const Json::Value& tree, const std::string& path) {
  const Json::Value* current = &tree;
  size_t start = 0;
  std::string name;
  bool more;
  do {
    more = NextName(path, start, name);
    if (!current->isObject()) return nullptr;
    current = current->find(name.data(), name.data() + name.size());
    if (current == nullptr) return nullptr;
  } while (more);
  return current;
}

const Json::Value* FindPresent(const Json::Value& tree, const std::string& path) {
  const Json::Value* member = FindMember(tree, path);
  return (member == nullptr || member->isNull()) ? nullptr : member;
}

// The value as text; a list or an object is refused with the key path.
std::string TextOf(const Json::Value& member, const std::string& path) {
  if (member.isArray() || member.isObject()) throw OptionTypeError(path);
  return member.asString();
}

void CollectLeaves(const Json::Value& object, const std::string& prefix, std::vector<std::string>& keys) {
  for (const std::string& name : object.getMemberNames()) {
    const Json::Value& member = object[name];
    if (member.isNull()) continue;
    if (member.isObject()) {
      CollectLeaves(member, prefix + name + "/", keys);
    } else {
      keys.push_back(prefix + name);
    }
  }
}

}  // namespace

bool IsOutOfMemory(const std::exception& e) {
  if (dynamic_cast<const std::bad_alloc*>(&e) != nullptr) return true;
  // The JSON library's messages are its own fixed texts, never a value of
  // the job's.
  return dynamic_cast<const Json::Exception*>(&e) != nullptr &&
         std::strstr(e.what(), "Failed to allocate") != nullptr;
}

bool RefusedForWantOfMemory(const std::string& errors) {
  static const std::string kNotANumber = "' is not a number.";
  for (size_t end = errors.find(kNotANumber); end != std::string::npos;
       end = errors.find(kNotANumber, end + 1)) {
    const size_t start = errors.rfind('\'', end == 0 ? 0 : end - 1);
    if (start == std::string::npos || start + 1 >= end) continue;
    // The number as the text holds it, read in no locale.
    double value = 0.0;
    const char* first = errors.data() + start + 1;
    const char* last = errors.data() + end;
    const std::from_chars_result read = std::from_chars(first, last, value);
    if (read.ec == std::errc() && read.ptr == last) return true;
  }
  return false;
}

Json::Value ParseOptions(const std::string& text) {
  Json::CharReaderBuilder builder;
  builder["allowComments"] = true;
  std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
  Json::Value tree;
  std::string errors;
  try {
    if (!reader->parse(text.data(), text.data() + text.size(), &tree, &errors)) {
      if (RefusedForWantOfMemory(errors)) throw std::bad_alloc();
      return Json::Value();
    }
  } catch (const Json::Exception& e) {
    if (IsOutOfMemory(e)) throw std::bad_alloc();
    return Json::Value();  // nested deeper than the reader's stack limit
  }
  return tree;
}

bool ParseOptionsChecked(const std::string& text, Json::Value& tree, std::string& reason) {
  tree = Json::Value(Json::objectValue);
  if (text.find_first_not_of(" \t\r\n") == std::string::npos) return true;
  Json::CharReaderBuilder builder;
  builder["allowComments"] = true;
  // Comments are read past and not kept: the writer would put a "//"
  // comment back without its line end, and it would swallow the rest of a
  // text written from the tree.
  builder["collectComments"] = false;
  // Text after the object is refused: it is a job that was cut or pasted
  // together, not one whose end the caller meant.
  builder["failIfExtra"] = true;
  std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
  Json::Value parsed;
  std::string errors;
  bool read = false;
  try {
    read = reader->parse(text.data(), text.data() + text.size(), &parsed, &errors);
  } catch (const Json::Exception& e) {
    // The reader throws, rather than report, when values nest deeper than
    // its stack limit, and when it cannot allocate a value: the second is
    // memory running out, not a fault of the text.
    if (IsOutOfMemory(e)) throw std::bad_alloc();
    reason = "not valid JSON (its values are nested too deeply)";
    return false;
  }
  if (!read) {
    if (RefusedForWantOfMemory(errors)) throw std::bad_alloc();
    // The reader's report names the place and the fault, over a few lines.
    std::string report;
    bool space = false;
    for (char c : errors) {
      if (c == '\n' || c == ' ' || c == '*') {
        space = !report.empty();
        continue;
      }
      if (space) report += ' ';
      report += c;
      space = false;
    }
    reason = "not valid JSON (" + report + ")";
    return false;
  }
  if (!parsed.isObject()) {
    reason = "not a JSON object";
    return false;
  }
  tree = std::move(parsed);
  return true;
}

int JobTextNestingLimit() {
  Json::CharReaderBuilder builder;
  return builder["stackLimit"].asInt();
}

bool KeyPathFitsJobText(const std::string& path, bool list) {
  // The root object is the first level, each name of the path one more,
  // and the texts of a list one more again.
  const size_t names = static_cast<size_t>(std::count(path.begin(), path.end(), '/')) + 1;
  const size_t depth = 1 + names + (list ? 1 : 0);
  return depth <= static_cast<size_t>(JobTextNestingLimit());
}

std::string WriteOptions(const Json::Value& tree) {
  Json::StreamWriterBuilder builder;
  builder["indentation"] = "";
  builder["emitUTF8"] = true;
  std::ostringstream out;
  out.imbue(std::locale::classic());
  std::unique_ptr<Json::StreamWriter> writer(builder.newStreamWriter());
  writer->write(tree, &out);
  out << '\n';
  // A stream that could not grow its buffer stops writing and only says so
  // in its state: the text it holds is then cut short.
  if (!out) throw std::bad_alloc();
  return out.str();
}

void SetOptionValue(Json::Value& tree, const std::string& path, const std::string& text) {
  WritableMember(tree, path) = Json::Value(text);
}

void AppendOptionValue(Json::Value& tree, const std::string& path, const std::string& text) {
  Json::Value& member = WritableMember(tree, path);
  if (member.isNull()) {
    member = Json::Value(Json::arrayValue);
  } else if (!member.isArray()) {
    Json::Value list(Json::arrayValue);
    list.append(member);
    member = list;
  }
  member.append(Json::Value(text));
}

std::string GetOptionValue(const Json::Value& tree, const std::string& path, const std::string& fallback) {
  const Json::Value* member = FindPresent(tree, path);
  return member ? TextOf(*member, path) : fallback;
}

std::string GetOptionValue(const Json::Value& tree, const std::string& path, const char* fallback) {
  return GetOptionValue(tree, path, std::string(fallback));
}

bool GetOptionValue(const Json::Value& tree, const std::string& path, bool fallback) {
  const Json::Value* member = FindPresent(tree, path);
  return member ? OptionToBool(TextOf(*member, path)) : fallback;
}

int GetOptionValue(const Json::Value& tree, const std::string& path, int fallback) {
  const Json::Value* member = FindPresent(tree, path);
  return member ? OptionToInt(TextOf(*member, path)) : fallback;
}

double GetOptionValue(const Json::Value& tree, const std::string& path, double fallback) {
  const Json::Value* member = FindPresent(tree, path);
  return member ? OptionToDouble(TextOf(*member, path)) : fallback;
}

std::vector<std::string> GetOptionList(const Json::Value& tree, const std::string& path) {
  std::vector<std::string> texts;
  const Json::Value* member = FindPresent(tree, path);
  if (member == nullptr) return texts;
  if (member->isArray()) {
    for (const Json::Value& item : *member) texts.push_back(TextOf(item, path));
  } else {
    texts.push_back(TextOf(*member, path));
  }
  return texts;
}

std::vector<std::string> ListOptionKeys(const Json::Value& tree) {
  std::vector<std::string> keys;
  if (tree.isObject()) CollectLeaves(tree, "", keys);
  return keys;
}

bool HasOption(const Json::Value& tree, const std::string& path) {
  for (const std::string& key : ListOptionKeys(tree)) {
    if (key == path) return true;
  }
  return false;
}

Json::Value GetOptionSubtree(const Json::Value& tree, const std::string& path) {
  const Json::Value* current = &tree;
  for (const std::string& name : SplitString(path, '/')) {
    if (!current->isObject()) return Json::Value();
    current = current->find(name.data(), name.data() + name.size());
    if (current == nullptr) return Json::Value();
  }
  return *current;
}

bool OptionToBool(const std::string& text) { return text == "true" || std::atoi(text.c_str()) != 0; }

int OptionToInt(const std::string& text) { return std::atoi(text.c_str()); }

double OptionToDouble(const std::string& text) {
  // Job texts hold numbers in the C locale whatever locale the caller runs
  // under (the desktop program sets the user's), so atof's reading is done
  // under an explicit C locale.
  static const locale_t cLocale = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(0));
  return strtod_l(text.c_str(), nullptr, cLocale);
}
