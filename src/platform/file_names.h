// The data files' names as DOS found them: whatever the case of their
// letters. Both platforms look for the chat's files by these rules.
#ifndef QALMAINT_PLATFORM_FILE_NAMES_H_
#define QALMAINT_PLATFORM_FILE_NAMES_H_

#include <string>
#include <string_view>

namespace qalmaint {

// Two names that differ only in the case of the letters a to z are the
// same name to DOS.
bool SameNameIgnoringCase(std::string_view a, std::string_view b);

// `name` with the case of each letter taken from `model`, a name of the same
// length.
std::string InCaseOf(std::string_view model, std::string name);

// A data file X.QAL is replaced through its working file X.NEW.
bool IsWorkingFileName(std::string_view name);

// The working file of a data file and the data file of a working file;
// empty for any other name.
std::string PartnerName(std::string_view name);

}  // namespace qalmaint

#endif  // QALMAINT_PLATFORM_FILE_NAMES_H_
