// The lookup of the data files' names ignoring case, as DOS found them:
// whatever the case of their letters. Every system looks for the chat's
// files by these rules (SystemEnv); which names belong together is the
// program's to say (NamePartnerRule).
#ifndef QALMAINT_PLATFORM_NAME_LOOKUP_H_
#define QALMAINT_PLATFORM_NAME_LOOKUP_H_

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace qalmaint {

// `name` with the case of each letter taken from `model`, a name of the same
// length.
std::string InCaseOf(std::string_view model, std::string name);

// The name whose letter case a file's name takes, so that two files that
// belong together keep the case of one of them.
struct NamePartner {
  // The other name; empty for a name that has no partner.
  std::string name;
  // Once the partner has been found, whether its case comes before the
  // folder's own file of this name; otherwise it is taken only where the
  // folder has no file of this name in any case.
  bool leads = false;
};
// Gives the partner of a name; one the program supplies.
using NamePartnerRule = NamePartner (*)(std::string_view name);

// What a system tells of the names in the current folder, for the
// resolver below.
class FolderNames {
 public:
  virtual ~FolderNames() = default;
  enum class Presence { kPresent, kAbsent, kUnknown };
  // Whether an entry of exactly this name is in the folder, a link not
  // followed. A system whose file names ignore case has no such lookup and
  // answers kAbsent: its lookup ignoring case below is the one that counts.
  virtual Presence LookUp(const char* name) = 0;
  // The entries whose names equal `name` but for the case of their letters,
  // sorted; their own names, not the ones asked for.
  virtual std::vector<std::string> NamesIgnoringCase(const char* name) = 0;
};

// The name under which a data file or working file lies in the folder, as
// DOS found it: whatever the case of its letters. Under DOS, and so under
// DOSEMU, the chat may have created users.qal where the program asks for
// USERS.QAL. A name that is not there as asked is looked for ignoring case:
// one match is taken, several are refused (which of them the chat uses
// cannot be told). A name takes the case of its partner as `partners` tells
// (a working file that of its data file, so that the rename gives the data
// file back its own name). A file keeps the name it was found under for the
// whole run, also once it has been deleted to be replaced.
class NameResolver {
 public:
  // `partners` may be null: then no name has a partner.
  NameResolver(FolderNames& folder, NamePartnerRule partners)
      : folder_(folder), partners_(partners) {}

  // `name` as it lies in the folder, or would be created there; nothing
  // when several names differ from it only in case, with the line that
  // says so in `refusal`.
  std::optional<std::string> Find(const char* name, std::string& refusal);
  // The names found so far belong to a folder that is no longer current.
  void ForgetFolder() { found_.clear(); }

 private:
  FolderNames& folder_;
  const NamePartnerRule partners_;
  // The names found so far, by the upper-case names the commands use.
  std::map<std::string, std::string, std::less<>> found_;
};

}  // namespace qalmaint

#endif  // QALMAINT_PLATFORM_NAME_LOOKUP_H_
