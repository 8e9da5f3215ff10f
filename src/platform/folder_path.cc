/*
 * Works on the text of Windows paths alone, without asking the system. PartTakenAsGiven picks the
 * leading part of a path that is accepted unchecked, falling back on PathRootLength;
 * ReachedByItsNames then compares what follows it with the path the system resolved. Both bring
 * paths into one form with PlainPath first, so prefixes and separators do not count as
 * differences.
 */
#include "platform/folder_path.h"

namespace qalmaint {
namespace {

bool IsSeparator(wchar_t c) { return c == L'\\' || c == L'/'; }

wchar_t Upper(wchar_t c) {
  return c >= L'a' && c <= L'z' ? c - L'a' + L'A' : c;
}

bool SameIgnoringCase(std::wstring_view a, std::wstring_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (Upper(a[i]) != Upper(b[i])) return false;
  }
  return true;
}

// The end of the name that begins at `start`.
std::size_t NameEnd(std::wstring_view path, std::size_t start) {
  while (start < path.size() && !IsSeparator(path[start])) ++start;
  return start;
}

}  // namespace

std::size_t PathRootLength(std::wstring_view path) {
  std::size_t start = 0;
  bool share = false;
  // The longer prefix is tested first, since the shorter one matches it too and would leave "UNC"
  // where a drive is expected.
  if (path.starts_with(L"\\\\?\\UNC\\")) {
    start = 8;
    share = true;
  } else if (path.starts_with(L"\\\\?\\")) {
    start = 4;
  } else if (path.size() >= 2 && IsSeparator(path[0]) && IsSeparator(path[1])) {
    start = 2;
    share = true;
  }
  if (share) {
    const std::size_t server = NameEnd(path, start);
    if (server == start || server == path.size()) return 0;
    const std::size_t name = NameEnd(path, server + 1);
    if (name == server + 1) return 0;
    // The separator after the share counts as root: "\\server\share\x" gives 15, "\\server\share"
    // gives 14.
    return name < path.size() ? name + 1 : name;
  }
  const std::wstring_view rest = path.substr(start);
  if (rest.size() < 3 || rest[1] != L':' || !IsSeparator(rest[2]) ||
      Upper(rest[0]) < L'A' || Upper(rest[0]) > L'Z') {
    return 0;
  }
  return start + 3;
}

std::size_t PartTakenAsGiven(std::wstring_view path, std::wstring_view here) {
  const std::wstring plain_here = PlainPath(here);
  // The match must end at a separator or at the path's end: with "C:\chat" as here, "C:\chat2"
  // falls through to its root, 3.
  if (!plain_here.empty() && path.size() >= plain_here.size() &&
      SameIgnoringCase(path.substr(0, plain_here.size()), plain_here) &&
      (path.size() == plain_here.size() ||
       IsSeparator(path[plain_here.size()]))) {
    return plain_here.size();
  }
  return PathRootLength(path);
}

std::wstring PlainPath(std::wstring_view path) {
  std::wstring plain;
  if (path.starts_with(L"\\\\?\\UNC\\")) {
    plain = L"\\\\";
    path.remove_prefix(8);
  } else if (path.starts_with(L"\\\\?\\")) {
    path.remove_prefix(4);
  } else if (path.size() >= 2 && IsSeparator(path[0]) && IsSeparator(path[1])) {
    plain = L"\\\\";  // a share's mark, not a row of separators
    path.remove_prefix(2);
  }
  // Trimming stops at this mark, so a share keeps its two leading separators, while "C:\" is cut
  // to "C:".
  const std::size_t mark = plain.size();
  for (const wchar_t c : path) {
    if (!IsSeparator(c)) {
      plain += c;
    } else if (plain.empty() || plain.back() != L'\\') {
      plain += L'\\';
    }
  }
  while (plain.size() > mark && plain.back() == L'\\') plain.pop_back();
  return plain;
}

bool ReachedByItsNames(std::wstring_view given, std::size_t base,
                       std::wstring_view resolved_base,
                       std::wstring_view resolved) {
  if (base > given.size()) return false;
  std::wstring expected = PlainPath(resolved_base);
  // Leading separators are dropped from the rest, because PlainPath would take two of them for a
  // share's mark. Given "S:\x" with base 3 and resolved_base "\\?\D:\chat", the expected path is
  // "D:\chat\x".
  std::wstring_view rest = given.substr(base);
  while (!rest.empty() && IsSeparator(rest.front())) rest.remove_prefix(1);
  if (!rest.empty()) expected += L'\\' + PlainPath(rest);
  return SameIgnoringCase(expected, PlainPath(resolved));
}

}  // namespace qalmaint
