#include "platform/name_lookup.h"

#include <cstddef>

#include "platform/ascii_case.h"
#include "platform/console.h"

namespace qalmaint {

std::string InCaseOf(std::string_view model, std::string name) {
  for (std::size_t i = 0; i < name.size() && i < model.size(); ++i) {
    const char m = model[i];
    char& c = name[i];
    // A letter of the model is lower case where upper-casing changes it.
    if (UpperCaseAscii(m) != m) {
      c = LowerCaseAscii(c);
    } else if (LowerCaseAscii(m) != m) {
      c = UpperCaseAscii(c);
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
  return std::string(name);
}

}  // namespace qalmaint
