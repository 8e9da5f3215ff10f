// Where a folder cannot be entered one name at a time (Windows), its path
// is judged once the folder is open: the path the system gives for the
// opened folder must be the path given, made absolute, name for name, so
// that no link or junction lay on the way. These are the rules on the
// paths' text; the system calls stay in the system's Env.
#ifndef QALMAINT_PLATFORM_FOLDER_PATH_H_
#define QALMAINT_PLATFORM_FOLDER_PATH_H_

#include <cstddef>
#include <string>
#include <string_view>

namespace qalmaint {

// The length of the root that begins the absolute Windows path `path`: "C:\"
// or "\\server\share\", also after "\\?\" or "\\?\UNC\"; 0 when it begins
// with neither.
std::size_t PathRootLength(std::wstring_view path);

// How much of the absolute path `path` is taken as it is, its links
// included: the current folder `here` (absolute too) where the path lies
// in it, as a name relative to it is walked from it on POSIX; otherwise the
// path's root, the drive or share, which may be a substituted or a network
// drive of the sysop's.
std::size_t PartTakenAsGiven(std::wstring_view path, std::wstring_view here);

// `path` as it is shown and compared: without the "\\?\" that the system
// puts before a path it resolves ("\\?\UNC\" becomes "\\"), with "\" for "/",
// one separator for a row of them, and none at the end.
std::wstring PlainPath(std::wstring_view path);

// Whether the folder opened by the absolute path `given` was reached by its
// names alone: `resolved` is the path the system gives for the opened
// folder, and the first `base` characters of `given` (PartTakenAsGiven)
// stand for `resolved_base`, the path the system gives for them. The names
// are compared ignoring the case of the letters A to Z, as Windows finds
// them; a name that differs in the case of another letter counts as another
// name.
bool ReachedByItsNames(std::wstring_view given, std::size_t base,
                       std::wstring_view resolved_base,
                       std::wstring_view resolved);

}  // namespace qalmaint

#endif  // QALMAINT_PLATFORM_FOLDER_PATH_H_
