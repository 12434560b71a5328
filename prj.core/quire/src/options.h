// The job text and its option tree: a JSON object whose leaves are strings,
// addressed by "/"-separated key paths such as "preprocOptions/deskewImage".
#ifndef QUIRE_OPTIONS_H
#define QUIRE_OPTIONS_H

#include <json/value.h>

#include <exception>
#include <string>
#include <vector>

#include "quire_keys.h"

// Whether a failure says that memory ran out: a std::bad_alloc, or the JSON
// library's own error for a value it could not allocate ("... Failed to
// allocate ..."), which it raises as one of its logic errors.
bool IsOutOfMemory(const std::exception& e);

// Whether the JSON reader's report (errors) of a text it refused blames a
// number that is none of the text's fault. The reader converts a number
// with a fraction or an exponent through a string stream, which, when it
// cannot allocate, only fails: the report then calls a number that reads
// whole "not a number". Such a refusal is memory running out.
bool RefusedForWantOfMemory(const std::string& errors);

// The tree of text; invalid JSON gives an empty (null) tree. Comments are
// allowed. Throws std::bad_alloc when memory ran out while the text was read.
Json::Value ParseOptions(const std::string& text);
// As ParseOptions, but says why a text is refused: false, with the reason,
// when the text is not valid JSON or not a JSON object. Empty text or
// white space alone reads as an empty object. Memory that ran out is not a
// fault of the text: it throws std::bad_alloc. Comments are read past and
// not kept, so that a tree written back holds none.
bool ParseOptionsChecked(const std::string& text, Json::Value& tree, std::string& reason);

// How many levels of nested values the job text reader reads, the root
// object counting as the first; a text nested deeper is refused.
int JobTextNestingLimit();
// Whether a text stored at the key path (as an item of a list when list is
// true) lies within that limit, so that the job text still reads back.
bool KeyPathFitsJobText(const std::string& path, bool list);

// Thrown by the readers below when the job text holds a list or an object
// where a text is expected; what() says so and names the key path.
class OptionTypeError : public Json::LogicError {
 public:
  explicit OptionTypeError(const std::string& path)
      : Json::LogicError("The option " + path + " holds a list or an object where a text is expected") {}
  // For a group of options that holds a single value or a list instead.
  static OptionTypeError NotAGroup(const std::string& path) {
    return OptionTypeError(
        "The option " + path + " holds a single value or a list where a group of options is expected", 0);
  }

 private:
  OptionTypeError(const std::string& message, int) : Json::LogicError(message) {}
};
// Compact JSON, members in byte order of their names, UTF-8 unescaped, then
// "\n". Throws std::bad_alloc when memory ran out on the way: a text cut
// short is never returned.
std::string WriteOptions(const Json::Value& tree);

// Stores text at the key path, creating objects on the way. A value on the
// way that is not an object is replaced by one.
void SetOptionValue(Json::Value& tree, const std::string& path, const std::string& text);
// Appends text to the list at the key path: an absent or null member becomes a
// one-element list, any other single value a list of it and text.
void AppendOptionValue(Json::Value& tree, const std::string& path, const std::string& text);

// The value at the key path read as text, or the default when it is absent or
// null. A number reads as its JSON text; a list or object read as text throws
// Json::LogicError ("Type is not convertible to string").
std::string GetOptionValue(const Json::Value& tree, const std::string& path, const std::string& fallback);
std::string GetOptionValue(const Json::Value& tree, const std::string& path, const char* fallback);
// Typed readers: the text converted, or the default when absent.
bool GetOptionValue(const Json::Value& tree, const std::string& path, bool fallback);
int GetOptionValue(const Json::Value& tree, const std::string& path, int fallback);
double GetOptionValue(const Json::Value& tree, const std::string& path, double fallback);

// The texts of the list at the key path; a single value gives a list of one.
std::vector<std::string> GetOptionList(const Json::Value& tree, const std::string& path);
// Key paths of all leaves in ascending name order (objects are walked, null
// members and empty objects add nothing).
std::vector<std::string> ListOptionKeys(const Json::Value& tree);
// True when path is exactly one of the leaf key paths.
bool HasOption(const Json::Value& tree, const std::string& path);
// A copy of the value at the key path (names reduced to their first word,
// empty names skipped); null when absent.
Json::Value GetOptionSubtree(const Json::Value& tree, const std::string& path);

// "true", or a text whose leading decimal number is not 0.
bool OptionToBool(const std::string& text);
// The leading decimal number (atoi); 0 when there is none.
int OptionToInt(const std::string& text);
// The leading decimal number read in the C locale (atof).
double OptionToDouble(const std::string& text);

#endif  // QUIRE_OPTIONS_H
