#include "platform/file_names.h"

#include <algorithm>
#include <cstddef>

namespace qalmaint {
namespace {

constexpr std::string_view kDataExtension = ".QAL";
constexpr std::string_view kWorkingExtension = ".NEW";

char UpperCase(char c) {
  return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
}

}  // namespace

bool SameNameIgnoringCase(std::string_view a, std::string_view b) {
  return a.size() == b.size() &&
         std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return UpperCase(x) == UpperCase(y);
         });
}

std::string InCaseOf(std::string_view model, std::string name) {
  for (std::size_t i = 0; i < name.size() && i < model.size(); ++i) {
    const char m = model[i];
    char& c = name[i];
    if (m >= 'a' && m <= 'z' && c >= 'A' && c <= 'Z') {
      c = static_cast<char>(c - 'A' + 'a');
    } else if (m >= 'A' && m <= 'Z' && c >= 'a' && c <= 'z') {
      c = static_cast<char>(c - 'a' + 'A');
    }
  }
  return name;
}

bool IsWorkingFileName(std::string_view name) {
  return name.ends_with(kWorkingExtension);
}

std::string PartnerName(std::string_view name) {
  const bool working = IsWorkingFileName(name);
  if (!working && !name.ends_with(kDataExtension)) return {};
  std::string partner(name.substr(0, name.size() - kDataExtension.size()));
  partner += working ? kDataExtension : kWorkingExtension;
  return partner;
}

}  // namespace qalmaint
