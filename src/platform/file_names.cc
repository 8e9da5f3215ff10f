/*
 * Settles the spelling under which a requested file is found or would be created. Find tries an
 * earlier answer, a leading partner, the exact name, a single match ignoring case, then a partner
 * that does not lead. What it settles goes into found_, which later calls read for the same name
 * and for its partner, so the order of requests can change a result.
 */
#include "platform/file_names.h"

#include <algorithm>
#include <cstddef>

#include "platform/console.h"

namespace qalmaint {
namespace {

char UpperCase(char c) {
  return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
}

}  // namespace

bool SameNameIgnoringCase(std::string_view a, std::string_view b) {
  // The sizes are compared first because std::equal reads as many characters of b as a has.
  return a.size() == b.size() &&
         std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return UpperCase(x) == UpperCase(y);
         });
}

std::string InCaseOf(std::string_view model, std::string name) {
  for (std::size_t i = 0; i < name.size() && i < model.size(); ++i) {
    const char m = model[i];
    char& c = name[i];
    // With model "users.qal", "USERS.NEW" becomes "users.new"; a letter opposite a digit or dot
    // keeps its case.
    if (m >= 'a' && m <= 'z' && c >= 'A' && c <= 'Z') {
      c = static_cast<char>(c - 'A' + 'a');
    } else if (m >= 'A' && m <= 'Z' && c >= 'a' && c <= 'z') {
      c = static_cast<char>(c - 'a' + 'A');
    }
  }
  return name;
}

std::optional<std::string> NameResolver::Find(const char* name,
                                              std::string& refusal) {
  if (const auto found = found_.find(name); found != found_.end()) {
    return found->second;
  }
  const NamePartner partner =
      partners_ != nullptr ? partners_(name) : NamePartner{};
  // A partner counts only if an earlier call settled it; it is not looked up here.
  const auto found_partner =
      partner.name.empty() ? found_.end() : found_.find(partner.name);
  if (partner.leads && found_partner != found_.end()) {
    return found_[name] = InCaseOf(found_partner->second, name);
  }
  switch (folder_.LookUp(name)) {
    case FolderNames::Presence::kPresent:
      return found_[name] = name;
    case FolderNames::Presence::kUnknown:
      // The system could not say; the name as asked fails as it will.
      return std::string(name);
    case FolderNames::Presence::kAbsent:
      break;
  }
  const std::vector<std::string> matches = folder_.NamesIgnoringCase(name);
  if (matches.size() == 1) return found_[name] = matches.front();
  if (matches.size() > 1) {
    // Whoever may write the folder chose these names: they are shown as
    // the system's text is.
    refusal = "several files are named " + std::string(name) +
              " but for the case of letters:";
    const char* separator = " ";
    for (const std::string& match : matches) {
      refusal += separator + ShownSystemText(match);
      separator = ", ";
    }
    refusal +=
        "; rename or remove all but the one the chat uses, then run the "
        "command again";
    return std::nullopt;
  }
  if (found_partner != found_.end()) {
    return found_[name] = InCaseOf(found_partner->second, name);
  }
  // This answer is not stored, so a later call asks the folder again and sees a file created
  // since.
  return std::string(name);
}

}  // namespace qalmaint
